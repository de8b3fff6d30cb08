# SQLite from the amalgamation that scripts/bootstrap unpacks (checked by SHA-256 there).
set(LARKWING_SQLITE_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlite)
if(NOT EXISTS ${LARKWING_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "third_party/sqlite/sqlite3.c is missing: run scripts/bootstrap first")
endif()
add_library(larkwing_sqlite STATIC ${LARKWING_SQLITE_DIR}/sqlite3.c)
target_include_directories(larkwing_sqlite SYSTEM PUBLIC ${LARKWING_SQLITE_DIR})
target_compile_definitions(larkwing_sqlite PUBLIC
  SQLITE_ENABLE_FTS5=1
  SQLITE_ENABLE_COLUMN_METADATA=1
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  # No memory statistics: every allocation would otherwise take one mutex shared by all threads
  # (the writer, the full-text indexer, the readers). A bench that reports SQLite's memory turns
  # them on with sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) before SQLite starts.
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_LOAD_EXTENSION=1)
set_target_properties(larkwing_sqlite PROPERTIES
  UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
target_compile_options(larkwing_sqlite PRIVATE -O2 -g0 -w)
# The checked tree checks our code, not SQLite's: instrumenting the amalgamation (and giving it
# libFuzzer's coverage) costs minutes of every build, and ASan's interceptors still see what
# SQLite copies out of our buffers.
if(CMAKE_BUILD_TYPE STREQUAL "Check")
  target_compile_options(larkwing_sqlite PRIVATE -fno-sanitize=all)
endif()
find_package(Threads REQUIRED)
target_link_libraries(larkwing_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

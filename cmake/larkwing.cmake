# One static library per top folder, one GoogleTest binary per library.
#
#   larkwing_library(<folder> [QOBJECTS] [DEPENDS <targets>...])
#     Builds larkwing_<folder> from every .cpp under <folder>/ except those under a tests/ folder
#     and those listed in EXCLUDE. A folder without sources yet gives an INTERFACE library.
#     QOBJECTS runs moc over the folder's headers (AUTOMOC): only a library whose headers declare
#     Q_OBJECT, Q_GADGET or Q_NAMESPACE takes it (backend and app). Automatic moc is off
#     everywhere else: an autogen step waits for every archive its target links, so with it on
#     for all targets no library's objects started before the libraries below it were archived.
#     The moc step of a QOBJECTS library reads only headers (its own and those of the folders it
#     includes, none of them generated but the library's own), so it does not wait for them either.
#   larkwing_tests(<folder> [DEPENDS <targets>...] [GUI])
#     Builds <folder>_tests from <folder>/tests/**.cpp, registered in CTest with the label <folder>.
#     SHARDS n registers it as n CTest entries, each running its share of the tests (GoogleTest's
#     sharding), so that a long binary runs on several cores.
#     Every folder's tests are also part of the target checked_tests: the checked tree (make
#     check, built with clang's AddressSanitizer and UBSan, each library source on its own, the
#     fuzzed libraries with libFuzzer's coverage) builds them beside the fuzz harnesses, from the
#     same objects, and runs them all (app's widget tests offscreen) with the label checked.

set(LARKWING_PCH_HEADER ${CMAKE_SOURCE_DIR}/cmake/pch.h)
add_custom_target(checked_tests)

# In the optimised builds the test sources are compiled unoptimised: they are a third of the
# build's compile time at -O2 and nearly half of it is saved, while the code under test (the
# libraries) keeps the build type's flags. Inline and template code of the libraries' headers is
# then also taken unoptimised in the test binaries.
set(LARKWING_TEST_OPTIMIZE "-O0" CACHE STRING
  "Optimisation of the test sources in the RelWithDebInfo and Release builds (empty: as the build type)")
set(larkwing_test_options "")
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$" AND LARKWING_TEST_OPTIMIZE)
  set(larkwing_test_options ${LARKWING_TEST_OPTIMIZE})
endif()

#   larkwing_pch(<target> LIBRARY|TESTS [WIDGETS])
#     Gives <target> the precompiled header cmake/pch.h. With GCC every library shares one
#     precompiled header and every test binary another (one per set of flags) instead of one per
#     target, each of which cost some ten seconds of compiling. clang checks the command line of a
#     precompiled header more strictly, so there each target keeps its own. clang also reads a
#     precompiled header lazily, so there it holds more of what the checked tree's sources (each
#     compiled on its own) parse beside it: QCoro's task, QDir and QPointer, and GoogleTest in the
#     test binaries (8% less compile time on a sample of 46 sources; <thread>, <mutex>,
#     <condition_variable> and <deque> as well gained nothing). WIDGETS (the user interface's
#     library and tests) adds there the Qt Widgets classes most of their sources use: parsed
#     beside the header they were a fifth of that library's compile time.
function(larkwing_pch target kind)
  cmake_parse_arguments(ARG "WIDGETS" "" "" ${ARGN})
  if(NOT LARKWING_PCH)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} PRIVATE ${LARKWING_PCH_HEADER} <QCoro/QCoroTask> <QDir>
      <QPointer>)
    if(kind STREQUAL "TESTS")
      target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
    endif()
    if(ARG_WIDGETS)
      target_precompile_headers(${target} PRIVATE <QApplication> <QCheckBox> <QComboBox> <QDialog>
        <QHBoxLayout> <QKeyEvent> <QLabel> <QLineEdit> <QListView> <QMenu> <QPainter>
        <QPlainTextEdit> <QPushButton> <QScrollArea> <QToolButton> <QVBoxLayout> <QWidget>)
    endif()
    return()
  endif()
  string(TOLOWER ${kind} kind)
  set(owner larkwing_pch_${kind})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/${owner}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Only carries the shared precompiled header.\n")
    endif()
    add_library(${owner} OBJECT ${source})
    target_link_libraries(${owner} PRIVATE Qt6::Core nlohmann_json::nlohmann_json)
    target_precompile_headers(${owner} PRIVATE ${LARKWING_PCH_HEADER})
    if(kind STREQUAL "tests")
      target_compile_options(${owner} PRIVATE ${larkwing_test_options})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# A warning fails the build (both trees build with no warning); off only to finish a change
# whose warnings are still being fixed.
option(LARKWING_WERROR "Treat compiler warnings as errors" ON)

#   larkwing_warnings(<target> LIBRARY|TESTS)
#     The warnings of our own sources (libraries with -Wextra; test sources with -Wall).
#     Two of GCC's warnings are left out, each for a reason:
#     -Wsubobject-linkage: GCC takes a source that a unity batch includes for a header, and warns
#       that a coroutine frame or lambda of it holds a type of its anonymous namespace (the
#       namespace that CODING_GUIDELINES.md, 1, asks for). The warning guards against a type of a
#       header differing between the translation units that include it; a source in a batch is
#       included by that batch alone, so it cannot. Only the unity targets leave it out: the
#       builds without batches (make solo) keep it for real headers.
#     -Wmaybe-uninitialized: at -O2 GCC 12 reports std::optional's storage as maybe used
#       uninitialized wherever inlining splits its engaged check from its read (GCC bug 80635), in
#       places that move with every change of a batch. clang's -Wsometimes-uninitialized and the
#       checked tree's sanitizers still look for uninitialised reads.
function(larkwing_warnings target kind)
  if(kind STREQUAL "LIBRARY")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
      -Wno-missing-field-initializers)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wno-unused-parameter)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(LARKWING_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(larkwing_library folder)
  cmake_parse_arguments(ARG "QOBJECTS" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${folder}/${ex})
  endforeach()
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  set(target larkwing_${folder})
  if(cpps)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    set(widgets "")
    if(Qt6::Widgets IN_LIST ARG_DEPENDS)
      set(widgets WIDGETS)
    endif()
    larkwing_pch(${target} LIBRARY ${widgets})
    if(ARG_QOBJECTS)
      set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOGEN_ORIGIN_DEPENDS OFF)
    endif()
    if(LARKWING_FUZZ AND folder IN_LIST LARKWING_FUZZED_LIBRARIES)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(LARKWING_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
    larkwing_warnings(${target} LIBRARY)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

function(larkwing_tests folder)
  cmake_parse_arguments(ARG "GUI" "SHARDS" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/tests/*.h)
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${srcs})
  if(ARG_GUI)
    set(main larkwing_test_main_gui)
  else()
    set(main larkwing_test_main)
  endif()
  target_link_libraries(${target} PRIVATE larkwing_${folder} larkwing_testing ${main} ${ARG_DEPENDS}
    GTest::gmock)
  set(widgets "")
  if(ARG_GUI)
    set(widgets WIDGETS)
  endif()
  larkwing_pch(${target} TESTS ${widgets})
  target_compile_options(${target} PRIVATE ${larkwing_test_options})
  if(LARKWING_TEST_UNITY)
    # The checked tree (libraries not in batches) takes smaller batches: an instrumented batch
    # takes much more memory to compile, and a job per core must fit.
    set(batch 16)
    if(NOT LARKWING_UNITY)
      set(batch 8)
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
  larkwing_warnings(${target} TESTS)
  add_dependencies(checked_tests ${target})
  set(labels ${folder} checked)
  set(environment "QT_QPA_PLATFORM=offscreen;LARKWING_SOURCE_DIR=${CMAKE_SOURCE_DIR};LARKWING_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}_${shard} COMMAND ${target})
    set_tests_properties(${target}_${shard} PROPERTIES LABELS "${labels}"
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# Writes the built-in dialect profile table: one raw string literal per JSON file, keyed by the
# file's base name, in file-name order.
#   cmake -DPROFILE_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_profiles.cmake
file(GLOB profiles "${PROFILE_DIR}/*.json")
list(SORT profiles)
set(delimiter "lwprofile")
set(body "")
set(count 0)
foreach(profile IN LISTS profiles)
  get_filename_component(key "${profile}" NAME_WE)
  file(READ "${profile}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${profile} contains the raw string delimiter )${delimiter}\"")
  endif()
  string(APPEND body "    {QStringLiteral(\"${key}\"), QString::fromUtf8(R\"${delimiter}(${text})${delimiter}\")},\n")
  math(EXPR count "${count} + 1")
endforeach()
set(content "// Generated from ftn/areafix_dialects/profiles/*.json by embed_profiles.cmake; do not edit.
#include \"ftn/areafix_dialects/areafix_profile_table.h\"

namespace lw {

const AreafixProfileTable& builtinAreafixProfileTable() {
  static const AreafixProfileTable table{
${body}  };
  return table;
}

}  // namespace lw
")
# Leave an unchanged file alone so nothing recompiles.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")

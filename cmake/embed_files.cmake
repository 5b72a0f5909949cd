# Run with cmake -P: writes OUTPUT, a C++ source that defines embeddedFiles() with
# the bytes of every file in FILES (separated by |): a path relative to ROOT, which is
# also its name, or NAME=PATH for a file elsewhere.
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(rows "")
set(i 0)
foreach(entry ${files})
  if(entry MATCHES "^([^=]+)=(.+)$")
    set(f ${CMAKE_MATCH_1})
    set(path ${CMAKE_MATCH_2})
  else()
    set(f ${entry})
    set(path ${ROOT}/${entry})
  endif()
  file(READ ${path} hex HEX)
  file(SIZE ${path} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 32 bytes so compilers and editors cope.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char asset${i}[] = {\n${bytes}0x00};\n")
  string(APPEND rows "      {\"${f}\", std::string_view(reinterpret_cast<const char*>(asset${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated at build time from the page assets; do not edit.
#include \"api/assets.hpp\"

namespace ${NAMESPACE} {
namespace {
${arrays}}  // namespace

const std::vector<EmbeddedFile>& embeddedFiles() {
  static const std::vector<EmbeddedFile> files{
${rows}  };
  return files;
}

}  // namespace ${NAMESPACE}
")
# Rewrite only on change so dependants are not rebuilt for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")

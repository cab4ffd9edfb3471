# Writes a C++ source that holds a file's bytes, so that the core serves a resource without
# finding it on disk at run time. Run as a build step:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DFUNCTION=<qualified name> -DHEADER=<include>
#         -P EmbedFile.cmake
# The source defines `std::string_view <FUNCTION>()` returning the bytes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# A line break every 24 bytes keeps the generated file readable by editors and compilers.
# (CMake's regular expressions have no {n}: the pattern is spelled out.)
string(REPEAT "0x..," 24 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n  " bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} by cmake/EmbedFile.cmake: do not edit.
#include \"${HEADER}\"

namespace ${namespace} {
namespace {
const unsigned char bytes[] = {
  ${bytes}0x00};
}  // namespace

std::string_view ${name}() {
  return std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes) - 1);
}

}  // namespace ${namespace}
")
# Only a changed file is replaced, so an unchanged page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

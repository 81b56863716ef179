# Writes OUT, a C++ source holding every file of DIR (top level, names in byte order) as the
# read-only table that src/ai/guide.h declares.
file(GLOB entries RELATIVE "${DIR}" "${DIR}/*")
list(SORT entries)
set(body "")
set(rows "")
set(i 0)
foreach(name IN LISTS entries)
  if(IS_DIRECTORY "${DIR}/${name}")
    continue()
  endif()
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${i}[] = {${bytes} 0};\n")
  string(APPEND rows "    {\"${name}\", std::string_view(kFile${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the guide folder at build time; do not edit.
#include \"ai/guide.h\"

namespace vuzel::ai {

namespace {

${body}
const GuideFile kFiles[] = {
${rows}};

}  // namespace

std::span<const GuideFile> GuideFiles() { return {kFiles, std::size(kFiles)}; }

}  // namespace vuzel::ai
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)

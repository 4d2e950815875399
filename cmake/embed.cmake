# Turns each data/NAME.txt into a NUL-terminated array data_NAME, and lists
# them all in data_files[] (platform/data_files.h), so data files stay plain
# text in the tree and need no run-time path.
set(out "// generated from data/*.txt; do not edit\n#include \"platform/data_files.h\"\n")
set(list "")
set(count 0)
foreach(f ${FILES})
  get_filename_component(name ${f} NAME_WE)
  string(MAKE_C_IDENTIFIER ${name} id)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND out "extern const char data_${id}[];\nconst char data_${id}[] = {${hex}0x00};\n")
  string(APPEND list "  {\"${name}\", data_${id}},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND out "const DataFile data_files[] = {\n${list}  {nullptr, nullptr}};\nconst int data_files_count = ${count};\n")
file(WRITE ${OUT}.tmp "${out}")
file(RENAME ${OUT}.tmp ${OUT})

# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -DNAMESPACE=<ns> -P EmbedBytes.cmake
# Writes one file's bytes into a C++ source as
#   extern const std::array<unsigned char, N> <ns>::<symbol>;
# in the namespace of the module that uses it (corvak::sense, corvak::host)
# (declared by the code that uses it with std::span<const unsigned char>).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
set(text "// Generated at build time from ${IN}; do not edit.\n#include <cstddef>\n#include <span>\n\nnamespace ${NAMESPACE} {\nnamespace {\nconst unsigned char bytes[${size}] = {\n${bytes}\n};\n}  // namespace\nextern const std::span<const unsigned char> ${NAME};\nconst std::span<const unsigned char> ${NAME}(bytes, ${size});\n}  // namespace ${NAMESPACE}\n")
include(${CMAKE_CURRENT_LIST_DIR}/WriteIfChanged.cmake)
corvak_write_if_changed(${OUT} "${text}")

# cmake -DLOCALES=<folder> -DOUT=<file.cpp> -P EmbedDictionaries.cmake
# Writes the eight interface dictionaries into one C++ source, in the
# interface-language order tr, en, de, fr, ja, ko, es, pt.
set(text "// Generated from ui/locales at build time; do not edit.\n#include <array>\n#include <string_view>\n\nnamespace corvak {\ninline namespace dil_kaydi {\nextern const std::array<std::string_view, 8> kSharedDictionaries;\nconst std::array<std::string_view, 8> kSharedDictionaries = {\n")
foreach(name tr en de fr ja ko es pt-BR)
  file(READ ${LOCALES}/${name}.json body)
  string(APPEND text "R\"corvak_i18n(${body})corvak_i18n\",\n")
endforeach()
string(APPEND text "};\n}  // namespace dil_kaydi\n}  // namespace corvak\n")
include(${CMAKE_CURRENT_LIST_DIR}/WriteIfChanged.cmake)
corvak_write_if_changed(${OUT} "${text}")

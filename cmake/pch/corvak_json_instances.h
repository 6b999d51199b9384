// The JSON library's heaviest class templates for the two document types the
// tree uses, compiled once (cmake/json_instances.cpp) instead of in every
// object: the precompiled headers declare them here, so no other file
// instantiates them again. The code is the library's own either way.
#pragma once
#include <nlohmann/json.hpp>

#define CORVAK_JSON_INSTANCES(keyword, J)                                        \
  keyword template class J;                                                      \
  keyword template class nlohmann::detail::lexer<                                \
      J, nlohmann::detail::iterator_input_adapter<const char*>>;                 \
  keyword template class nlohmann::detail::parser<                               \
      J, nlohmann::detail::iterator_input_adapter<const char*>>;                 \
  keyword template class nlohmann::detail::lexer<                                \
      J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  keyword template class nlohmann::detail::parser<                               \
      J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  keyword template class nlohmann::detail::json_sax_dom_parser<J>;               \
  keyword template class nlohmann::detail::json_sax_dom_callback_parser<J>;      \
  keyword template class nlohmann::detail::serializer<J>;

CORVAK_JSON_INSTANCES(extern, nlohmann::basic_json<>)
CORVAK_JSON_INSTANCES(extern, nlohmann::basic_json<nlohmann::ordered_map>)

#pragma once
// A query text through the visual model's text encoder, in the image engine
// (a heavy slot, the engine's own lock and restarts are the engine's). The
// calling thread's stop test is asked before and after, so superseded work
// gives up without a vector.
//
//   auto vec = embed_text_query("deniz kenarı", languages);  // none: no vector
#include <optional>
#include <string_view>
#include <vector>

#include "dil_kaydi/registry.h"

namespace corvak::makine {

// Longer texts are cut at a character boundary: the encoder reads only its
// first few dozen tokens anyway.
inline constexpr std::size_t kQueryTextBytes = 1024;

// The vector exactly as the engine gave it (finite numbers; not scaled), or
// none when no engine answered, it refused, or the thread was told to stop.
std::optional<std::vector<float>> embed_text_query(std::string_view text, LanguageSet languages);

}  // namespace corvak::makine

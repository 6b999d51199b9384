#pragma once
// The page's commands about catalogued files on disk: file states, the
// missing count, relinking moved files, sessions, the files the catalogue
// left out and the clips it could not fully handle.
#include <span>

#include "komut/command_groups.h"

namespace corvak::komut::katalog {

std::span<const BuiltCommand> katalog_file_commands();

}  // namespace corvak::komut::katalog

#pragma once
// The answer of a command whose path lies on a volume that stopped answering:
// the words the job panel uses for it, naming the volume.
#include <filesystem>
#include <string>

namespace corvak::komut {

// `volume` is the mount point a watched call found silent. Named from the
// path alone: a look to resolve it would wait on the volume once more.
std::string volume_not_answering(const std::filesystem::path& volume);

}  // namespace corvak::komut

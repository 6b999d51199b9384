#pragma once
// Small clips for the copy tests, made by ffmpeg from its test sources, and
// stand-in ffmpeg programs for renders that hang, stall or ignore a stop.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvak::uretim::testing_copies {

inline bool ffmpeg_run(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
}

// 3 s of MPEG-2 video with MP2 sound in an MPEG transport stream.
inline bool make_mpeg2_ts(const std::filesystem::path& file, const std::string& size = "1280x720") {
  return ffmpeg_run("-f lavfi -i testsrc2=size=" + size +
                    ":rate=50:duration=3 -f lavfi -i sine=duration=3 "
                    "-c:v mpeg2video -c:a mp2 -f mpegts '" +
                    file.string() + "'");
}

// A script in `folder` named `name` with the body; made executable.
inline std::filesystem::path write_script(const std::filesystem::path& folder,
                                          const std::string& name, const std::string& body) {
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  corvak::testing::write_file(path, "#!/bin/bash\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The shell line that leaves the last argument (the output) in $out.
inline constexpr const char* kLastArgument = "for a in \"$@\"; do out=\"$a\"; done\n";

}  // namespace corvak::uretim::testing_copies

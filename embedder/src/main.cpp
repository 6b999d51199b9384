// corvak-embedder: text vectors (E5), image/text vectors (a model folder with a
// manifest) and speech segments (voice activity), one JSON line per request.
#include <cstdio>
#include <string>
#include <vector>

#include "e5.h"
#include "folder.h"
#include "protocol.h"
#include "vad.h"

namespace corvak::embedder {

int embedder_main(const std::vector<std::string>& args) {
  auto fail = [](const std::string& text, int status) {
    (void)write_answer_line(error_answer(text));
    return status;
  };
  if (args.size() < 2) return fail("model klasörü verilmedi", 2);
  std::expected<void, std::string> ended;
  if (args[1] == "--e5") {
    if (args.size() < 3) return fail("E5 model klasörü verilmedi", 2);
    ended = run_e5_mode(args[2]);
  } else if (args[1] == "--vad") {
    if (args.size() < 3) return fail("VAD modeli verilmedi", 2);
    ended = run_vad_mode(args[2]);
  } else {
    ended = run_folder_mode(args[1]);
  }
  if (!ended) return fail(ended.error(), 1);
  return 0;
}

}  // namespace corvak::embedder

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = 1;
  try {
    status = corvak::embedder::embedder_main(args);
  } catch (const std::exception& e) {
    (void)corvak::embedder::write_answer_line(corvak::embedder::error_answer(e.what()));
  }
  std::fflush(stdout);
  // Skip static destructors: the runtime's threads may still be winding down.
  std::_Exit(status);
}

// libFuzzer target: one request line through the reader and the answer of a
// mode whose operations accept anything. Never part of the CI build.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "protocol.h"

using namespace corvak::embedder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  // Small inputs fit the pipe buffer, so writing before reading cannot block.
  if (size > 60000) size = 60000;
  (void)!write(fds[1], data, size);
  close(fds[1]);
  LineReader reader(fds[0], 4096);
  Operation op = [](const std::string& name, const Json& request) -> std::optional<Json> {
    if (name.empty()) return std::nullopt;
    return Json{{"ok", true}, {"echo", request}};
  };
  std::string line, error;
  for (;;) {
    auto status = reader.next(line, error);
    if (status == LineReader::Status::End || status == LineReader::Status::Error) break;
    if (status == LineReader::Status::TooLong) continue;
    bool quit = false;
    if (auto answer = answer_line(line, op, quit))
      (void)answer->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (quit) break;
  }
  close(fds[0]);
  return 0;
}

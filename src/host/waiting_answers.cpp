// Ready-written answers between the script reply that names them and the
// page's fetch of that name from the page scheme.
#include "host/host_internal.h"
#include "lib/asset_protocol.h"

namespace corvak::host {

std::string WaitingAnswers::keep(std::vector<std::uint8_t> text) {
  std::string path = std::string(kWaitingAnswerPath) + lib::random_hex_token();
  std::lock_guard l(mutex_);
  waiting_.insert_or_assign(path, std::move(text));
  return path;
}

std::optional<std::vector<std::uint8_t>> WaitingAnswers::take(std::string_view path) {
  std::lock_guard l(mutex_);
  auto it = waiting_.find(std::string(path));
  if (it == waiting_.end()) return std::nullopt;
  auto text = std::move(it->second);
  waiting_.erase(it);
  return text;
}

void WaitingAnswers::forget_all() {
  std::lock_guard l(mutex_);
  waiting_.clear();
}

std::size_t WaitingAnswers::size() const {
  std::lock_guard l(mutex_);
  return waiting_.size();
}

WaitingAnswers& waiting_answers() {
  static WaitingAnswers answers;
  return answers;
}

}  // namespace corvak::host

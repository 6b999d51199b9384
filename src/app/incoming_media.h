#pragma once
// What the incoming-media watcher takes from its one channel: the commands'
// requests, each with a reply made by the asker for that one request, and
// the file-system events. A reply dropped unanswered tells the asker the
// watcher is gone (std::future_error, broken promise).
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "gelen_medya/ledger.h"

namespace corvak::gelen_medya {

struct ListSources {
  std::promise<std::vector<Kaynak>> reply;
};
struct AddSource {
  std::string path;
  std::promise<std::expected<Kaynak, std::string>> reply;
};
struct RemoveSource {
  std::string path;
  std::promise<void> reply;
};
struct ListCandidates {
  std::promise<std::vector<Aday>> reply;
};
struct Acknowledge {
  std::vector<std::string> paths;
  std::promise<void> reply;
};
struct FileEvent {
  std::vector<std::filesystem::path> paths;
};

using IncomingRequest =
    std::variant<ListSources, AddSource, RemoveSource, ListCandidates, Acknowledge, FileEvent>;

}  // namespace corvak::gelen_medya

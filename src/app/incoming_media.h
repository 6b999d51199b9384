#pragma once
// What the incoming-media watcher takes from its one channel: the commands'
// requests, each with a reply made by the asker for that one request, and
// the file-system events. A reply dropped unanswered tells the asker the
// watcher is gone (std::future_error, broken promise). The application state
// holds the channel's sender, so these types sit in the application base; the
// watcher and its ledger are gelen_medya/'s.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <variant>
#include <vector>

namespace corvak::app {

// A watched folder: its canonical path and when it was added (Unix seconds).
struct Kaynak {
  std::string yol;
  std::uint64_t eklendi = 0;
  bool operator==(const Kaynak&) const = default;
};

// A file waiting for the user's decision.
struct Aday {
  std::string yol;
  std::string kaynak;  // the watched folder it was found under
  std::uint64_t boyut = 0;
  std::int64_t mtime = 0;
  std::uint64_t bulundu = 0;  // first seen in this form, Unix seconds
  bool operator==(const Aday&) const = default;
};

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

}  // namespace corvak::app

#pragma once
// The loopback media endpoint. The web view plays <video> and <audio> only
// from http, so local clips are served on 127.0.0.1 at a port the system
// picks, under a secret token made for this run, with the local-file
// scheme's scope and Range answers, streamed from disk.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/local_files.h"

namespace corvak::lib {

class MediaServer {
 public:
  // Listens at once; the thread "medya-sunucu" accepts, one thread per connection answers.
  // `page_origin` is the one origin whose cross-origin reads (and their preflights) are
  // answered, so the page may draw video frames into a canvas; empty lets none through.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(
      app::LocalFileScope scope, std::string page_origin = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>", for the security policy.
  const std::string& origin() const { return origin_; }
  // The address of a file: origin, "/", token, the percent-encoded absolute path.
  std::string url_for(const std::filesystem::path& file) const;
  // origin + "/" + token: the page appends the encoded path itself.
  std::string base() const { return origin_ + "/" + token_; }

  struct Shared;  // what the connection threads keep alive

 private:
  MediaServer() = default;
  std::shared_ptr<Shared> shared_;
  std::string origin_;
  std::string token_;
  int wake_fd_ = -1;
};

}  // namespace corvak::lib

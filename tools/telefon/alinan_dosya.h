#pragma once
// A file being received from a device. Bytes go to a hidden temporary file
// beside the target; only a complete download is renamed to the requested
// name, so a failed or cancelled one never leaves a partial file there.
#include <cstddef>
#include <expected>
#include <string>

namespace corvak::tools::telefon {

// `name` is taken inside `folder` even when it starts with "/".
std::string received_path(const std::string& folder, const std::string& name);

class ReceivedFile {
 public:
  static std::expected<ReceivedFile, std::string> create(const std::string& folder,
                                                         const std::string& name);
  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&&) = delete;
  ~ReceivedFile();  // drops the temporary file unless committed

  std::expected<void, std::string> write(const void* data, std::size_t size);
  // Flushes and renames over the requested name; gives the saved name.
  std::expected<std::string, std::string> commit();

 private:
  ReceivedFile(int fd, std::string temp_path, std::string final_path, std::string name);
  void discard();

  int fd_ = -1;
  std::string temp_path_, final_path_, name_;
};

}  // namespace corvak::tools::telefon

#include "mhl/onarim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <mutex>
#include <variant>

#include "karma/karma.h"
#include "mhl/dogrulama.h"
#include "mhl/hash_formats.h"
#include "mhl/transfer_side.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "scan/content_fingerprint.h"

namespace corvak::mhl {

namespace {

std::mutex g_trash_mutex;
std::function<bool(const fs::path&)> g_trash;
std::function<void(const fs::path&)> g_before_final_rename;

constexpr std::string_view kReasonWords[] = {"kaynak_yok", "kaynak_degismis", "basarisiz"};

// A folder held open. Paths handed to the path-based copy and rename go
// through /proc/self/fd/N, so they reach exactly the folder that was checked,
// whatever is renamed or linked along the way afterwards.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirFd& operator=(DirFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() { reset(); }
  int get() const { return fd_; }
  fs::path at(std::string_view name) const {
    return fs::path("/proc/self/fd/" + std::to_string(fd_)) / std::string(name);
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Opens each component below base (creating missing ones) without following a
// link anywhere: the folder being repaired decides what is in it, and a link
// there must not send our writes outside it.
std::expected<DirFd, std::string> open_below(int base, const std::vector<std::string>& parts) {
  DirFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return std::unexpected(os_error_text(errno));
  for (const auto& part : parts) {
    if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(os_error_text(errno));
    }
    const int next =
        ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected(part + ": klasör değil ya da sembolik bağ");
      return std::unexpected(os_error_text(errno));
    }
    current = DirFd(next);
  }
  return current;
}

std::vector<std::string> path_parts(std::string_view relative) {
  std::vector<std::string> parts;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return parts;
}

bool entry_exists(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Moves the corrupt copy out of the way: to the Trash, else into
// ascmhl/bozuk-kopyalar under its own name or "n-name".
std::expected<void, std::string> set_aside_corrupt_copy(const DirFd& root,
                                                        const fs::path& real_path, const DirFd& dir,
                                                        const std::string& name) {
  std::function<bool(const fs::path&)> trash;
  {
    std::lock_guard lock(g_trash_mutex);
    trash = g_trash;
  }
  if (trash && trash(real_path) && !entry_exists(dir.get(), name)) return {};
  auto corrupt = open_below(root.get(), {std::string(kMhlFolder), std::string(kCorruptFolder)});
  if (!corrupt) return std::unexpected("bozuk kopya klasörü açılamadı: " + corrupt.error());
  const std::string own = name.empty() ? "dosya" : name;
  for (int n = 0; n <= 999; ++n) {
    const std::string candidate = n == 0 ? own : std::to_string(n) + "-" + own;
    auto moved = rename_no_replace(dir.at(name), corrupt->at(candidate));
    if (moved) return {};
    if (moved.error() != FsError::Kind::AlreadyExists) {
      return std::unexpected("bozuk kopya ayrılamadı: " + moved.error().message());
    }
  }
  return std::unexpected("bozuk kopya ayrılamadı");
}

// A verified copy that could not take the target's name keeps a name the
// user sees, instead of the hidden temporary one the orphan sweep removes.
std::optional<std::string> keep_under_visible_name(const DirFd& dir, const fs::path& temp,
                                                   const std::string& name) {
  const auto [stem, extension] = split_extension(name);
  for (int n = 1; n <= 999; ++n) {
    const std::string candidate =
        stem + " (onarılan" + (n == 1 ? std::string() : " " + std::to_string(n)) + ")" + extension;
    auto moved = rename_no_replace(temp, dir.at(candidate));
    if (moved) return candidate;
    if (moved.error() != FsError::Kind::AlreadyExists) break;
  }
  return std::nullopt;
}

struct Repaired {
  MhlRecord record;
};
struct Stopped {};
using Outcome = std::variant<Repaired, SkippedFile, Stopped>;

std::string lower_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The first known format of an entry as the new generation records it; hex
// texts in lower case, a c4 id as it stands.
std::pair<std::string, std::string> record_hash_of(const KnownHashes& known) {
  const HashFormat format = known.formats.front();
  const std::string& value = known.values.front();
  return {std::string(hash_format_name(format)),
          format == HashFormat::C4 ? value : lower_ascii(value)};
}

// Whether a placed file still has every known hash of its entry.
bool file_matches(const fs::path& path, const KnownHashes& known,
                  const std::function<bool()>& keep_going) {
  if (known.xxh64_only()) {
    const auto digest =
        scan::content_fingerprint(path, scan::CacheUse::Uncached, nullptr, keep_going);
    return digest && hex16(*digest) == lower_ascii(known.values.front());
  }
  const auto digests = hash_file_in_formats(path, known.formats, nullptr, keep_going);
  return digests && all_known_match(known, *digests);
}

Outcome repair_one(const fs::path& root, const DirFd& root_fd, const std::string& requested,
                   const std::map<std::string, MhlEntry>& hashes,
                   const std::map<std::string, std::string>& sources) {
  auto skipped = [&](SkipReason why, std::optional<std::string> disk = std::nullopt) -> Outcome {
    return SkippedFile{requested, why, std::move(disk), std::nullopt};
  };
  const auto recorded = hashes.find(requested);
  if (recorded == hashes.end()) return skipped(SkipReason::Basarisiz);
  // A copy no known format can confirm is not put in the file's place.
  const KnownHashes known = known_hashes(recorded->second);
  if (known.formats.empty()) return skipped(SkipReason::Basarisiz);
  if (!relative_path_is_safe(requested)) return skipped(SkipReason::Basarisiz);
  const auto parts = path_parts(requested);
  if (parts.empty()) return skipped(SkipReason::Basarisiz);
  std::string key;
  for (const auto& part : parts) key += (key.empty() ? "" : "/") + part;
  auto source_it = sources.find(key);
  if (source_it == sources.end()) source_it = sources.find(requested);
  if (source_it == sources.end()) return skipped(SkipReason::KaynakYok);
  const fs::path source = source_it->second;
  struct stat source_st {};
  if (::stat(source.c_str(), &source_st) != 0) {
    std::optional<std::string> disk;
    if (const auto volume = volumes_root_of_path(source)) disk = volume->filename().string();
    return skipped(SkipReason::KaynakYok, std::move(disk));
  }

  const std::vector<std::string> folders(parts.begin(), parts.end() - 1);
  const std::string& name = parts.back();
  auto dir = open_below(root_fd.get(), folders);
  if (!dir) {
    write_log_line(kLogError,
                   "MHL onarım: " + requested + " için klasör açılamadı: " + dir.error());
    return skipped(SkipReason::Basarisiz);
  }
  const fs::path target = dir->at(name);
  const std::uint64_t size = static_cast<std::uint64_t>(source_st.st_size);
  auto temp = temp_name_beside(target);
  if (!temp) return skipped(SkipReason::Basarisiz);

  report_copy_stage(requested, CopyStage::Copy, 0, size);
  auto copied = copy_verified(
      source, *temp,
      [&](std::uint64_t bytes) { report_copy_stage(requested, CopyStage::Copy, bytes, size); },
      [&](int stage, std::uint64_t bytes) {
        report_copy_stage(requested, stage == 0 ? CopyStage::Disk : CopyStage::Verify, bytes, size);
      },
      [] { return !mhl_file_gate(); });
  if (!copied) {
    if (copied.error().is(runtime::ErrorKind::Cancelled)) return Stopped{};
    write_log_line(kLogError,
                   "MHL onarım: " + requested + " kopyalanamadı: " + copied.error().message());
    return skipped(SkipReason::Basarisiz);
  }
  if (known.xxh64_only()) {
    auto digest = *copied;
    if (!digest) digest = hash_file_afresh(*temp);
    if (!digest) {
      ::unlink(temp->c_str());
      return skipped(SkipReason::Basarisiz);
    }
    if (hex16(*digest) != lower_ascii(known.values.front())) {
      ::unlink(temp->c_str());
      return skipped(SkipReason::KaynakDegismis);
    }
  } else {
    const auto digests =
        hash_file_in_formats(*temp, known.formats, nullptr, [] { return mhl_file_gate(); });
    if (!digests) {
      ::unlink(temp->c_str());
      if (digests.error().kind == scan::FingerprintFailure::Kind::Stopped) return Stopped{};
      return skipped(SkipReason::Basarisiz);
    }
    if (!all_known_match(known, *digests)) {
      ::unlink(temp->c_str());
      return skipped(SkipReason::KaynakDegismis);
    }
  }
  if (entry_exists(dir->get(), name)) {
    if (auto aside = set_aside_corrupt_copy(root_fd, root / key, *dir, name); !aside) {
      write_log_line(kLogError, "MHL onarım: " + requested + ": " + aside.error());
      ::unlink(temp->c_str());
      return skipped(SkipReason::Basarisiz);
    }
  }
  {
    std::lock_guard lock(g_trash_mutex);
    if (g_before_final_rename) g_before_final_rename(root / key);
  }
  if (auto placed = rename_no_replace(*temp, target); !placed) {
    SkippedFile row{requested, SkipReason::Basarisiz, std::nullopt, std::nullopt};
    if (const auto visible = keep_under_visible_name(*dir, *temp, name)) {
      std::string folder;
      for (const auto& f : folders) folder += f + "/";
      row.kopya = folder + *visible;
      write_log_line(kLogError, "MHL onarım: " + requested + " yerine konamadı (" +
                                    placed.error().message() + "); doğrulanmış kopya " +
                                    *row.kopya + " adıyla bırakıldı");
    } else {
      write_log_line(kLogError, "MHL onarım: " + requested + " yerine konamadı (" +
                                    placed.error().message() +
                                    "); doğrulanmış kopya geçici adıyla kaldı");
    }
    return row;
  }
  struct stat placed_st {};
  if (::fstatat(dir->get(), name.c_str(), &placed_st, 0) != 0)
    return skipped(SkipReason::Basarisiz);
  MhlRecord record;
  if (placed_st.st_mtim.tv_sec >= 0) record.modification_time = placed_st.st_mtim.tv_sec;
  record.path = requested;
  std::tie(record.format, record.hash) = record_hash_of(known);
  record.size = static_cast<std::uint64_t>(placed_st.st_size);
  return Repaired{std::move(record)};
}

}  // namespace

void set_repair_trash(std::function<bool(const fs::path&)> move_to_trash) {
  std::lock_guard lock(g_trash_mutex);
  g_trash = std::move(move_to_trash);
}

namespace mhl_onarim_detail {
void set_before_final_rename_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_trash_mutex);
  g_before_final_rename = std::move(hook);
}
}  // namespace mhl_onarim_detail

nlohmann::ordered_json to_json(const MhlRepairResult& result) {
  nlohmann::ordered_json out;
  out["onarilan"] = result.onarilan;
  auto skipped = nlohmann::ordered_json::array();
  for (const auto& row : result.atlanan) {
    nlohmann::ordered_json item;
    item["yol"] = row.yol;
    item["neden"] = kReasonWords[static_cast<int>(row.neden)];
    item["disk"] = row.disk ? nlohmann::ordered_json(*row.disk) : nlohmann::ordered_json(nullptr);
    if (row.kopya) item["kopya"] = *row.kopya;
    skipped.push_back(std::move(item));
  }
  out["atlanan"] = std::move(skipped);
  out["mhl_hatasi"] = result.mhl_hatasi ? nlohmann::ordered_json(*result.mhl_hatasi)
                                        : nlohmann::ordered_json(nullptr);
  out["durduruldu"] = result.durduruldu;
  return out;
}

std::expected<MhlRepairResult, std::string> run_mhl_repair(const fs::path& root,
                                                           const std::vector<std::string>& files) {
  auto slot = MhlJobSlot::take();
  if (!slot) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  clear_mhl_stop();
  auto turn = MhlTurn::wait(root.string());
  if (!turn) return std::unexpected(turn.error());
  const std::uint64_t total = files.size();
  turn->advance(0, total);
  emit_mhl_event("mhl-onarim", {{"biten", 0}, {"toplam", total}, {"dosya", ""}});
  const std::time_t clock = std::time(nullptr);
  const std::uint64_t now = clock > 0 ? static_cast<std::uint64_t>(clock) : 0;

  const auto hashes = read_mhl_tree(root);
  if (hashes.empty()) return std::unexpected(std::string(kNoHashList));
  const auto sources = delivery_source_map(root, collect_delivery_logs(root, 4));
  DirFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  MhlRepairResult result;
  std::vector<MhlRecord> repaired;
  for (std::uint64_t i = 0; i < files.size(); ++i) {
    if (!mhl_file_gate()) {
      result.durduruldu = true;
      break;
    }
    Outcome outcome = root_fd.get() < 0
                          ? Outcome(SkippedFile{files[i], SkipReason::Basarisiz, {}, {}})
                          : repair_one(root, root_fd, files[i], hashes, sources);
    if (std::holds_alternative<Stopped>(outcome)) {
      result.durduruldu = true;
      break;
    }
    if (auto* done = std::get_if<Repaired>(&outcome)) {
      repaired.push_back(std::move(done->record));
    } else {
      result.atlanan.push_back(std::get<SkippedFile>(std::move(outcome)));
    }
    turn->advance(i + 1, total);
    emit_mhl_event("mhl-onarim", {{"biten", i + 1}, {"toplam", total}, {"dosya", files[i]}});
  }

  if (!repaired.empty()) {
    struct stat st {};
    if (::lstat((root / kMhlFolder).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // The history folder of the root must lie in the root itself.
      result.mhl_hatasi = "ascmhl klasörü sembolik bağ; manifest yazılmadı";
    } else if (auto written = write_mhl_manifest(root, repaired, now, std::string(kRepairComment),
                                                 mhl_ignore_patterns(root));
               !written) {
      result.mhl_hatasi = written.error().message;
    }
  }
  // Files repaired before a stop still get their check: without it they
  // would be reported failed although their copy was verified.
  const bool stopped = result.durduruldu;
  for (const auto& record : repaired) {
    const MhlEntry placed{{{record.format, record.hash}}};
    if (file_matches(root / record.path, known_hashes(placed),
                     [stopped] { return stopped ? !app_closing() : mhl_file_gate(); })) {
      result.onarilan.push_back(record.path);
    } else {
      result.atlanan.push_back({record.path, SkipReason::Basarisiz, std::nullopt, std::nullopt});
    }
  }
  return result;
}

std::expected<nlohmann::ordered_json, std::string> mhl_onar(const nlohmann::json& args) {
  const auto yol = args.find("yol");
  const auto dosyalar = args.find("dosyalar");
  if (yol == args.end() || !yol->is_string()) return std::unexpected("geçersiz argüman: yol");
  if (dosyalar == args.end() || !dosyalar->is_array())
    return std::unexpected("geçersiz argüman: dosyalar");
  std::vector<std::string> files;
  for (const auto& item : *dosyalar) {
    if (!item.is_string()) return std::unexpected("geçersiz argüman: dosyalar");
    files.push_back(item.get<std::string>());
  }
  const fs::path root = yol->get<std::string>();
  auto job = std::async(std::launch::async, [root, files] { return run_mhl_repair(root, files); });
  auto result = job.get();
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

}  // namespace corvak::mhl

#include "mhl/onarim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "app/volume_silent.h"
#include "karma/karma.h"
#include "mhl/dogrulama.h"
#include "mhl/hash_formats.h"
#include "mhl/transfer_side.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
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

// Set once the repair stopped waiting for a call on a volume: the call, when
// it comes back, writes, renames and records nothing more.
using LeftFlag = std::shared_ptr<std::atomic<bool>>;
LeftFlag new_left_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Opens each component below base (creating missing ones) without following a
// link anywhere: the folder being repaired decides what is in it, and a link
// there must not send our writes outside it.
std::expected<DirFd, std::string> open_below(int base, const std::vector<std::string>& parts,
                                             const std::atomic<bool>& left) {
  DirFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return std::unexpected(os_error_text(errno));
  for (const auto& part : parts) {
    if (left.load()) return std::unexpected(std::string("bırakıldı"));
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
                                                        const std::string& name,
                                                        const std::atomic<bool>& left) {
  std::function<bool(const fs::path&)> trash;
  {
    std::lock_guard lock(g_trash_mutex);
    trash = g_trash;
  }
  if (trash && trash(real_path) && !entry_exists(dir.get(), name)) return {};
  auto corrupt =
      open_below(root.get(), {std::string(kMhlFolder), std::string(kCorruptFolder)}, left);
  if (!corrupt) return std::unexpected("bozuk kopya klasörü açılamadı: " + corrupt.error());
  const std::string own = name.empty() ? "dosya" : name;
  for (int n = 0; n <= 999; ++n) {
    if (left.load()) return std::unexpected(std::string("bırakıldı"));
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
// The volume that stopped answering: the repair ends naming it.
struct Silent {
  fs::path volume;
};
using Outcome = std::variant<Repaired, SkippedFile, Stopped, Silent>;

// What a watched call that got no answer means for the repair; none once it
// answered. The call, if still running, is told it was left.
template <typename T>
std::optional<Outcome> unanswered(const VolumeAnswer<T>& answer, const LeftFlag& left = {}) {
  if (answer.answered()) return std::nullopt;
  if (left) left->store(true);
  if (answer.end == VolumeEnd::stopped) return Outcome(Stopped{});
  return Outcome(Silent{answer.volume});
}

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

// What the repair reads of the folder before it copies anything.
struct History {
  std::map<std::string, MhlEntry> hashes;
  std::map<std::string, std::string> sources;
  // Shared with every call on the folder: a call left behind still holds the
  // folder its /proc/self/fd paths name, never a number reused meanwhile.
  std::shared_ptr<const DirFd> root_fd;
};

History read_history(const fs::path& root) {
  History history;
  history.hashes = read_mhl_tree(root);
  if (history.hashes.empty()) return history;
  history.sources = delivery_source_map(root, collect_delivery_logs(root, 4));
  history.root_fd =
      std::make_shared<const DirFd>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return history;
}

struct SourceLook {
  bool found = false;
  std::uint64_t size = 0;
  std::optional<std::string> disk;  // the removable volume of a source not found
};

SourceLook look_at_source(const fs::path& source) {
  SourceLook look;
  struct stat st {};
  look.found = ::stat(source.c_str(), &st) == 0;
  if (look.found) {
    look.size = static_cast<std::uint64_t>(st.st_size);
  } else if (const auto volume = volumes_root_of_path(source)) {
    look.disk = volume->filename().string();
  }
  return look;
}

enum class CopyEnd { Copied, Changed, Failed, Stopped };

// The source copied to `temp` beside its target and proven to carry the
// hashes the history records; the temporary copy removed unless it does.
CopyEnd copy_to_temp(const fs::path& source, const fs::path& temp, const std::string& requested,
                     const KnownHashes& known, std::uint64_t size, const std::atomic<bool>& left) {
  const auto report = [&](CopyStage stage, std::uint64_t bytes) {
    if (!left.load()) report_copy_stage(requested, stage, bytes, size);
  };
  const auto keep_going = [&left] { return !left.load() && mhl_file_gate(); };
  report(CopyStage::Copy, 0);
  auto copied = copy_verified(
      source, temp, [&](std::uint64_t bytes) { report(CopyStage::Copy, bytes); },
      [&](int stage, std::uint64_t bytes) {
        report(stage == 0 ? CopyStage::Disk : CopyStage::Verify, bytes);
      },
      [&] { return !keep_going(); });
  if (!copied) {
    if (copied.error().is(runtime::ErrorKind::Cancelled)) return CopyEnd::Stopped;
    if (on_stuck_volume(source)) {
      // The copy's read left on the card holds it silent in the registry:
      // the call waits for the watch, which names the volume from there, so
      // it is never booked as a failed copy.
      const auto until = std::chrono::steady_clock::now() + reader_stall_limit() +
                         kPresenceLookLimit + std::chrono::seconds(1);
      while (!left.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (left.load()) return CopyEnd::Stopped;
    }
    write_log_line(kLogError,
                   "MHL onarım: " + requested + " kopyalanamadı: " + copied.error().message());
    return CopyEnd::Failed;
  }
  const auto removed = [&](CopyEnd end) {
    ::unlink(temp.c_str());
    return end;
  };
  if (known.xxh64_only()) {
    auto digest = *copied;
    if (!digest && !left.load()) digest = hash_file_afresh(temp);
    if (!digest) return removed(left.load() ? CopyEnd::Stopped : CopyEnd::Failed);
    if (hex16(*digest) != lower_ascii(known.values.front())) return removed(CopyEnd::Changed);
    return CopyEnd::Copied;
  }
  const auto digests = hash_file_in_formats(temp, known.formats, nullptr, keep_going);
  if (!digests) {
    return removed(digests.error().kind == scan::FingerprintFailure::Kind::Stopped
                       ? CopyEnd::Stopped
                       : CopyEnd::Failed);
  }
  if (!all_known_match(known, *digests)) return removed(CopyEnd::Changed);
  return CopyEnd::Copied;
}

// Where one file's proven copy goes.
struct Placement {
  std::shared_ptr<const DirFd> root_fd;
  std::shared_ptr<const DirFd> dir;
  fs::path temp;
  fs::path real_path;  // root/relative, for the Trash
  std::string requested;
  std::vector<std::string> folders;
  std::string name;
  KnownHashes known;
};

// The corrupt copy set aside and the proven one given the file's name.
Outcome place_copy(const Placement& p, const std::atomic<bool>& left) {
  const DirFd& dir = *p.dir;
  const auto skipped = [&] {
    return SkippedFile{p.requested, SkipReason::Basarisiz, std::nullopt, std::nullopt};
  };
  const auto given_up = [&] {
    ::unlink(p.temp.c_str());
    return Stopped{};
  };
  if (entry_exists(dir.get(), p.name)) {
    if (left.load()) return given_up();
    if (auto aside = set_aside_corrupt_copy(*p.root_fd, p.real_path, dir, p.name, left); !aside) {
      write_log_line(kLogError, "MHL onarım: " + p.requested + ": " + aside.error());
      ::unlink(p.temp.c_str());
      return skipped();
    }
  }
  {
    std::lock_guard lock(g_trash_mutex);
    if (g_before_final_rename) g_before_final_rename(p.real_path);
  }
  // Back late from a look the repair no longer waited for: nothing is placed.
  if (left.load()) return given_up();
  if (auto placed = rename_no_replace(p.temp, dir.at(p.name)); !placed) {
    if (left.load()) return given_up();
    SkippedFile row = skipped();
    if (const auto visible = keep_under_visible_name(dir, p.temp, p.name)) {
      std::string folder;
      for (const auto& f : p.folders) folder += f + "/";
      row.kopya = folder + *visible;
      write_log_line(kLogError, "MHL onarım: " + p.requested + " yerine konamadı (" +
                                    placed.error().message() + "); doğrulanmış kopya " +
                                    *row.kopya + " adıyla bırakıldı");
    } else {
      write_log_line(kLogError, "MHL onarım: " + p.requested + " yerine konamadı (" +
                                    placed.error().message() +
                                    "); doğrulanmış kopya geçici adıyla kaldı");
    }
    return row;
  }
  struct stat placed_st {};
  if (::fstatat(dir.get(), p.name.c_str(), &placed_st, 0) != 0) return skipped();
  MhlRecord record;
  if (placed_st.st_mtim.tv_sec >= 0) record.modification_time = placed_st.st_mtim.tv_sec;
  record.path = p.requested;
  std::tie(record.format, record.hash) = record_hash_of(p.known);
  record.size = static_cast<std::uint64_t>(placed_st.st_size);
  return Repaired{std::move(record)};
}

// One file repaired. The source may lie on a card or share and the folder on
// another: each look, the copy and the placing are watched calls on the
// volumes they touch, and one that gets no answer ends the repair naming the
// volume.
Outcome repair_one(const fs::path& root, const History& history, const std::string& requested) {
  auto skipped = [&](SkipReason why, std::optional<std::string> disk = std::nullopt) -> Outcome {
    return SkippedFile{requested, why, std::move(disk), std::nullopt};
  };
  const auto recorded = history.hashes.find(requested);
  if (recorded == history.hashes.end()) return skipped(SkipReason::Basarisiz);
  // A copy no known format can confirm is not put in the file's place.
  const KnownHashes known = known_hashes(recorded->second);
  if (known.formats.empty()) return skipped(SkipReason::Basarisiz);
  if (!relative_path_is_safe(requested)) return skipped(SkipReason::Basarisiz);
  const auto parts = path_parts(requested);
  if (parts.empty()) return skipped(SkipReason::Basarisiz);
  std::string key;
  for (const auto& part : parts) key += (key.empty() ? "" : "/") + part;
  auto source_it = history.sources.find(key);
  if (source_it == history.sources.end()) source_it = history.sources.find(requested);
  if (source_it == history.sources.end()) return skipped(SkipReason::KaynakYok);
  const fs::path source = source_it->second;
  const fs::path real_path = root / key;
  // A volume with a call of ours still stuck is not asked again: each file
  // would leave one more thread waiting on it.
  if (auto volume = app::volume_left_waiting({source, real_path})) return Silent{*volume};

  auto looked = call_on_volume(
      source, [source] { return look_at_source(source); }, mhl_stop_asked);
  if (auto end = unanswered(looked)) return *end;
  if (!looked.value->found) return skipped(SkipReason::KaynakYok, looked.value->disk);

  const std::vector<std::string> folders(parts.begin(), parts.end() - 1);
  const std::string& name = parts.back();
  auto open_left = new_left_flag();
  auto opened = call_on_volume(
      real_path,
      [root_fd = history.root_fd, folders, left = open_left] {
        return open_below(root_fd->get(), folders, *left);
      },
      mhl_stop_asked);
  if (auto end = unanswered(opened, open_left)) return *end;
  if (!*opened.value) {
    write_log_line(kLogError,
                   "MHL onarım: " + requested + " için klasör açılamadı: " + opened.value->error());
    return skipped(SkipReason::Basarisiz);
  }
  const auto dir = std::make_shared<const DirFd>(std::move(**opened.value));
  auto temp = temp_name_beside(dir->at(name));
  if (!temp) return skipped(SkipReason::Basarisiz);

  auto copy_left = new_left_flag();
  auto copied = call_on_volumes_while_they_answer(
      {source, real_path},
      [source, temp = *temp, dir, requested, known, size = looked.value->size, left = copy_left] {
        return copy_to_temp(source, temp, requested, known, size, *left);
      },
      mhl_stop_asked);
  if (auto end = unanswered(copied, copy_left)) return *end;
  switch (*copied.value) {
    case CopyEnd::Copied:
      break;
    case CopyEnd::Stopped:
      return Stopped{};
    case CopyEnd::Changed:
      return skipped(SkipReason::KaynakDegismis);
    case CopyEnd::Failed:
      return skipped(SkipReason::Basarisiz);
  }

  // A proven copy is placed even when a stop comes now; a stop while the
  // placing waits on the volume ends it after the grace.
  const bool stopped_before = mhl_stop_asked();
  auto place_left = new_left_flag();
  auto placed = call_on_volume_while_it_answers(
      real_path,
      [p = Placement{history.root_fd, dir, *temp, real_path, requested, folders, name, known},
       left = place_left] { return place_copy(p, *left); },
      [stopped_before] { return !stopped_before && mhl_stop_asked(); });
  if (auto end = unanswered(placed, place_left)) return *end;
  return std::move(*placed.value);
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
  // A folder on a volume that already has a call of ours stuck answers at
  // once, not after its turn behind the transfers.
  if (const auto volume = app::volume_left_waiting({root}))
    return std::unexpected(volume_not_answering_error(*volume));
  auto turn = MhlTurn::wait(root.string());
  if (!turn) return std::unexpected(turn.error());
  const std::uint64_t total = files.size();
  turn->advance(0, total);
  emit_mhl_event("mhl-onarim", {{"biten", 0}, {"toplam", total}, {"dosya", ""}});
  const std::time_t clock = std::time(nullptr);
  const std::uint64_t now = clock > 0 ? static_cast<std::uint64_t>(clock) : 0;

  auto read = call_on_volume(
      root, [root] { return read_history(root); }, mhl_stop_asked);
  if (read.end == VolumeEnd::stopped) {
    MhlRepairResult stopped_at_start;
    stopped_at_start.durduruldu = true;
    return stopped_at_start;
  }
  if (!read.answered()) return std::unexpected(volume_not_answering_error(read.volume));
  const History& history = *read.value;
  if (history.hashes.empty()) return std::unexpected(std::string(kNoHashList));

  MhlRepairResult result;
  std::vector<MhlRecord> repaired;
  for (std::uint64_t i = 0; i < files.size(); ++i) {
    if (!mhl_file_gate()) {
      result.durduruldu = true;
      break;
    }
    Outcome outcome = history.root_fd->get() < 0
                          ? Outcome(SkippedFile{files[i], SkipReason::Basarisiz, {}, {}})
                          : repair_one(root, history, files[i]);
    if (const auto* silent = std::get_if<Silent>(&outcome))
      return std::unexpected(volume_not_answering_error(silent->volume));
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

  // Files repaired before a stop still get their generation and their
  // check: without them they would be reported failed although their copy
  // was verified. Only the application's exit ends these then; a stop that
  // comes while they wait on the volume ends them as any call.
  const bool stopped = result.durduruldu;
  const auto ending = [stopped] { return stopped ? app_closing() : mhl_stop_asked(); };
  if (!repaired.empty()) {
    auto write_left = new_left_flag();
    auto written = call_on_volume(
        root,
        [root, repaired, now, left = write_left]() -> std::optional<std::string> {
          struct stat st {};
          if (::lstat((root / kMhlFolder).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // The history folder of the root must lie in the root itself.
            return "ascmhl klasörü sembolik bağ; manifest yazılmadı";
          }
          auto done = write_mhl_manifest(root, repaired, now, std::string(kRepairComment),
                                         mhl_ignore_patterns(root), "transfer",
                                         [left] { return !left->load(); });
          if (!done) return done.error().message;
          return std::nullopt;
        },
        ending);
    if (auto end = unanswered(written, write_left)) {
      if (const auto* silent = std::get_if<Silent>(&*end))
        return std::unexpected(volume_not_answering_error(silent->volume));
      result.durduruldu = true;
    } else {
      result.mhl_hatasi = *written.value;
    }
  }
  for (const auto& record : repaired) {
    const MhlEntry placed{{{record.format, record.hash}}};
    auto check_left = new_left_flag();
    auto checked = call_on_volume_while_it_answers(
        root / record.path,
        [path = root / record.path, known = known_hashes(placed), stopped, left = check_left] {
          return file_matches(path, known, [stopped, left] {
            return !left->load() && (stopped ? !app_closing() : mhl_file_gate());
          });
        },
        ending);
    if (auto end = unanswered(checked, check_left)) {
      if (const auto* silent = std::get_if<Silent>(&*end))
        return std::unexpected(volume_not_answering_error(silent->volume));
      result.durduruldu = true;
    }
    if (checked.answered() && *checked.value) {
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

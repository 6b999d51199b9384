/*
 * Installs shipped model files into the models folder and reports the run to the page. A run maps
 * every target to its seed list entry before it writes anything, then takes the missing targets
 * one by one through a temporary file that is verified before it gets its final name. The visual
 * model's manifest comes last, since it vouches for files that must already be there. An atomic
 * flag admits one run at a time, and a mutex guards the last error, which other threads may ask
 * for.
 */
#include "sense/tohum.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "makine/engines.h"
#include "makine/gates.h"
#include "makine/models.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "platform/download_space.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/resource_dir.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"

namespace corvak::sense {
// A const at namespace scope has internal linkage by default; extern makes this name refer to a
// definition in another translation unit.
extern const std::string_view seed_model_list;
}  // namespace corvak::sense

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kCorrupt = "error.backend.download_corrupt";
constexpr std::string_view kWriteFailed = "error.backend.download_write_failed";
// Appended to the target's own name, so the temporary file lies in the target's folder and the
// final rename stays within one directory.
constexpr std::string_view kTempSuffix = ".tohumlaniyor";
constexpr std::size_t kCopyBlock = 8192;

std::atomic<bool> g_running{false};
std::mutex g_error_mutex;
std::optional<std::string> g_last_error;

void store_error(std::optional<std::string> error) {
  std::lock_guard l(g_error_mutex);
  g_last_error = std::move(error);
}

// Logs why and answers the page's text for the key.
std::unexpected<std::string> fail(std::string_view key, std::string_view why) {
  // The detailed reason goes to the log only; the caller receives the text for the key.
  write_log_line(kLogWarning, fill_in("Sense tohumlama: {}", why));
  return std::unexpected(error_key_message(key));
}

// Deletes `path`; false only when something stands there and cannot go.
bool remove_if_present(const fs::path& path, std::error_code& ec) {
  // Cleared first so that an old error in the caller's variable cannot decide the answer. A
  // missing file counts as success.
  ec.clear();
  fs::remove(path, ec);
  return !ec || ec == std::errc::no_such_file_or_directory;
}

std::expected<void, std::string> block_copy(const fs::path& source, const fs::path& temp,
                                            const SeedEntry& entry) {
  // Space is checked here and not before the clone, because a copy-on-write clone shares the
  // source's blocks and needs hardly any room of its own.
  if (auto space = check_download_space(entry.boyut); !space) {
    write_log_line(kLogWarning, fill_in("Sense tohumlama: {}: yer yok", entry.ad));
    return std::unexpected(space.error());
  }
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(kWriteFailed, fill_in("{}: {}", entry.ad, os_error_text(errno)));
  // O_EXCL refuses an existing file, so the caller must have removed any leftover temporary file.
  // On a later error the partial file stays behind, and copy_seed_files deletes it.
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return fail(kWriteFailed, fill_in("{}: {}", entry.ad, os_error_text(errno)));
  char buffer[kCopyBlock];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(kWriteFailed, fill_in("{}: {}", entry.ad, os_error_text(errno)));
    if (got == 0) break;
    // A write may take fewer bytes than offered. If 8192 were read and 5000 written, the next turn
    // offers the remaining 3192 from offset 5000.
    for (ssize_t written = 0; written < got;) {
      const ssize_t n =
          ::write(out.get(), buffer + written, static_cast<std::size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(kWriteFailed, fill_in("{}: {}", entry.ad, os_error_text(errno)));
      written += n;
    }
  }
  // Written data is synced before the caller verifies and renames the file, so a disk error shows
  // up here and not after the final name exists.
  if (auto synced = sync_file_durably(out.get()); !synced)
    return fail(kWriteFailed, fill_in("{}: {}", entry.ad, synced.error()));
  return {};
}

// A copy-on-write clone; false when the file system refuses one.
bool clone_file(const fs::path& source, const fs::path& temp) {
  // False also covers a file that cannot be opened. After a refused clone the empty temporary file
  // remains, and the caller has to delete it before block_copy can create its own.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return false;
  return ::ioctl(out.get(), FICLONE, in.get()) == 0;
}

// Brings one missing target into place. Whether it succeeds or fails, the temporary file may still
// exist on return, and the caller removes it.
std::expected<void, std::string> install_one(const fs::path& target, const fs::path& source_folder,
                                             const SeedEntry& entry) {
  const fs::path source = source_folder / fs::path(entry.ad);
  fs::path temp = target;
  temp += kTempSuffix;
  std::error_code ec;
  // A run that was cut short may have left this file, and both ways of copying insist on creating
  // it anew.
  if (!remove_if_present(temp, ec))
    return fail(kWriteFailed, fill_in("{}: {}", entry.ad, ec.message()));
  // Checking the source first avoids copying a large file that would be refused afterwards.
  if (auto ok = verify_seed_file(source, entry); !ok) return ok;
  if (!target.has_parent_path()) return fail(kWriteFailed, "hedef klasörü yok");
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(kWriteFailed, fill_in("{}: {}", entry.ad, ec.message()));

  if (!clone_file(source, temp)) {
    if (!remove_if_present(temp, ec))
      return fail(kWriteFailed, fill_in("{}: {}", entry.ad, ec.message()));
    if (auto copied = block_copy(source, temp, entry); !copied) return copied;
  }
  // The copy is verified in its own right, since the source may have changed after its check or
  // the copy may have gone wrong. Only a file that passes gets the final name.
  if (auto ok = verify_seed_file(temp, entry); !ok) return ok;
  auto moved = rename_no_replace(temp, target);
  // Another process may have installed the same file meanwhile: it is there.
  if (!moved && moved.error() != FsError::Kind::AlreadyExists)
    return fail(kWriteFailed, fill_in("{}: {}", entry.ad, moved.error().message()));
  return {};
}

std::expected<void, std::string> write_visual_manifest(const fs::path& models) {
  const fs::path folder = models / makine::kVisualModelDir;
  // The manifest names these three files, so it must not appear while one of them is absent.
  for (auto name : {"vision.onnx", "text.onnx", "tokenizer.json"}) {
    std::error_code ec;
    if (!fs::exists(folder / name, ec))
      return fail(kCorrupt, fill_in("görüntü modelinin dosyası yok: {}", name));
  }
  const fs::path manifest = folder / "manifest.json";
  std::error_code ec;
  // An existing manifest is kept as it is, whatever it contains.
  if (fs::exists(manifest, ec)) return {};
  makine::wait_visual_model_lock();
  const std::string text = visual_manifest_text();
  UniqueFd out(::open(manifest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // Another writer created the manifest after the check above; that counts as done.
  if (!out && errno == EEXIST) return {};
  bool ok = static_cast<bool>(out);
  const int open_errno = errno;
  // The text goes out in a single write, and anything short of its full length is a failure.
  if (ok) ok = ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) {
    write_log_line(kLogError, fill_in("görüntü modeli işareti yazılamadı: {}",
                                      os_error_text(out ? errno : open_errno)));
    // A partial manifest has to go, because the next run would take its mere existence as finished
    // work.
    if (out) fs::remove(manifest, ec);
    return std::unexpected(error_key_message(kWriteFailed));
  }
  return {};
}

}  // namespace

std::string_view seed_list_text() { return sense::seed_model_list; }

// One bad item refuses the whole list, so the caller never works with part of it. An empty array
// is valid and gives an empty list.
std::expected<std::vector<SeedEntry>, std::string> parse_seed_list(std::string_view text) {
  auto json = read_strict_json(text);
  if (!json) return std::unexpected(json.error());
  if (!json->is_array()) return std::unexpected(json_invalid_type(*json, "a sequence"));
  std::vector<SeedEntry> out;
  for (const auto& item : *json) {
    auto record = StrictRecord::of(item, "struct TohumGirdisi");
    if (!record) return std::unexpected(record.error());
    auto ad = record->required<std::string>("ad");
    if (!ad) return std::unexpected(ad.error());
    auto boyut = record->required<std::uint64_t>("boyut");
    if (!boyut) return std::unexpected(boyut.error());
    auto sha = record->required<std::string>("sha256");
    if (!sha) return std::unexpected(sha.error());
    out.push_back({std::move(*ad), *boyut, std::move(*sha)});
  }
  return out;
}

std::string visual_manifest_text() {
  // ordered_json keeps the keys in the order they are added, where the plain json type would sort
  // them. The file names must match those write_visual_manifest looks for.
  nlohmann::ordered_json m;
  m["vision_file"] = "vision.onnx";
  m["text_file"] = "text.onnx";
  m["tokenizer_file"] = "tokenizer.json";
  m["vision_input"] = "pixel_values";
  m["vision_output"] = "pooler_output";
  m["text_input_ids"] = "input_ids";
  m["text_attention_mask"] = "";
  m["text_output"] = "pooler_output";
  m["text_mean_pool"] = false;
  m["image_size"] = 384;
  m["text_pad_to"] = 64;
  m["mean"] = {0.5, 0.5, 0.5};
  m["std"] = {0.5, 0.5, 0.5};
  return m.dump(2) + "\n";
}

// Runs the cheap checks first: the whole file is hashed only when its type and size already fit.
std::expected<void, std::string> verify_seed_file(const fs::path& file, const SeedEntry& entry) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is refused even when it points to a
  // correct file.
  const auto status = fs::symlink_status(file, ec);
  if (ec) return fail(kCorrupt, fill_in("{}: {}", entry.ad, ec.message()));
  if (!fs::is_regular_file(status) || fs::file_size(file, ec) != entry.boyut || ec)
    return fail(kCorrupt, fill_in("{}: boyut/tür uyuşmuyor", entry.ad));
  auto digest = makine::sha256_file_hex(file);
  if (!digest) return fail(kCorrupt, fill_in("{}: {}", entry.ad, digest.error()));
  // A plain text comparison, so the letter case of the digits in the seed list matters.
  if (*digest != entry.sha256) return fail(kCorrupt, fill_in("{}: SHA-256 uyuşmuyor", entry.ad));
  return {};
}

std::expected<void, std::string> copy_seed_files(const std::vector<fs::path>& targets,
                                                 const fs::path& source, const fs::path& models,
                                                 std::string_view seed_list,
                                                 const SeedProgress& progress) {
  std::error_code ec;
  // No source folder means nothing to install: the call succeeds without copying and without
  // writing the manifest.
  if (!fs::is_directory(source, ec)) return {};
  auto entries = parse_seed_list(seed_list);
  if (!entries) return fail(kCorrupt, entries.error());

  // Holds one entry per target at the same index. It is filled completely before the first copy,
  // so an unknown or misplaced target stops the run with no file written. The pointers lead into
  // `entries`, which must not change from here on.
  std::vector<const SeedEntry*> mapped;
  for (const auto& target : targets) {
    const fs::path relative =
        target.lexically_normal().lexically_relative(models.lexically_normal());
    const std::string name = relative.generic_string();
    // With models at /m, the target /m/a/b.onnx becomes "a/b.onnx", which is looked up in the
    // list, while /x/b.onnx becomes "../x/b.onnx" and is refused. The test is on the text alone
    // and resolves no links.
    if (relative.empty() || relative.is_absolute() || name == "." || name.starts_with(".."))
      return fail(kWriteFailed, fill_in("hedef modeller klasörünün dışında: {}", target.string()));
    if (!is_valid_utf8(name)) return fail(kWriteFailed, "model adı UTF-8 değil");
    const SeedEntry* found = nullptr;
    for (const auto& e : *entries)
      if (e.ad == name) found = &e;
    if (!found) return fail(kCorrupt, fill_in("manifestte yok: {}", name));
    mapped.push_back(found);
  }

  // The total covers only targets missing now. With missing files of 100 and 50 bytes, the reports
  // are 0, 100, 100 and 150 of 150. A target that appears before its turn is skipped, and `done`
  // then ends below the total.
  std::uint64_t total = 0, done = 0;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (!fs::exists(fs::symlink_status(targets[i], ec))) total += mapped[i]->boyut;

  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto status = fs::symlink_status(targets[i], ec);
    // A missing target can be reported as an error too, and it is the normal case here, so only
    // other errors stop the run.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail(kWriteFailed, fill_in("{}: {}", mapped[i]->ad, ec.message()));
    if (fs::exists(status)) continue;  // an installed model is not checked again
    if (progress) progress(done, total);
    auto installed = install_one(targets[i], source, *mapped[i]);
    fs::path temp = targets[i];
    temp += kTempSuffix;
    // Cleans up before the result is looked at, so a failed install leaves no temporary file
    // either. Failing to delete it is only logged.
    if (!remove_if_present(temp, ec))
      write_log_line(kLogWarning, fill_in("Sense geçici kopyası temizlenemedi: {}", ec.message()));
    if (!installed) return installed;
    done += mapped[i]->boyut;
    if (progress) progress(done, total);
  }
  return write_visual_manifest(models);
}

void run_seed_models(const SeedRun& run) {
  // exchange sets the flag and reads its old value in one step, so two callers cannot both start.
  // Each return below has to clear it again.
  if (g_running.exchange(true)) return;  // one run at a time
  store_error(std::nullopt);
  std::error_code ec;
  // Without a source folder the run ends quietly: no error is stored and no callback is called.
  if (!run.source || !fs::is_directory(*run.source, ec)) {
    g_running = false;
    return;
  }
  std::optional<std::string> error;
  {
    // Lives only for this block, so it is gone before the callbacks below run.
    auto registration = makine::register_download("speech:tohum");
    auto copied =
        copy_seed_files(run.targets, *run.source, run.models, run.seed_list, run.progress);
    if (!copied)
      error = copied.error();
    else if (!run.all_models_installed || !run.all_models_installed())
      error = error_key_message(kCorrupt);
  }
  if (!error) {
    if (run.models_ready) run.models_ready();
    if (run.wake_workers_if_channel_on) run.wake_workers_if_channel_on();
  } else {
    // Stored before the callback, so a listener that asks for the last error on the event finds
    // this one.
    store_error(error);
    if (run.failed) run.failed(*error);
  }
  // Cleared after the callbacks, so the run still counts as running while they execute.
  g_running = false;
}

void seed_models() {
  SeedRun run;
  if (auto resources = app_resource_dir()) run.source = *resources / "modeller";
  run.models = makine::models_dir();
  for (const auto& list : {makine::speech_model_sources(), makine::visual_model_sources(),
                           makine::text_model_sources(makine::text_model_dir())})
    for (const auto& s : list) run.targets.push_back(s.hedef);
  run.seed_list = seed_list_text();
  run.progress = [](std::uint64_t done, std::uint64_t total) {
    makine::report_progress(
        {.current = "", .kind = "sense_download", .done = done, .total = total});
  };
  run.models_ready = [] {
    makine::report_progress({.current = "", .kind = "models_ready", .done = 0, .total = 0});
  };
  run.failed = [](const std::string& text) {
    if (auto app = makine::machine_app()) app->emit("sense_seed_error", text);
  };
  run.all_models_installed = [] { return makine::analysis_models_ready(); };
  // The application and its state are looked up when the callback runs and may be absent; then
  // nothing is woken. One enabled channel of the two is enough.
  run.wake_workers_if_channel_on = [] {
    auto app = makine::machine_app();
    auto state = app ? app->try_state() : nullptr;
    if (state &&
        (makine::channel_enabled(*state, "konusma") || makine::channel_enabled(*state, "gorsel")))
      makine::wake_analysis_workers();
  };
  run_seed_models(run);
}

bool seeding_running() { return g_running.load(); }

// Answers a copy taken under the mutex. The running flag is separate, so the two together are not
// one consistent snapshot.
std::optional<std::string> last_seeding_error() {
  std::lock_guard l(g_error_mutex);
  return g_last_error;
}

}  // namespace corvak::sense

/*
 * Downloads a model file by running curl as a child process, and can continue a partial file after
 * a pause or a failure. download_model_file registers the download, clears old pause requests and
 * runs fetch_with_resume, a second time from the start if the server refuses to resume. An attempt
 * writes to a partial file beside a state file that records what was being fetched, and the target
 * gets its name only after the size, content and digest checks. Pause requests, running process
 * ids and the curl override are shared between threads under g_mutex, and the waiting loop polls
 * the requests.
 */
#include "indirme/indirme.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "https/curl.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/usage_counts.h"

namespace corvak::indirme {
namespace fs = std::filesystem;
using makine::Durum;
using makine::name_with_suffix;

namespace {

// Guards the three variables below. It is held for short reads and writes only, never while curl
// runs, so a pause request can always get in.
std::mutex g_mutex;
// Holds full ids and bare prefixes alike. An entry stays until a download with that id or prefix
// starts and erases it.
std::set<std::string, std::less<>> g_pauses;
std::vector<pid_t> g_pids;
std::string g_curl_override;

// ResumeRefused asks the caller to start over without the partial file; the string in
// AttemptOutcome is an error message.
enum class Attempt { Done, Paused, ResumeRefused };
using AttemptOutcome = std::variant<Attempt, std::string>;

// The part before the first colon: "a:b" gives "a", and an id without a colon is its own prefix.
std::string prefix_of(std::string_view id) { return std::string(id.substr(0, id.find(':'))); }

std::string error(std::string_view key) { return error_key_message(std::string(key)); }

std::optional<std::uint64_t> size_on_disk(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Headers {
  std::optional<std::uint64_t> size;
  std::optional<std::string> etag;
};

// Only the last response counts: a redirect's headers are forgotten.
Headers parse_headers(std::string_view text) {
  // The whole text is lowered, ETag values included. Stored and probed tags both come through
  // here, so they still compare equal: "AbC" in quotes becomes abc without them, while W/"AbC"
  // keeps its quotes as w/"abc".
  Headers h;
  const std::string all = lower(text);
  std::string_view rest = all;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("http/")) {
      // A new status line starts a new response, so with -L the size of a redirect's own body is
      // not taken for the file's.
      h = Headers{};
    } else if (line.starts_with("content-length:")) {
      std::string_view v = trim(line.substr(15));
      if (!v.empty() && v.front() == '+') v.remove_prefix(1);
      std::uint64_t n = 0;
      // from_chars takes no leading plus, hence the strip above, and the whole value must be a
      // number: "12a" or one too large for 64 bits gives no size.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      h.size = (!v.empty() && ec == std::errc() && end == v.data() + v.size()) ? std::optional(n)
                                                                               : std::nullopt;
    } else if (line.starts_with("etag:")) {
      std::string_view v = trim(line.substr(5));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      h.etag = std::string(v);
    }
  }
  return h;
}

std::expected<Command, std::string> curl_for(std::string_view url) {
  auto cmd = https::curl_command(url);
  if (!cmd) return cmd;
  std::lock_guard l(g_mutex);
  if (!g_curl_override.empty()) cmd->program = g_curl_override;
  return cmd;
}

// Two sources can pause a download: a request for its id or prefix, and the pause bit that covers
// downloads as a whole.
bool paused_now(std::string_view id) {
  return pause_requested(id) || (makine::pause_bits() & makine::kPauseIndirme) != 0;
}

std::string tag_text(const std::optional<std::string>& t) {
  return t ? "Some(\"" + *t + "\")" : "None";
}

void remove_pid(pid_t pid) {
  std::lock_guard l(g_mutex);
  std::erase(g_pids, pid);
}

// One attempt from probe to final rename. It decides whether the partial file can be continued,
// records the state, runs curl and checks the result. Errors that leave the partial usable keep it
// for the next attempt; those that show its content to be wrong remove it with the other
// leftovers.
AttemptOutcome fetch_with_resume(std::string_view id, std::string_view label, std::string_view url,
                                 const fs::path& target, const ProgressFn& progress) {
  const auto known = makine::model_source_digest(url);
  const fs::path partial = name_with_suffix(target, "indiriliyor");
  const fs::path state_file = name_with_suffix(target, "durum");
  const fs::path header_file = name_with_suffix(target, "baslik");

  // A failed probe is no error by itself. It only means that the size and tag must come from the
  // known entry or the stored state.
  bool probed = false;
  Headers probe;
  if (auto cmd = curl_for(url)) {
    cmd->arg("-sIL").arg("--max-time").arg("20").arg("--").arg(std::string(url));
    if (auto run = run_and_capture(*cmd);
        run && run->status.success() && lower(run->out).find("http/") != std::string::npos) {
      probed = true;
      probe = parse_headers(run->out);
    }
  }
  std::optional<Durum> stored;
  if (auto bytes = read_whole_file(state_file)) {
    if (auto d = makine::read_download_state(*bytes)) stored = *d;
  }
  bool resume = false;
  // The partial is continued only if the stored state has the same address and the size and tag
  // still agree. With 1000 stored and 1200 announced it is dropped; tags are compared only when
  // both sides have one.
  if (fs::exists(partial)) {
    std::string untrusted;
    const std::uint64_t announced = probe.size.value_or(0);
    if (!stored)
      untrusted = "durum dosyası yok";
    else if (stored->url != url)
      untrusted = "adres değişti";
    else if (probed && announced != 0) {
      if (stored->toplam != announced)
        untrusted = fill_in("boyut değişti: {} → {}", stored->toplam, announced);
      else if (stored->etag && probe.etag && *stored->etag != *probe.etag)
        untrusted =
            fill_in("etiket değişti: {} → {}", tag_text(stored->etag), tag_text(probe.etag));
      else
        resume = true;
    } else if (probed) {
      // With no announced size, resuming needs a known entry for this address, whose size the
      // finished file is checked against.
      if (known && stored->toplam != 0)
        resume = true;
      else
        untrusted = fill_in("sunucu boyut bildirmedi (beklenen {})", stored->toplam);
    } else {
      if (known && stored->toplam != 0) {
        resume = true;
      } else {
        // The server cannot be reached and nothing else vouches for the partial, so the attempt
        // ends here without deleting it; a later probe may still confirm it.
        write_log_line(kLogWarning,
                       fill_in("{}: sunucuya ulaşılamadı, yarım dosya korunuyor", label));
        return error("error.backend.download_failed");
      }
    }
    if (!untrusted.empty()) {
      write_log_line(kLogWarning, fill_in("{}: yarım indirme güvenilmez ({}), baştan alınıyor",
                                          label, untrusted));
      remove_download_leftovers(target);
    } else if (resume) {
      write_log_line(kLogInfo, fill_in("{}: yarım indirme sürdürülüyor ({} bayt hazır)", label,
                                       size_on_disk(partial).value_or(0)));
    }
  }
  const std::uint64_t announced = probe.size.value_or(0);
  // Sources in order: the known entry, the announced size, then the stored size when resuming.
  // Zero means unknown and turns the size checks below off.
  std::uint64_t total = known                ? known->size
                        : announced != 0     ? announced
                        : (resume && stored) ? stored->toplam
                                             : 0;
  std::optional<std::string> etag = probed               ? probe.etag
                                    : (resume && stored) ? stored->etag
                                                         : std::nullopt;
  // A partial longer than the whole file cannot be a beginning of it, so 1200 bytes of an expected
  // 1000 are dropped.
  if (total != 0 && resume && size_on_disk(partial).value_or(0) > total) {
    write_log_line(kLogWarning,
                   fill_in("{}: yarım dosya beklenenden büyük ({} / {}), baştan alınıyor", label,
                           size_on_disk(partial).value_or(0), total));
    remove_download_leftovers(target);
    resume = false;
  }
  {
    // Written before curl starts, so that an interrupted run leaves a state to resume from. The
    // announced size goes in ahead of the known one because the next probe is compared with it:
    // with 1000 known and 1010 announced, storing 1000 would make every partial look changed.
    Durum d{std::string(id),
            std::string(label),
            std::string(url),
            announced != 0 ? announced : total,
            etag,
            target.filename().string()};
    std::ofstream out(state_file, std::ios::binary | std::ios::trunc);
    out << makine::write_download_state(d);
  }

  // All bytes are already there, for example after a stop between the transfer and the rename.
  // curl is skipped, but the checks below still run.
  const bool complete_already = total != 0 && resume && size_on_disk(partial) == total;
  if (!complete_already) {
    auto cmd = curl_for(url);
    if (!cmd) {
      write_log_line(kLogError, fill_in("{}: indirme başlatılamadı: {}", label, cmd.error()));
      return error("error.backend.download_failed");
    }
    // --fail turns an HTTP error into a failed exit instead of saving the error page. There is no
    // limit on the total time; a transfer is given up only when it stays below 1024 bytes/s for 60
    // s.
    for (const char* a : {"-L", "--fail", "--silent", "--show-error", "--retry", "3",
                          "--retry-delay", "2", "--retry-connrefused", "--speed-limit", "1024",
                          "--speed-time", "60", "--connect-timeout", "30"}) {
      cmd->arg(a);
    }
    // "-C -" lets curl take the offset from the partial's length. For a fresh download of unknown
    // size the response headers are saved instead, and the length is checked against them
    // afterwards.
    if (resume) {
      cmd->arg("-C").arg("-");
    } else if (total == 0) {
      std::error_code ec;
      fs::remove(header_file, ec);
      cmd->arg("-D").arg(header_file.string());
    }
    // "--" ends the options: no address can be read as one.
    cmd->arg("-o").arg(partial.string()).arg("--").arg(std::string(url));
    auto child = ChildProcess::spawn(
        *cmd, SpawnOptions{.in = Stdio::Null, .out = Stdio::Inherit, .err = Stdio::Inherit});
    if (!child) {
      write_log_line(kLogError, fill_in("{}: indirme başlatılamadı: {}", label, child.error()));
      return error("error.backend.download_failed");
    }
    const pid_t pid = child->pid();
    {
      std::lock_guard l(g_mutex);
      g_pids.push_back(pid);
    }
    std::optional<ExitStatus> status;
    for (;;) {
      // Checked before the exit status in every pass, so a pause takes hold within about half a
      // second. The child is killed and then waited for, which leaves no zombie, and the partial
      // and its state stay for resuming.
      if (paused_now(id)) {
        child->kill();
        (void)child->wait();
        remove_pid(pid);
        write_log_line(kLogInfo, fill_in("{}: indirme duraklatıldı", label));
        return Attempt::Paused;
      }
      // Three results: an error from waiting, an empty optional while curl still runs, or its exit
      // status.
      auto ended = child->try_wait();
      if (!ended) {
        remove_pid(pid);
        write_log_line(kLogError,
                       fill_in("{}: curl beklenemedi: {}", label, errno_text(ended.error())));
        return error("error.backend.download_failed");
      }
      if (*ended) {
        status = **ended;
        break;
      }
      if (progress) progress(size_on_disk(partial).value_or(0), total);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    remove_pid(pid);
    if (!status->success()) {
      // A curl that failed while a pause was requested counts as paused, not as an error.
      if (paused_now(id)) {
        write_log_line(kLogInfo, fill_in("{}: indirme durdurma nedeniyle durduruldu", label));
        return Attempt::Paused;
      }
      write_log_line(kLogWarning, fill_in("{}: curl başarısız ({})", label, status->describe()));
      // curl exits with 23 when it cannot write its output and with 33 when the server does not
      // support ranges; the second leads to a fresh start only if this run was a resume.
      if (status->code() == 23) return error("error.backend.download_write_failed");
      if (status->code() == 33 && resume) return Attempt::ResumeRefused;
      return error("error.backend.download_failed");
    }
  }

  const std::uint64_t n = size_on_disk(partial).value_or(0);
  // A short file is kept, since the next attempt can continue it; one that is too long is removed
  // below, as more bytes cannot repair it.
  if (total != 0 && n < total) {
    write_log_line(kLogWarning, fill_in("{} eksik indi ({} / {} bayt)", label, n, total));
    return error("error.backend.download_failed");
  }
  if (total != 0 && n > total) {
    remove_download_leftovers(target);
    write_log_line(kLogError, fill_in("{} fazla indi ({} / {} bayt)", label, n, total));
    return error("error.backend.download_incomplete");
  }
  if (n == 0) {
    remove_download_leftovers(target);
    return error("error.backend.download_failed");
  }
  {
    // Some servers answer with a page and a success status. The first 256 bytes, trimmed and
    // lowered, are enough to tell one by its opening tag.
    std::ifstream in(partial, std::ios::binary);
    char head[256];
    in.read(head, sizeof head);
    std::string text = lower(trim(std::string_view(head, static_cast<std::size_t>(in.gcount()))));
    if (text.starts_with("<!doctype") || text.starts_with("<html") || text.starts_with("<?xml")) {
      remove_download_leftovers(target);
      write_log_line(kLogError, fill_in("{}: model yerine bir web sayfası indi", label));
      return error("error.backend.download_not_model");
    }
  }
  // With no size known beforehand, the saved headers are the only measure: 900 bytes against a
  // Content-Length of 1000 are removed as incomplete. If they give no size either, the file is
  // accepted with a warning.
  if (total == 0) {
    auto headers = read_whole_file(header_file);
    std::error_code ec;
    fs::remove(header_file, ec);
    const auto size = headers ? parse_headers(*headers).size : std::nullopt;
    if (size && *size != n) {
      remove_download_leftovers(target);
      write_log_line(kLogError,
                     fill_in("{} eksik indi ({} / {} bayt, yanıt başlığından)", label, n, *size));
      return error("error.backend.download_incomplete");
    }
    if (!size)
      write_log_line(
          kLogWarning,
          fill_in("{}: sunucu boyut bildirmedi, indirilen {} bayt doğrulanamadı", label, n));
  }
  if (known && known->sha256) {
    // A digest that cannot be computed says nothing about the content, so the partial stays; one
    // that differs removes it.
    auto digest = makine::sha256_file_hex(partial);
    if (!digest) {
      write_log_line(kLogError, fill_in("{}: diske yazılamadı: {}", label, digest.error()));
      return error("error.backend.download_write_failed");
    }
    if (*digest != *known->sha256) {
      remove_download_leftovers(target);
      write_log_line(kLogError, fill_in("{}: özet tutmadı (beklenen {}, gelen {})", label,
                                        *known->sha256, *digest));
      return error("error.backend.download_corrupt");
    }
  }
  // The last step, because download_model_file takes any file at the target for a finished
  // download. The rename does not overwrite a target that has appeared meanwhile.
  if (auto moved = rename_no_replace(partial, target); !moved) {
    write_log_line(kLogError, fill_in("{}: diske yazılamadı: {}", label, moved.error().message()));
    return error("error.backend.download_write_failed");
  }
  std::error_code ec;
  fs::remove(state_file, ec);
  if (progress) progress(n, n);
  write_log_line(kLogInfo, fill_in("{}: indirme tamamlandı ({} bayt)", label, n));
  return Attempt::Done;
}

}  // namespace

// Only records the request; the loop in fetch_with_resume stops curl. A prefix pauses every
// running download whose id begins with it and a colon.
void request_download_pause(std::string_view id_or_prefix) {
  std::lock_guard l(g_mutex);
  g_pauses.emplace(id_or_prefix);
}

bool pause_requested(std::string_view id) {
  std::lock_guard l(g_mutex);
  return g_pauses.contains(id) || g_pauses.contains(prefix_of(id));
}

void remove_download_leftovers(const fs::path& target) {
  std::error_code ec;
  for (auto suffix : {"indiriliyor", "durum", "baslik"})
    fs::remove(name_with_suffix(target, suffix), ec);
  // Also removes names where the suffix replaces the extension: for "model.bin" these are
  // "model.indiriliyor" and "model.durum". Missing files and failed removals are ignored.
  for (auto ext : {".indiriliyor", ".durum"}) {
    fs::path old = target;
    old.replace_extension(ext);
    fs::remove(old, ec);
  }
}

// Returns a copy, so a process in it may have ended by the time the caller looks.
std::vector<pid_t> running_download_pids() {
  std::lock_guard l(g_mutex);
  return g_pids;
}

void set_curl_program_for_tests(std::string path) {
  std::lock_guard l(g_mutex);
  g_curl_override = std::move(path);
}

Outcome download_model_file(std::string_view id, std::string_view label, std::string_view url,
                            const fs::path& target, const ProgressFn& progress) {
  const bool existed = fs::exists(target);
  // Held until the function returns, so both attempts run under one registration and a second
  // request for the id gets AlreadyRunning.
  auto registration = makine::register_download(id);
  if (!registration) {
    write_log_line(kLogInfo, fill_in("{}: indirme zaten sürüyor, ikinci istek yok sayıldı", label));
    return Status::AlreadyRunning;
  }
  if (existed) return Status::Done;
  if (makine::pause_bits() & makine::kPauseIndirme) return Status::Paused;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    write_log_line(kLogError,
                   fill_in("{}: diske yazılamadı: {}", label, os_error_text(ec.value())));
    return error("error.backend.download_write_failed");
  }
  {
    // Starting a download overrides earlier requests for its id or prefix; without this it would
    // stop in its first pass. Requests made from here on still count.
    std::lock_guard l(g_mutex);
    g_pauses.erase(std::string(id));
    g_pauses.erase(prefix_of(id));
  }
  Outcome outcome;
  AttemptOutcome attempt = fetch_with_resume(id, label, url, target, progress);
  if (std::holds_alternative<Attempt>(attempt) &&
      std::get<Attempt>(attempt) == Attempt::ResumeRefused) {
    write_log_line(kLogWarning,
                   fill_in("{}: sunucu kaldığı yerden vermedi, baştan alınıyor", label));
    remove_download_leftovers(target);
    attempt = fetch_with_resume(id, label, url, target, progress);
    // With the leftovers gone the second attempt does not resume, so this is reached only if the
    // partial could not be removed. It ends as an error rather than a third try.
    if (std::holds_alternative<Attempt>(attempt) &&
        std::get<Attempt>(attempt) == Attempt::ResumeRefused) {
      attempt = error("error.backend.download_failed");
    }
  }
  if (std::holds_alternative<std::string>(attempt))
    outcome = std::get<std::string>(attempt);
  else
    outcome = std::get<Attempt>(attempt) == Attempt::Done ? Status::Done : Status::Paused;
  // Each download that got as far as an attempt is counted once by its final result; the early
  // returns above are not counted.
  const char* counter = std::holds_alternative<std::string>(outcome) ? "indirme.hata"
                        : std::get<Status>(outcome) == Status::Done  ? "indirme.bitti"
                                                                     : "indirme.duraklatildi";
  add_usage_count(counter, 1);
  return outcome;
}

}  // namespace corvak::indirme

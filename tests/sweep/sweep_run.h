#pragma once
// One run of the hang sweep: a road's job through corvak-driver, healthy or
// with one volume hung at the first request of one call site, with or
// without the user's stop a second after the hang; and what each run must
// show. A fault is written as one line that names the road, the volume, the
// site, the way the run ended and what went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/offload_tree.h"
#include "sweep/sweep_world.h"
#include "transfer/hung_volume_checks.h"

namespace corvak::testing {

using SweepClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kSweepStall{3000};

inline long long sweep_ms(SweepClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Looks every 100 ms until `holds` says so or `limit` has passed.
inline bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& holds) {
  for (const auto until = SweepClock::now() + limit;;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    if (holds()) return true;
    if (SweepClock::now() >= until) return false;
  }
}

// A name with its runs of digits made "*": one role for every clip, every
// dated folder, every numbered thread.
inline std::string shape_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '*') out += '*';
    } else {
      out += c;
    }
  }
  return out;
}

// A member of an answer, null where the answer is none or no object.
inline nlohmann::json member(const nlohmann::json& j, const char* key) {
  return j.is_object() && j.contains(key) ? j[key] : nlohmann::json();
}
inline bool flag(const nlohmann::json& j, const char* key) {
  const auto m = member(j, key);
  return m.is_boolean() && m.get<bool>();
}

// The role of a file on a volume, by its name: the volume's root, a hash
// list, a temporary copy, a clip (by its extension), or a folder or other
// file (by the shape of its name, the first one seen standing for the rest).
struct Role {
  std::string name;     // "root", "hash-list", "temp-copy", "clip", "path:/Yedek/*"
  std::string pattern;  // the test volume's trigger for it
};
inline Role role_of(const std::string& path) {
  if (path.empty() || path == "/") return {"root", "=/"};
  if (path.find("/ascmhl") != std::string::npos) return {"hash-list", "*/ascmhl*"};
  const std::string base = std::filesystem::path(path).filename().string();
  if (base.starts_with(".corvak-") || base.find("gecici") != std::string::npos ||
      base.ends_with(".part"))
    return {"temp-copy", "*/.corvak-*"};
  std::string ext = std::filesystem::path(base).extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ext == ".MP4" || ext == ".MOV" || ext == ".MXF" || ext == ".BIN")
    return {"clip", "*" + std::filesystem::path(base).extension().string()};
  // The volume's trigger takes no blanks: "?" stands for one.
  std::string shape = shape_of(path), glob = shape;
  std::replace(glob.begin(), glob.end(), ' ', '?');
  return {"path:" + shape,
          glob == shape && shape.find('*') == std::string::npos ? "=" + shape : glob};
}

// A call site: the kind of request, the role of the file and the thread
// that asks (its name's shape).
struct Site {
  std::string kind, role, thread;
  std::string pattern;  // the role's trigger
  std::string text() const { return kind + " " + role + " @" + thread; }
  bool operator<(const Site& o) const {
    return std::tie(kind, role, thread) < std::tie(o.kind, o.role, o.thread);
  }
};

// The distinct sites of the requests a volume logged from `from` on, in the
// order they first came.
inline std::vector<Site> sites_in(const std::vector<HangFsRequest>& log,
                                  SweepClock::time_point from) {
  std::vector<Site> sites;
  std::set<Site> seen;
  for (const auto& r : log) {
    if (!r.counted || r.at < from || r.thread == 0) continue;
    const Role role = role_of(r.name);
    Site s{r.kind, role.name, shape_of(r.thread_name), role.pattern};
    if (seen.insert(s).second) sites.push_back(s);
  }
  return sites;
}

// What the road's job does, told to the sweep.
struct Road {
  std::string name;
  std::vector<Vol> hung;  // the volumes the sweep hangs, one at a time
  // Where the clips lie and are catalogued in place before the job: on the
  // card, on the NAS (a job within one volume), or on the cloning volume
  // (a link); none: not catalogued.
  enum class Clips {
    on_card,
    catalogued_on_card,
    catalogued_on_nas,
    catalogued_on_cloning
  } clips = Clips::on_card;
  // The job's request: its command and arguments.
  std::function<nlohmann::json(SweepWorld&)> request;
  // The kind of the job's row in the machine state, for its stop; empty: a
  // command with no job to stop (it must only answer in time).
  std::string job_kind;
  // The event that ends a half-done job once it goes on by itself.
  std::string end_event;
  // Checks of the copies once the job is done: empty when all are right,
  // else what is wrong. `result` is the job's answer (its "ok").
  std::function<std::string(SweepWorld&, const nlohmann::json& result, std::optional<Vol> hung)>
      copies_right;
  // The job's answer is a job's outcome (done, half-done, stopped), or just
  // an answer that must come in time (looks, lists, commands).
  bool is_job = true;
  // A resume: the job is first cut half-done by this volume hung at its
  // first read of a clip, then the volume answers again; what the sweep
  // hangs and checks is the resumed run, whose end event is its answer.
  std::optional<Vol> cut_by;
  // The card lies in the test media root, where the volume lists look.
  bool card_in_media = false;
};

struct RunResult {
  bool reached = true;  // the hang came (false: the site was not asked this time)
  std::vector<std::string> faults;
  std::string note;
};

// Whether a request writes or places data on a volume. Taking away what a
// stopped job left (unlink, rmdir) is no such change.
inline bool places_data(const std::string& kind) {
  static const std::set<std::string> kinds{"write", "rename", "copy_file_range", "link", "symlink"};
  return kinds.contains(kind);
}

class SweepRunner {
 public:
  // `clips`: the card's files; `homes`: a home whose catalogue holds them,
  // imported in place from the card and from the NAS.
  SweepRunner(SweepWorld& world, std::filesystem::path clips,
              std::map<Road::Clips, std::filesystem::path> homes)
      : world_(world), clips_(std::move(clips)), homes_(std::move(homes)) {}

  // A healthy run: its faults, and per volume the sites its log shows.
  RunResult healthy(const Road& road, std::map<Vol, std::vector<Site>>& sites) {
    RunResult out;
    DriverSession* started = begin(road, out);
    if (started == nullptr) return out;
    DriverSession& driver = *started;
    const auto sent = SweepClock::now();
    if (!start(road, driver, out, [] {})) {
      finish(out);
      return out;
    }
    const auto answer = wait_answer(road, driver, SweepClock::now() + std::chrono::minutes(5), out);
    if (answer.is_null()) {
      out.faults.push_back("no answer within 5 min");
    } else if (!answer.contains("ok")) {
      // A command may refuse what it was given (a file that is no backup)
      // once it has looked: its looks are still the sites to hang.
      if (road.is_job)
        out.faults.push_back("answered with an error: " + answer.dump());
      else
        out.note = "answered " + answer.dump();
    } else if (road.is_job) {
      const nlohmann::json& r = answer["ok"];
      if (named(r, "kopan_birim"))
        out.faults.push_back("half-done without a hang: " + r.dump());
      else if (road.copies_right)
        if (auto wrong = road.copies_right(world_, r, std::nullopt); !wrong.empty())
          out.faults.push_back(wrong);
    }
    for (Vol v : road.hung) sites[v] = sites_in(world_.volume(v).log(), armed_ ? *armed_ : sent);
    finish(out);
    return out;
  }

  // A run with `hung` hung at the first request of `site`; with `stop`, the
  // user's stop a second after the hang.
  RunResult hung(const Road& road, Vol hung, const Site& site, bool stop) {
    RunResult out;
    DriverSession* started = begin(road, out);
    if (started == nullptr) return out;
    DriverSession& driver = *started;
    HangFs& volume = world_.volume(hung);
    if (!start(road, driver, out, [&] { volume.hang_on(site.kind, site.pattern, site.thread); })) {
      finish(out);
      return out;
    }

    // Until the hang comes or the job answers without it.
    std::optional<SweepClock::time_point> hang_at;
    nlohmann::json answer;
    for (const auto until = SweepClock::now() + std::chrono::minutes(3);
         SweepClock::now() < until;) {
      answer = answer_now(road, driver);
      if (volume.holding()) {
        hang_at = first_held(volume, armed_.value_or(SweepClock::time_point()));
        break;
      }
      if (!answer.is_null()) break;
      probe(driver, out, [&] { return !answer_now(road, driver).is_null(); });
    }
    if (!hang_at) {
      out.reached = false;
      out.note = answer.is_null() ? "no answer, no hang within 3 min" : "the site was not asked";
      if (answer.is_null()) out.faults.push_back("no answer within 3 min and the hang never came");
      finish(out);
      return out;
    }

    std::optional<SweepClock::time_point> stop_at;
    nlohmann::json stop_answer;
    bool retired = false;
    const auto limit = *hang_at + kSweepStall + std::chrono::seconds(3);
    for (const auto until = limit + std::chrono::seconds(stop ? 5 : 10);
         SweepClock::now() < until;) {
      answer = answer_now(road, driver);
      if (answer.is_null() && road.cut_by && !stop) answer = waiting_answer(driver, hung);
      if (!answer.is_null()) break;
      if (stop && !stop_at && SweepClock::now() >= *hang_at + std::chrono::seconds(1)) {
        if (road.job_kind.empty()) break;
        if (road.cut_by && !resumed_run_started(driver)) {
          // The resume found the card not answering and runs nothing: the
          // job waits listed half-done, and its stop is its retire.
          const auto rows = member(ask(driver, kStop + 3, "yarim_aktarimlar"), "ok");
          if (!rows.is_array() || rows.size() != 1) {
            out.faults.push_back("waiting to resume, and not one half-done row: " + rows.dump());
            break;
          }
          stop_at = SweepClock::now();
          stop_answer = ask(driver, kStop, "yarim_aktarim_unut", {{"id", rows[0]["id"]}});
          answer = stop_answer;
          retired = true;
          break;
        }
        // The machine state may not list the job yet: looked for again.
        // A resume's own run has a row of its own, not the cut run's.
        if (const auto row = testing::job_row_id(driver, road.job_kind); row && row != cut_row_) {
          stop_at = SweepClock::now();
          stop_answer = ask(driver, kStop, "aktarma_birak", {{"id", *row}});
          continue;
        }
      }
      probe(driver, out, [&] { return !answer_now(road, driver).is_null(); });
    }
    const auto answered = SweepClock::now();
    if (stop && !road.job_kind.empty())
      check_stopped(road, hung, answer, answered, stop_at, stop_answer, retired, out);
    else
      check_half_done(road, hung, answer, answered, *hang_at, limit, out);
    finish(out);
    return out;
  }

 private:
  static constexpr int kJob = 10, kStop = 20;

  nlohmann::json job_line(const Road& road) {
    nlohmann::json r = road.request(world_);
    r["id"] = kJob;
    return r;
  }

  // A command's answer, null when none came within 5 s.
  static nlohmann::json ask(DriverSession& driver, int id, const std::string& cmd,
                            const nlohmann::json& args = nlohmann::json::object()) {
    driver.send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return driver.answer(id, std::chrono::seconds(5));
  }

  static bool named(const nlohmann::json& r, const char* key) {
    return r.is_object() && r.contains(key) && !r[key].is_null();
  }

  // Fresh volumes and home, and a driver that answers (a sanitizer build
  // takes a while to start); none, with the fault, when either fails.
  DriverSession* begin(const Road& road, RunResult& out) {
    probe_failed_ = false;
    std::string why;
    const bool on_nas = road.clips == Road::Clips::catalogued_on_nas;
    const bool on_cloning = road.clips == Road::Clips::catalogued_on_cloning;
    const auto home = homes_.contains(road.clips) ? homes_.at(road.clips) : std::filesystem::path();
    std::map<Vol, std::filesystem::path> shares;
    if (on_nas) shares[Vol::nas] = clips_;
    if (!world_.make(on_nas || on_cloning ? std::filesystem::path() : clips_, home, shares, why,
                     road.card_in_media, on_cloning ? clips_ : std::filesystem::path())) {
      out.faults.push_back("volumes: " + why);
      return nullptr;
    }
    DriverSession& driver = world_.start_driver(kSweepStall);
    const int first = next_probe_++;
    if (driver.started())
      driver.send({{"id", first}, {"cmd", "get_tema"}, {"args", nlohmann::json::object()}});
    if (!driver.started() || driver.answer(first, std::chrono::minutes(1)).is_null()) {
      out.faults.push_back("the driver did not start");
      world_.end();
      return nullptr;
    }
    return &driver;
  }

  // A Sync command answers within 1 s all the while.
  // Between the looks the job's answer is watched for every 20 ms, so that
  // the time it came is known that closely.
  void probe(DriverSession& driver, RunResult& out, const std::function<bool()>& answered) {
    const int id = next_probe_++;
    const auto asked = SweepClock::now();
    driver.send({{"id", id}, {"cmd", "get_tema"}, {"args", nlohmann::json::object()}});
    const auto a = driver.answer(id, std::chrono::seconds(1));
    if (a.is_null() && !probe_failed_) {
      probe_failed_ = true;
      out.faults.push_back("get_tema unanswered within 1 s");
    }
    while (SweepClock::now() - asked < std::chrono::milliseconds(200) && !answered())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Starts the road's job and arms the run's hang; for a resume, the job is
  // cut first and the hang armed once the cutting volume answers again.
  bool start(const Road& road, DriverSession& driver, RunResult& out,
             const std::function<void()>& arm) {
    armed_.reset();
    ends_seen_ = starts_seen_ = 0;
    cut_row_.reset();
    list_asked_ = 0;
    if (!road.cut_by) {
      arm();
      driver.send(job_line(road));
      return true;
    }
    HangFs& cutting = world_.volume(*road.cut_by);
    cutting.hang_on("read", "*.MP4");
    driver.send(job_line(road));
    const auto cut = driver.answer(kJob, std::chrono::minutes(2));
    if (!cut.contains("ok") || !named(cut["ok"], "kopan_birim")) {
      out.faults.push_back("the job to resume was not cut half-done: " + cut.dump());
      return false;
    }
    ends_seen_ = driver.events("aktarim-surdu-bitti").size();
    starts_seen_ = driver.events("aktarim-surdu").size();
    cut_row_ = testing::job_row_id(driver, road.job_kind);
    cutting.release();
    armed_ = SweepClock::now();
    arm();
    return true;
  }

  // The job's answer so far: its command's, or a resume's end.
  nlohmann::json answer_now(const Road& road, const DriverSession& driver) const {
    if (!road.cut_by) return driver.answer(kJob, std::chrono::milliseconds(0));
    const auto ends = driver.events("aktarim-surdu-bitti");
    if (ends.size() <= ends_seen_) return nullptr;
    const nlohmann::json& end = ends[ends_seen_];
    if (!member(end, "hata").is_null()) return {{"err", end["hata"]}};
    return {{"ok", end["sonuc"]}};
  }

  // Whether the resumed run started after the cut.
  bool resumed_run_started(const DriverSession& driver) const {
    return driver.events("aktarim-surdu").size() > starts_seen_;
  }

  // A resume that finds the card not answering starts nothing: the job is
  // listed half-done, its volume named as not answering, and that row is the
  // answer, as a half-done job's. The list (whose look at a hung volume takes
  // a couple of seconds) is asked once at a time, its answer taken when come.
  nlohmann::json waiting_answer(DriverSession& driver, Vol hung) {
    if (list_asked_ == 0) {
      list_asked_ = next_probe_++;
      driver.send(
          {{"id", list_asked_}, {"cmd", "yarim_aktarimlar"}, {"args", nlohmann::json::object()}});
    }
    const auto listed = driver.answer(list_asked_, std::chrono::milliseconds(0));
    if (listed.is_null()) return nullptr;
    list_asked_ = 0;
    // The row names the volume as the one that cut the job, or as one of
    // those it misses now (a target that hangs before the run goes on).
    for (const auto& row : member(listed, "ok")) {
      if (!flag(row, "yanit_vermiyor")) continue;
      const auto missing = member(row, "eksik");
      const bool names_it = member(row, "kopan") == name_of(hung) ||
                            (missing.is_array() && std::find(missing.begin(), missing.end(),
                                                             name_of(hung)) != missing.end());
      return {{"ok", {{"kopan_birim", names_it ? nlohmann::json(name_of(hung)) : row["kopan"]}}}};
    }
    return nullptr;
  }

  nlohmann::json wait_answer(const Road& road, DriverSession& driver, SweepClock::time_point until,
                             RunResult& out) {
    for (;;) {
      auto a = answer_now(road, driver);
      if (!a.is_null() || SweepClock::now() >= until) return a;
      probe(driver, out, [&] { return !answer_now(road, driver).is_null(); });
    }
  }

  // The first held request from `from` on: a resume's cut holds one of its
  // own before the run's hang is armed.
  static SweepClock::time_point first_held(const HangFs& volume, SweepClock::time_point from) {
    for (const auto& r : volume.log())
      if (r.held && r.at >= from) return r.at;
    return SweepClock::now();
  }

  // No stop: the job answers within the stall limit plus 3 s, done or
  // half-done naming the hung volume; after release a half-done job goes on
  // by itself and the copies are whole.
  void check_half_done(const Road& road, Vol hung, const nlohmann::json& answer,
                       SweepClock::time_point answered, SweepClock::time_point hang_at,
                       SweepClock::time_point limit, RunResult& out) {
    DriverSession& driver = world_.driver();
    if (answer.is_null()) {
      out.faults.push_back("no answer " + std::to_string(sweep_ms(answered - hang_at)) +
                           " ms after the hang (limit " +
                           std::to_string(sweep_ms(limit - hang_at)) + " ms)");
      return;
    }
    if (answered > limit)
      out.faults.push_back("answered " + std::to_string(sweep_ms(answered - hang_at)) +
                           " ms after the hang (limit " +
                           std::to_string(sweep_ms(limit - hang_at)) + " ms)");
    if (!answer.contains("ok")) {
      // A command that is no job may answer that its volume does not answer.
      if (road.is_job) out.faults.push_back("answered with an error: " + answer.dump());
      return;
    }
    if (!road.is_job) return;
    const nlohmann::json& r = answer["ok"];
    const bool half_done = named(r, "kopan_birim");
    nlohmann::json resumed;
    if (half_done && r["kopan_birim"] != name_of(hung))
      out.faults.push_back("half-done naming " + r["kopan_birim"].dump() + ", not " +
                           name_of(hung));
    if (flag(r, "durduruldu") && !half_done)
      out.faults.push_back("answered as stopped with no stop: " + r.dump());
    for (auto& [v, volume] : volumes()) volume->release();
    if (half_done && !road.end_event.empty()) {
      // A new end, beyond those of the runs before (a resume's own).
      const std::size_t before = driver.events(road.end_event).size();
      const bool ended = eventually(std::chrono::minutes(2),
                                    [&] { return driver.events(road.end_event).size() > before; });
      // The copies are the resumed run's: an offload cut before its first
      // copy names its folder only then.
      if (ended && road.end_event == "aktarim-surdu-bitti")
        resumed = member(driver.events(road.end_event)[before], "sonuc");
      if (!ended) {
        out.faults.push_back(
            "half-done, and it did not go on within 2 min of the release; waiting: " +
            ask(driver, kStop + 2, "yarim_aktarimlar").dump());
        return;
      }
    }
    // A hung backup the job went on without (yedek_koptu, which the answer
    // tells by the backup's files booked failed) is lost: the rest went to
    // the primary alone. So is one whose hash list the job's end gave up.
    const nlohmann::json& done = resumed.is_object() ? resumed : r;
    const auto backup_failed = member(done, "yedek_basarisiz");
    const bool backup_lost =
        hung == Vol::yedek && ((backup_failed.is_number() && backup_failed.get<double>() > 0) ||
                               named(done, "yedek_mhl_hatasi"));
    const auto lost = backup_lost ? std::optional(Vol::yedek) : std::nullopt;
    if (road.copies_right)
      if (auto wrong = road.copies_right(world_, done, lost); !wrong.empty())
        out.faults.push_back("after release: " + wrong +
                             (resumed.is_object() ? "(resumed run: " + resumed.dump() + ")" : ""));
  }

  // A stop a second after the hang: answered as stopped within 2 s, the job
  // retired; no write or rename reaches a volume after a second's grace
  // beyond the one request in flight, and after release nothing starts again.
  void check_stopped(const Road& road, Vol hung, const nlohmann::json& answer,
                     SweepClock::time_point answered, std::optional<SweepClock::time_point> stop_at,
                     const nlohmann::json& stop_answer, bool retired, RunResult& out) {
    (void)hung;
    DriverSession& driver = world_.driver();
    if (!stop_at) {
      out.reached = false;
      out.note = "ended before the stop";
      if (answer.is_null())
        out.faults.push_back("no answer, and no " + road.job_kind +
                             " row to stop in the machine state");
      return;
    }
    if (!retired && member(stop_answer, "ok") != "uygulandi")
      out.note = "the stop answered " + stop_answer.dump();
    if (retired) {
      // A retire answers as a command does: within 2 s, with no error.
      if (!answer.contains("ok"))
        out.faults.push_back("the retire of the waiting job answered " + answer.dump());
      else if (answered - *stop_at > std::chrono::seconds(2))
        out.faults.push_back("retired " + std::to_string(sweep_ms(answered - *stop_at)) +
                             " ms after the stop (limit 2000 ms)");
    } else if (answer.is_null()) {
      out.faults.push_back("no answer " + std::to_string(sweep_ms(answered - *stop_at)) +
                           " ms after the stop");
    } else {
      if (answered - *stop_at > std::chrono::seconds(2))
        out.faults.push_back("stopped " + std::to_string(sweep_ms(answered - *stop_at)) +
                             " ms after the stop (limit 2000 ms)");
      const nlohmann::json r = member(answer, "ok");
      // An import says it was called off ("iptal"), the transfers that
      // they were stopped.
      if (!flag(r, "durduruldu") && !flag(r, "iptal"))
        out.faults.push_back("not answered as stopped: " + answer.dump());
      if (named(r, "kopan_birim"))
        out.faults.push_back("stopped and half-done at once: " + r.dump());
    }
    const auto waiting = ask(driver, kStop + 1, "yarim_aktarimlar");
    if (waiting.is_null())
      out.faults.push_back("yarim_aktarimlar unanswered within 5 s");
    else if (member(waiting, "ok") != nlohmann::json::array())
      out.faults.push_back("the stopped job is still listed: " + waiting.dump());
    const std::size_t ends = road.end_event.empty() ? 0 : driver.events(road.end_event).size();
    const std::size_t starts = driver.events("aktarim-surdu").size();
    for (auto& [v, volume] : volumes()) volume->release();
    // For a resume, longer than two of its rounds.
    std::this_thread::sleep_for(std::chrono::seconds(road.cut_by ? 8 : 6));
    if ((!road.end_event.empty() && driver.events(road.end_event).size() != ends) ||
        driver.events("aktarim-surdu").size() != starts)
      out.faults.push_back("the stopped job started again after release");
    const auto grace = *stop_at + std::chrono::seconds(1);
    for (auto& [v, volume] : volumes()) {
      std::vector<std::string> late;
      for (const auto& r : volume->log())
        if (r.counted && r.at > grace && places_data(r.kind)) late.push_back(r.kind + " " + r.name);
      if (late.size() > 1)
        out.faults.push_back(std::string(name_of(v)) + " got " + std::to_string(late.size()) +
                             " writes or renames after the grace, first " + late[0] + ", then " +
                             late[1]);
    }
  }

  std::map<Vol, HangFs*> volumes() {
    std::map<Vol, HangFs*> all;
    for (Vol v : all_volumes()) all[v] = &world_.volume(v);
    return all;
  }

  // The driver's log of a failed run is kept beside the sweep's folders.
  void finish(RunResult& out) {
    // Let go first: a killed driver whose thread waits on a held request
    // would never end.
    for (auto& [v, volume] : volumes()) volume->release();
    if (world_.driver().started()) world_.driver().kill_now();
    if (!out.faults.empty()) {
      static int failed_runs = 0;  // one count for every road's runner
      const auto kept = world_.failures() / ("run-" + std::to_string(++failed_runs) + ".log");
      std::filesystem::create_directories(kept.parent_path());
      std::error_code ec;
      std::filesystem::copy_file(world_.home() / "state" / "Corvak" / "corvak.log", kept,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (!ec) out.note += (out.note.empty() ? "" : "; ") + ("log " + kept.string());
      // And each volume's requests, beside it: what was asked, when, by whom.
      for (auto& [v, volume] : volumes()) {
        std::error_code copy_ec;
        std::filesystem::copy_file(
            volume->log_file(),
            kept.parent_path() / (kept.stem().string() + "." + name_of(v) + ".requests"),
            std::filesystem::copy_options::overwrite_existing, copy_ec);
      }
      // The whole home too, when asked for (CORVAK_SWEEP_KEEP_HOMES=1).
      if (const char* homes = std::getenv("CORVAK_SWEEP_KEEP_HOMES"); homes && *homes == '1')
        std::filesystem::copy(world_.home(), kept.parent_path() / kept.stem(),
                              std::filesystem::copy_options::recursive, ec);
    }
    world_.end();
  }

  SweepWorld& world_;
  std::filesystem::path clips_;
  std::map<Road::Clips, std::filesystem::path> homes_;
  int next_probe_ = 1000;
  std::optional<SweepClock::time_point> armed_;  // when a resume's hang was armed
  std::size_t ends_seen_ = 0;                    // resume ends before the run's own
  std::size_t starts_seen_ = 0;                  // resumed runs started before the run's own
  std::optional<nlohmann::json> cut_row_;        // the cut run's row in the machine state
  int list_asked_ = 0;                           // the half-done list's request in flight
  bool probe_failed_ = false;
};

// Every site of every volume (CORVAK_SWEEP_SITES=all, the full script), or
// a subset rotating by the day (CORVAK_SWEEP_DAY overrides the day).
inline bool sweep_takes_all() {
  const char* mode = std::getenv("CORVAK_SWEEP_SITES");
  return mode && std::string(mode) == "all";
}
inline std::size_t sweep_day() {
  if (const char* d = std::getenv("CORVAK_SWEEP_DAY"); d && *d) return std::stoul(d);
  return static_cast<std::size_t>(std::time(nullptr) / 86400);
}

// Which of a road's volumes a run of the sweep hangs: those named in
// CORVAK_SWEEP_VOLUMES (KART,NAS,YEDEK), all of them, or the day's one in turn.
inline std::vector<Vol> chosen_volumes(const std::vector<Vol>& hung, std::size_t salt) {
  if (const char* only = std::getenv("CORVAK_SWEEP_VOLUMES"); only && *only) {
    const std::string list = std::string(",") + only + ",";
    std::vector<Vol> named;
    for (Vol v : hung)
      if (list.find(std::string(",") + name_of(v) + ",") != std::string::npos) named.push_back(v);
    return named;
  }
  if (sweep_takes_all() || std::getenv("CORVAK_SWEEP_SITE") || hung.empty()) return hung;
  return {hung[(sweep_day() + salt) % hung.size()]};
}

// Which sites of a road's volume a run takes: every one, or
// CORVAK_SWEEP_PER_ROAD of them (1) in turn by the day.
inline std::vector<Site> chosen_sites(const std::vector<Site>& sites, std::size_t salt) {
  // One site (a part of its text) alone, to look into a fault.
  if (const char* one = std::getenv("CORVAK_SWEEP_SITE"); one && *one) {
    std::vector<Site> found;
    for (const auto& site : sites)
      if (site.text().find(one) != std::string::npos) found.push_back(site);
    return found;
  }
  if (sweep_takes_all() || sites.empty()) return sites;
  std::size_t per = 1;
  if (const char* n = std::getenv("CORVAK_SWEEP_PER_ROAD"); n && *n) per = std::stoul(n);
  const std::size_t day = sweep_day();
  std::vector<Site> chosen;
  for (std::size_t i = 0; i < std::min(per, sites.size()); ++i)
    chosen.push_back(sites[(day * per + salt + i) % sites.size()]);
  return chosen;
}

}  // namespace corvak::testing

// Every road that calls a card, a share, a target or a backup, with each of
// its volumes hung at the first request of each call site a healthy run
// shows (a request kind × the file's role × the asking thread). Each run
// must end: the job answers within the stall limit plus 3 s, done or
// half-done naming the hung volume, a Sync command answering within 1 s all
// the while, and once the volume answers a half-done job goes on by itself
// and every clip at its targets is its source's, once in the hash lists. A
// second run per site stops the job a second after the hang: stopped within
// 2 s, retired, no write or rename on a volume after the grace beyond the
// one request in flight, nothing starting again once released.
//
// CORVAK_SWEEP_SITES=all takes every site of every volume
// (scripts/volume-hang-sweep.sh); otherwise one volume of each road and
// CORVAK_SWEEP_PER_ROAD sites of it (1), rotating by the day
// (CORVAK_SWEEP_DAY), are taken and printed ("SWEEP-TAKES"), which keeps the
// sweep within a few minutes. CORVAK_SWEEP_ROADS (names, comma-separated)
// narrows the roads, CORVAK_SWEEP_VOLUMES (KART, NAS, YEDEK) the volumes
// hung, CORVAK_SWEEP_SITE (a part of a site's text) takes that site alone,
// and CORVAK_SWEEP_KEEP names a folder for the logs of failed runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/export_args.h"
#include "support/lavfi.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "sweep/sweep_run.h"
#include "sweep/sweep_steps.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HangFs;
using testing::name_of;
using testing::Road;
using testing::RunResult;
using testing::Site;
using testing::SweepRunner;
using testing::SweepWorld;
using testing::Vol;

constexpr int kClips = 3;

// Made once for the whole sweep: the card's clips, and three homes whose
// catalogues hold them imported in place, from the card, from the NAS and
// from the cloning volume.
class SweepFixture {
 public:
  static SweepFixture& get() {
    static SweepFixture* fixture = made_ = new SweepFixture;
    return *fixture;
  }
  // The cloning volume is a kernel mount, which the test program's end
  // (without the statics' destructors) would leave behind: it goes after the
  // last road.
  static void end() {
    if (made_) made_->world_.end_cloning();
  }
  const std::string& why_not() const { return why_; }
  // Why the link roads cannot go: no cloning volume (empty: they can).
  const std::string& why_no_cloning() const { return cloning_why_; }
  SweepWorld& world() { return world_; }
  fs::path card() const { return base_.path() / "template" / "card"; }
  fs::path home() const { return base_.path() / "template" / "home"; }
  fs::path nas_home() const { return base_.path() / "template" / "nas-home"; }
  fs::path cloning_home() const { return base_.path() / "template" / "cloning-home"; }
  // The card's clips by file name.
  const std::vector<fs::path>& clips() const { return clips_; }

 private:
  SweepFixture() : world_(base_.path() / "run") {
    if (::geteuid() != 0) {
      why_ = "the volumes are FUSE mounts: needs root";
      return;
    }
    if (!fs::exists(HangFs::program())) {
      why_ = "corvak-test-hangfs is not built";
      return;
    }
    if (!fs::exists(fs::path(CORVAK_BINARY_DIR) / "bin" / "corvak-driver")) {
      why_ = "corvak-driver is not built";
      return;
    }
    const fs::path folder = card() / "DCIM" / "100CARD";
    fs::create_directories(folder);
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = folder / ("C10" + std::to_string(i) + ".MP4");
      if (!testing::make_padded_clip(clip, i, 2u << 20)) {
        why_ = "ffmpeg could not make the clips";
        return;
      }
      clips_.push_back(clip);
    }
    import_into(home(), Vol::card);
    if (why_.empty()) import_into(nas_home(), Vol::nas);
    // Without a btrfs image only the link roads go.
    if (why_.empty()) {
      import_into(cloning_home(), std::nullopt);
      std::swap(why_, cloning_why_);
    }
  }

  // A home whose catalogue holds the clips imported in place from `on`
  // (none: the cloning volume).
  void import_into(const fs::path& kept, std::optional<Vol> on) {
    std::string why;
    std::map<Vol, fs::path> shares;
    if (on && on != Vol::card) shares[*on] = card();
    if (!world_.make(on == Vol::card ? card() : fs::path(), {}, shares, why, false,
                     on ? fs::path() : card())) {
      why_ = why;
      return;
    }
    auto& driver = world_.start_driver(testing::kSweepStall);
    const fs::path root = on ? world_.at(*on) : world_.cloning();
    const json imported = driver.import_folder(1, root / "DCIM", std::chrono::minutes(5));
    if (!imported.contains("ok") || world_.clip_ids().size() != kClips) {
      why_ = "the clips could not be imported from " + root.string() + ": " + imported.dump();
      world_.end();
      return;
    }
    driver.close();
    world_.end();
    fs::create_directories(kept);
    fs::copy(world_.home(), kept, fs::copy_options::recursive);
  }

  static inline SweepFixture* made_ = nullptr;
  testing::TempDir base_;
  SweepWorld world_;
  std::vector<fs::path> clips_;
  std::string why_, cloning_why_;
};

// Every clip once in `folder` (seen behind its volume), byte for byte its
// source, and once in the folder's hash lists.
std::string clips_delivered(const fs::path& folder) {
  const auto files = testing::final_files(folder);
  std::string lists;
  for (const auto& generation : testing::manifests(folder)) lists += testing::read_file(generation);
  std::ostringstream wrong;
  if (files.size() != kClips) wrong << folder << " holds " << files.size() << " files; ";
  for (const auto& clip : SweepFixture::get().clips()) {
    const std::string name = clip.filename().string();
    if (!files.contains(name)) {
      wrong << name << " missing in " << folder << "; ";
      continue;
    }
    if (testing::read_file(files.at(name)) != testing::read_file(clip))
      wrong << name << " differs from its source; ";
    if (const auto n = testing::count_of(lists, ">" + name + "<"); n != 1)
      wrong << name << " " << n << " times in the hash lists; ";
  }
  return wrong.str();
}

// A backup the job lost on the way (yedek_koptu, or its hash list given up
// at the end) holds only whole copies:
// every file under its final name is a clip byte for byte its source, in
// the folder's hash lists once at most.
std::string backup_left_whole(const fs::path& folder) {
  std::string lists;
  for (const auto& generation : testing::manifests(folder)) lists += testing::read_file(generation);
  std::map<std::string, fs::path> sources;
  for (const auto& clip : SweepFixture::get().clips()) sources[clip.filename().string()] = clip;
  std::ostringstream wrong;
  for (const auto& [name, file] : testing::final_files(folder)) {
    if (!sources.contains(name))
      wrong << "the lost backup holds " << name << ", no clip; ";
    else if (testing::read_file(file) != testing::read_file(sources.at(name)))
      wrong << "the lost backup holds a partial or wrong " << name << " under its final name; ";
  }
  for (const auto& [name, clip] : sources)
    if (const auto n = testing::count_of(lists, ">" + name + "<"); n > 1)
      wrong << name << " " << n << " times in the lost backup's hash lists; ";
  return wrong.str();
}

// A backup is the copy's alone: a move or a link is given one and leaves it
// as it was, empty.
std::string backup_untouched(SweepWorld& w) {
  std::error_code ec;
  if (fs::directory_iterator(w.behind(Vol::yedek), ec) == fs::directory_iterator()) return {};
  return "the backup of a move or a link was written to; ";
}

// The card's tree once at the offload's copy, byte for byte, and in the
// hash lists once.
std::string tree_copied(SweepWorld& world, const json& result) {
  if (!result.contains("hedefler") || result["hedefler"].size() != 1)
    return "the offload names no copy: " + result.dump();
  const fs::path sub = world.behind(fs::path(result["hedefler"][0].get<std::string>()));
  const auto copies = testing::final_files(sub);
  const fs::path tree = SweepFixture::get().card();
  std::ostringstream wrong;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string rel = entry.path().lexically_relative(tree).generic_string();
    if (!copies.contains(rel))
      wrong << rel << " missing; ";
    else if (testing::read_file(copies.at(rel)) != testing::read_file(entry.path()))
      wrong << rel << " differs from its source; ";
  }
  if (copies.size() != files)
    wrong << copies.size() << " files at the copy, " << files << " on the card; ";
  std::size_t listed = 0;
  for (const auto& m : testing::manifests(sub))
    listed += testing::count_of(testing::read_file(m), "<hash>");
  if (listed != files) wrong << listed << " hashes listed for " << files << " files; ";
  return wrong.str();
}

json offload_request(SweepWorld& w) {
  return {{"cmd", "offload_apply"},
          {"args",
           {{"kokler", json::array({json{{"path", w.at(Vol::card).string()}}})},
            {"hedef", (w.at(Vol::nas) / "Yedek").string()}}}};
}

// An export of the catalogued clips to the NAS, with the backup to YEDEK or
// without; from the card, or from the NAS itself (within one volume). A move
// is given the backup too, and leaves it untouched: its road hangs the
// backup alone, at whatever it asks of it (the card's and the NAS's sites
// are the move's own road's).
Road export_road(const std::string& name, const std::string& mode, bool backup,
                 Vol from = Vol::card) {
  Road road;
  road.name = name;
  const bool backup_written = backup && mode == "copy";
  if (backup_written || !backup) {
    road.hung = {from};
    if (from != Vol::nas) road.hung.push_back(Vol::nas);
  }
  if (backup) road.hung.push_back(Vol::yedek);
  road.clips = from == Vol::card ? Road::Clips::catalogued_on_card : Road::Clips::catalogued_on_nas;
  road.request = [mode, backup](SweepWorld& w) {
    const json dest2 = backup ? json((w.at(Vol::yedek) / "teslim").string()) : json(nullptr);
    return json{{"cmd", "export_apply"},
                {"args", testing::export_apply_args(w.clip_ids(), w.at(Vol::nas) / "teslim",
                                                    testing::export_rules(mode), dest2)}};
  };
  road.job_kind = "disa_aktarma";
  // The resume's own end: an export's end event also comes with the answer
  // of the run it cut, and may come just after it.
  road.end_event = "aktarim-surdu-bitti";
  road.copies_right = [backup, backup_written](SweepWorld& w, const json&,
                                               std::optional<Vol> lost) {
    std::string wrong = clips_delivered(w.behind(Vol::nas) / "teslim" / "Teslim");
    const fs::path on_backup = w.behind(Vol::yedek) / "teslim" / "Teslim";
    if (backup && !backup_written)
      wrong += backup_untouched(w);
    else if (backup && lost == Vol::yedek)
      wrong += backup_left_whole(on_backup);
    else if (backup)
      wrong += clips_delivered(on_backup);
    return wrong;
  };
  return road;
}

// A link export clones the clips beside them, on the cloning volume, which
// never hangs: the road's one hang is the backup's, given and left
// untouched as a move leaves it.
Road link_road(const std::string& name, bool backup) {
  Road road;
  road.name = name;
  if (backup) road.hung = {Vol::yedek};
  road.clips = Road::Clips::catalogued_on_cloning;
  road.request = [backup](SweepWorld& w) {
    const json dest2 = backup ? json((w.at(Vol::yedek) / "teslim").string()) : json(nullptr);
    return json{{"cmd", "export_apply"},
                {"args", testing::export_apply_args(w.clip_ids(), w.cloning() / "teslim",
                                                    testing::export_rules("link"), dest2)}};
  };
  road.job_kind = "disa_aktarma";
  road.end_event = "aktarim-surdu-bitti";
  road.copies_right = [backup](SweepWorld& w, const json&, std::optional<Vol>) {
    std::string wrong = clips_delivered(w.cloning() / "teslim" / "Teslim");
    if (backup) wrong += backup_untouched(w);
    return wrong;
  };
  return road;
}

// A command whose arguments hold a path on a volume: it only has to answer
// within the stall limit plus 3 s (done, or an error), the window's commands
// answering all the while.
Road command_road(const std::string& command, Vol on, std::function<json(SweepWorld&)> args,
                  Road::Clips clips = Road::Clips::catalogued_on_card,
                  const std::string& prefix = "cmd_") {
  Road road;
  road.name = prefix + command;
  road.hung = {on};
  road.clips = clips;
  road.request = [command, args = std::move(args)](SweepWorld& w) {
    return json{{"cmd", command}, {"args", args(w)}};
  };
  road.is_job = false;
  return road;
}

fs::path clip_on(SweepWorld& w, Vol v, int i = 0) {
  return w.at(v) / "DCIM" / "100CARD" / ("C10" + std::to_string(i) + ".MP4");
}

std::vector<Road> roads() {
  std::vector<Road> all;
  {
    Road r;
    r.name = "offload_one_target";
    r.hung = {Vol::card, Vol::nas};
    r.request = offload_request;
    r.job_kind = "diske_alma";
    r.end_event = "aktarim-surdu-bitti";
    r.copies_right = [](SweepWorld& w, const json& result, std::optional<Vol>) {
      return tree_copied(w, result);
    };
    all.push_back(r);
  }
  {
    Road r;
    r.name = "import_in_place";
    r.hung = {Vol::card};
    r.request = [](SweepWorld& w) {
      return json{
          {"cmd", "import_batch"},
          {"args",
           {{"kokler", json::array({json{{"path", (w.at(Vol::card) / "DCIM").string()}}})}}}};
    };
    r.job_kind = "ice_aktarma";
    all.push_back(r);
  }
  // The copy to two targets is the export with a backup: the offload takes
  // one target folder.
  for (const std::string mode : {"copy", "move"}) {
    all.push_back(export_road("export_" + mode, mode, false));
    all.push_back(export_road("export_" + mode + "_backup", mode, true));
  }
  all.push_back(link_road("export_link", false));
  all.push_back(link_road("export_link_backup", true));
  all.push_back(export_road("export_copy_within_one_volume", "copy", false, Vol::nas));
  // The resumes: cut by the card, then hung again while they go on.
  {
    Road r = all.front();
    r.name = "offload_resume";
    r.cut_by = Vol::card;
    all.push_back(r);
    Road e = export_road("export_resume", "copy", false);
    e.cut_by = Vol::card;
    all.push_back(e);
  }
  // The import screen's looks and the volume lists.
  all.push_back(command_road(
      "browse_path", Vol::card,
      [](SweepWorld& w) {
        return json{{"path", (w.at(Vol::card) / "DCIM").string()}};
      },
      Road::Clips::catalogued_on_card, "looks_"));
  for (const std::string list : {"mounted_volumes", "volume_status"}) {
    Road r = command_road(
        list, Vol::card, [](SweepWorld&) { return json::object(); }, Road::Clips::on_card,
        "lists_");
    r.card_in_media = true;
    all.push_back(r);
  }
  // The incoming-media watch of a folder on a share.
  all.push_back(command_road(
      "incoming_media_add", Vol::nas,
      [](SweepWorld& w) {
        return json{{"path", (w.at(Vol::nas) / "DCIM").string()}};
      },
      Road::Clips::catalogued_on_nas, "watch_"));
  // The commands of the command table whose arguments hold a path.
  const auto card_dcim = [](SweepWorld& w) { return (w.at(Vol::card) / "DCIM").string(); };
  const auto card_clip = [](SweepWorld& w) { return clip_on(w, Vol::card).string(); };
  const auto nas_folder = [](SweepWorld& w) { return (w.at(Vol::nas) / "Yedekler").string(); };
  const auto ids = [](SweepWorld& w) { return w.clip_ids(); };
  const std::vector<std::pair<std::string, std::pair<Vol, std::function<json(SweepWorld&)>>>>
      commands = {
          {"aktarim_kaynak_kontrol",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{
                  {"secim",
                   {{"tur", "offload"}, {"kokler", json::array({json{{"path", card_dcim(w)}}})}}}};
            }}},
          {"folder_cameras",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"paths", json::array({card_dcim(w)})}};
            }}},
          {"iceaktar_kapak",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_clip(w)}};
            }}},
          {"hover_kare",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_clip(w)}, {"ms", 500}, {"sureSn", 2}, {"oran", 0.5}};
            }}},
          // The player's copy of a catalogued clip on the card, by its id.
          {"ensure_proxy",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"id", ids(w).at(0)}};
            }}},
          // The viewer's strip, sound trace and frames of a catalogued clip on the card.
          {"ensure_filmstrip",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"id", ids(w).at(0)}, {"yol", card_clip(w)}};
            }}},
          {"ses_izi_iste",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"id", ids(w).at(0)}};
            }}},
          {"kare_zamanlari",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"id", ids(w).at(0)}, {"ms", 500}};
            }}},
          {"kare_kaydet",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"id", ids(w).at(0)},
                          {"ms", 500},
                          {"hedefYol", (w.at(Vol::nas) / "kare.png").string()}};
            }}},
          // The library's looks at whether its clips' files are there.
          {"missing_count", {Vol::card, [](SweepWorld&) { return json::object(); }}},
          // The commands that read or act on catalogued clips by their ids.
          {"kopyalari_ele",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"kalan", ids(w).at(0)}, {"gidenler", {ids(w).at(1), ids(w).at(2)}}};
            }}},
          {"remaining_files", {Vol::card, [](SweepWorld&) { return json::object(); }}},
          // The search in a clip, with the analyses switched on first.
          {"klipte_ara",
           {Vol::card,
            [=](SweepWorld& w) {
              testing::step_first(w, "set_sense_enabled", {{"on", true}});
              return json{{"id", ids(w).at(0)}, {"sorgu", "a"}};
            }}},
          // The clean-up of rejected clips, the clips rejected first.
          {"cleanup_preview",
           {Vol::card, [](SweepWorld& w) { return testing::after_rejecting(w, json::object()); }}},
          {"rejects_trash_state",
           {Vol::card, [](SweepWorld& w) { return testing::after_rejecting(w, json::object()); }}},
          {"cleanup_candidate_ids",
           {Vol::card,
            [](SweepWorld& w) {
              return testing::after_rejecting(w, {{"scopes", {"reject"}}});
            }}},
          {"rejects_move_to_trash",
           {Vol::card,
            [](SweepWorld& w) {
              return testing::after_rejecting(w, {{"scopes", {"reject"}}});
            }}},
          // The covers made again, the covers cleared first.
          {"repair_thumbnails",
           {Vol::card,
            [](SweepWorld& w) {
              testing::step_first(w, "cache_clear", {{"boxes", {"thumbs"}}});
              return json::object();
            }}},
          {"dosya_hali",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"ids", ids(w)}};
            }}},
          {"incoming_media_probe",
           {Vol::nas,
            [](SweepWorld& w) {
              return json{{"path", (w.at(Vol::nas) / "DCIM").string()}};
            }}},
          {"incoming_media_remove",
           {Vol::nas,
            [](SweepWorld& w) {
              return json{{"path", (w.at(Vol::nas) / "DCIM").string()}};
            }}},
          {"incoming_media_acknowledge",
           {Vol::nas,
            [](SweepWorld& w) {
              return json{{"paths", json::array({(w.at(Vol::nas) / "DCIM").string()})}};
            }}},
          {"inspect_backup",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"path", card_clip(w)}};
            }}},
          {"restore_backup",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"path", card_clip(w)}};
            }}},
          {"backup_catalog",
           {Vol::nas,
            [=](SweepWorld& w) {
              return json{{"dest", nas_folder(w)}};
            }}},
          {"leftover_trash",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"paths", json::array({card_clip(w)})}};
            }}},
          {"eject_volume",
           {Vol::card,
            [](SweepWorld& w) {
              return json{{"path", w.at(Vol::card).string()}};
            }}},
          {"export_preflight",
           {Vol::nas,
            [=](SweepWorld& w) {
              return testing::export_apply_args(ids(w), w.at(Vol::nas) / "teslim");
            }}},
          {"export_preview",
           {Vol::nas,
            [=](SweepWorld& w) {
              return testing::export_apply_args(ids(w), w.at(Vol::nas) / "teslim");
            }}},
          {"hizli_kopya",
           {Vol::nas,
            [=](SweepWorld& w) {
              return json{{"kaynaklar", json::array({card_clip(w)})},
                          {"hedef", w.at(Vol::nas).string()}};
            }}},
          {"link_hazirla",
           {Vol::nas,
            [=](SweepWorld& w) {
              return json{{"ids", ids(w)},
                          {"hedef", w.at(Vol::nas).string()},
                          {"proje", "P"},
                          {"bicim", "fcpxml"},
                          {"sozluk", {{"secmeler", "Selects"}, {"tumu", "All"}}}};
            }}},
          {"telefon_hedefte",
           {Vol::nas,
            [=](SweepWorld& w) {
              return json{{"kokler", json::array({json{{"path", card_dcim(w)}}})},
                          {"hedef", nas_folder(w)}};
            }}},
          {"relink",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"ids", ids(w)}, {"folder", card_dcim(w)}};
            }}},
          {"reveal_in_folder",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"path", card_clip(w)}};
            }}},
          {"dosyalari_panoya_kopyala",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"paths", json::array({card_clip(w)})}};
            }}},
          {"lut_ice_al",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"kaynak", card_dcim(w) + "/look.cube"}};
            }}},
          {"lut_sec",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_dcim(w) + "/look.cube"}};
            }}},
          {"mhl_dogrula",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_dcim(w)}};
            }}},
          {"mhl_onar",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_dcim(w)}, {"dosyalar", json::array()}};
            }}},
          {"kopya_kare_hizi",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_clip(w)}};
            }}},
          {"yerel_ac",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yol", card_clip(w)}, {"x", 0}, {"y", 0}, {"w", 640}, {"h", 360}};
            }}},
          // Reads the catalogued clips on the card, writes beside the NAS's root.
          {"recall_ani_cop",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"ids", ids(w)},
                          {"kok", w.at(Vol::nas).string()},
                          {"klasor", "Anilar"},
                          {"kalite", "540"}};
            }}},
          // The clean-up dialog's walks of the folders left behind.
          {"leftover_scan",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"source", card_dcim(w)}, {"exported", json::array({card_clip(w)})}};
            }}},
          {"leftover_emptied",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"dirs", json::array({card_dcim(w) + "/100CARD"})}};
            }}},
          {"hizli_kopya_olc",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"kaynaklar", json::array({card_clip(w)})}};
            }}},
          // The offload with the import from its target after it answers when
          // both have ended: the target hangs, where the import reads (the
          // card's sites are the offload's own road's).
          {"offload_ve_aktar",
           {Vol::nas,
            [](SweepWorld& w) {
              return json{{"kokler", json::array({json{{"path", w.at(Vol::card).string()}}})},
                          {"hedef", (w.at(Vol::nas) / "Yedek").string()}};
            }}},
          {"yerel_hazirla",
           {Vol::card,
            [=](SweepWorld& w) {
              return json{{"yollar", json::array({card_clip(w)})}};
            }}},
          {"backup_name",
           {Vol::nas,
            [=](SweepWorld& w) {
              return json{{"dir", nas_folder(w)}};
            }}},
      };
  for (const auto& [command, how] : commands) {
    all.push_back(command_road(command, how.first, how.second));
    // Only a card under the media folder is one the user can eject.
    if (command == "eject_volume") all.back().card_in_media = true;
  }
  return all;
}

std::vector<std::string> road_names() {
  std::vector<std::string> names;
  for (const auto& r : roads()) names.push_back(r.name);
  return names;
}

// Roads whose sweep still finds a fault, with what it finds: skipped in the
// default run so that it keeps guarding the others, and run whenever they are
// named in CORVAK_SWEEP_ROADS or every site is swept (the script).
const std::map<std::string, std::string>& open_faults() {
  static const std::map<std::string, std::string> open = {};
  return open;
}

class VolumeHangSweep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the volumes are FUSE mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    if (const char* only = std::getenv("CORVAK_SWEEP_ROADS"); only && *only) {
      const std::string list = std::string(",") + only + ",";
      if (list.find("," + GetParam() + ",") == std::string::npos)
        GTEST_SKIP() << "not among CORVAK_SWEEP_ROADS";
    }
    if (const auto open = open_faults().find(GetParam()); open != open_faults().end() &&
                                                          !testing::sweep_takes_all() &&
                                                          !std::getenv("CORVAK_SWEEP_ROADS"))
      GTEST_SKIP() << "still open: " << open->second;
    if (!testing::sweep_takes_all() && !std::getenv("CORVAK_SWEEP_ROADS") && !todays_command())
      GTEST_SKIP() << "another day's command (CORVAK_SWEEP_SITES=all takes every one)";
    if (!SweepFixture::get().why_not().empty()) GTEST_SKIP() << SweepFixture::get().why_not();
    for (const auto& road : roads())
      if (road.name == GetParam() && road.clips == Road::Clips::catalogued_on_cloning &&
          !SweepFixture::get().why_no_cloning().empty())
        GTEST_SKIP() << SweepFixture::get().why_no_cloning();
  }

  // The commands with a path take turns by the day, kCommandsADay of them.
  bool todays_command() const {
    static constexpr std::size_t kCommandsADay = 2;
    if (!GetParam().starts_with("cmd_")) return true;
    std::vector<std::string> commands;
    for (const auto& name : road_names())
      if (name.starts_with("cmd_")) commands.push_back(name);
    const auto at = std::find(commands.begin(), commands.end(), GetParam()) - commands.begin();
    const std::size_t first = testing::sweep_day() * kCommandsADay % commands.size();
    return (static_cast<std::size_t>(at) + commands.size() - first) % commands.size() <
           kCommandsADay;
  }
};

// One line per run for the script's figures: road, volume, site, way, verdict.
void report(const std::string& road, const std::string& volume, const std::string& site,
            const std::string& way, const RunResult& r) {
  std::string verdict = r.faults.empty() ? (r.reached ? "pass" : "not-reached") : "FAIL";
  std::string why;
  for (const auto& f : r.faults) why += (why.empty() ? "" : " | ") + f;
  if (!r.note.empty()) why += (why.empty() ? "" : " | ") + r.note;
  std::printf("SWEEP\t%s\t%s\t%s\t%s\t%s\t%s\n", road.c_str(), volume.c_str(), site.c_str(),
              way.c_str(), verdict.c_str(), why.c_str());
  std::fflush(stdout);
  if (!r.faults.empty())
    ADD_FAILURE() << road << ", " << volume << " hung at " << site << ", " << way << ": " << why;
}

TEST_P(VolumeHangSweep, EveryCallSiteOfTheRoadEndsWhenItsVolumeHangs) {
  Road road;
  for (const auto& r : roads())
    if (r.name == GetParam()) road = r;
  SweepFixture& fixture = SweepFixture::get();
  SweepRunner runner(fixture.world(), fixture.card(),
                     {{Road::Clips::catalogued_on_card, fixture.home()},
                      {Road::Clips::catalogued_on_nas, fixture.nas_home()},
                      {Road::Clips::catalogued_on_cloning, fixture.cloning_home()}});

  std::map<Vol, std::vector<Site>> sites;
  // A run whose own checks throw is one failed run, not the end of the road.
  const auto guarded = [&](const std::function<RunResult()>& run) {
    try {
      return run();
    } catch (const std::exception& e) {
      fixture.world().end();
      RunResult r;
      r.faults.push_back(std::string("the sweep's own check threw: ") + e.what());
      return r;
    }
  };
  const RunResult healthy = guarded([&] { return runner.healthy(road, sites); });
  report(road.name, "-", "-", "healthy", healthy);
  if (!healthy.faults.empty()) return;
  std::size_t salt = 0;
  for (const auto& r : road.name) salt += static_cast<unsigned char>(r);
  for (Vol v : road.hung)
    std::printf("SWEEP-SITES\t%s\t%s\t%zu\n", road.name.c_str(), name_of(v), sites[v].size());
  for (Vol v : testing::chosen_volumes(road.hung, salt)) {
    for (const Site& site : testing::chosen_sites(sites[v], salt++)) {
      std::printf("SWEEP-TAKES\t%s\t%s\t%s\n", road.name.c_str(), name_of(v), site.text().c_str());
      report(road.name, name_of(v), site.text(), "hang",
             guarded([&] { return runner.hung(road, v, site, false); }));
      if (!road.job_kind.empty())
        report(road.name, name_of(v), site.text(), "stop",
               guarded([&] { return runner.hung(road, v, site, true); }));
    }
  }
}

class SweepEnd : public ::testing::Environment {
 public:
  void TearDown() override { SweepFixture::end(); }
};
[[maybe_unused]] const auto* const kSweepEnd = ::testing::AddGlobalTestEnvironment(new SweepEnd);

INSTANTIATE_TEST_SUITE_P(Roads, VolumeHangSweep, ::testing::ValuesIn(road_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace corvak

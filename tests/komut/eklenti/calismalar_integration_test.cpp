// Plugin runs through corvak-driver with a small python3 plugin in the real
// bubblewrap sandbox: batches, scope and kinds in the request, a cancel in
// the middle, output files, proposals against the clips' current values,
// the job row after every ending; then applying, the history and undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../recall/recall_fixture.h"
#include "eklenti_fixture.h"
#include "support/lavfi.h"
#include "support/scanned_catalogue.h"

namespace corvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Does what mode.json in its own folder says, so one installed plugin serves
// every case; the tests rewrite that file between runs.
constexpr const char* kDemo = R"(#!/usr/bin/python3
import json, os, sys, time
req = json.load(sys.stdin)
mode = json.load(open(os.path.join(req["plugin_dir"], "mode.json")))
b = req["batch"]
m = mode.get("mode")
actions = []
if m == "echo":
    for pos, c in enumerate(req["clips"]):
        info = {"index": b["index"], "count": b["count"], "n": len(req["clips"]), "pos": pos, "scope": req["scope"],
                "model": "model_path" in req, "kinds": req.get("proposal_kinds")}
        actions.append({"clip": c["id"], "note": json.dumps(info, sort_keys=True)})
elif m == "hang_second":
    if b["index"] == 1:
        open(os.path.join(req["work_dir"], ".second"), "w").close()
        time.sleep(120)
    for c in req["clips"]:
        actions.append({"clip": c["id"], "tag": "b%d" % b["index"]})
elif m == "files":
    for i in range(mode["count"]):
        with open(os.path.join(req["work_dir"], "out-%02d.txt" % i), "w") as f:
            f.write("x")
    if mode.get("big"):
        with open(os.path.join(req["work_dir"], "big.bin"), "w") as f:
            f.truncate(mode["big"])
    with open(os.path.join(req["work_dir"], ".hidden"), "w") as f:
        f.write("h")
elif m == "fixed":
    actions = mode["actions"]
elif m == "visual":
    for c in req["clips"]:
        seen = {"near": c.get("visual_similarity"), "evidence": c["evidence"]["visual"], "rank": c.get("sharpness")}
        actions.append({"clip": c["id"], "note": json.dumps(seen, sort_keys=True)})
elif m == "fail":
    sys.stderr.write("@progress 1/2\n")
    sys.exit(3)
out = {"actions": actions}
if "message" in mode:
    out["message"] = mode["message"]
if "issues" in mode:
    out["issues"] = mode["issues"]
print(json.dumps(out))
)";

// Fixture with one driver session and one installed plugin, "demo". It declares all three scopes,
// so it may run over the whole archive, over several chosen clips or over one. Tests choose its
// behaviour with mode() before they start a run.
class PluginRuns : public RecallDriver {
 protected:
  // The program needs its execute permission to be started, and a mode file from the beginning,
  // because the script opens mode.json before it does anything else.
  PluginRuns() : RecallDriver("CORVAK_TEST_HOOKS=1") {
    const fs::path dir = eklenti::lay_plugin(
        home.path(), "demo", R"("komut":"run","scopes":["clip","selected","archive"])");
    write_file(dir / "run", kDemo);
    fs::permissions(dir / "run", fs::perms::owner_all);
    mode(R"({"mode":"echo"})");
  }
  fs::path data() const { return driver_data_dir(home.path()); }
  // The program reads this file at each start, and each batch is a start of its own, so a change
  // counts from the next batch on without reinstalling the plugin.
  void mode(const std::string& text) {
    write_file(data() / "plugins" / "demo" / "mode.json", text);
  }
  // Clips 1..n, clip i shot at second i (so the archive lists n first).
  void clips(int n) {
    // Only rows are made: no media file exists at /c/1.mov and the others, so this suits runs that
    // need no picture or sound of a clip.
    sql("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO files (id, path, file_name, size, created_at, mtime) "
        "SELECT i, '/c/' || i || '.mov', i || '.mov', 1, 1, i FROM k");
  }
  // Waits for the answer, so a run that must be cancelled midway has to be sent by hand. Called
  // with {} the arguments are a null json, which becomes an object when the id is set; without
  // "ids" the run covers the archive.
  json run(const json& args) {
    json a = args;
    a["id"] = "demo";
    return session.call(++id, "plugin_run", a);
  }
  // True while the machine state lists a job of type "eklenti". A state without a job list counts
  // as having none.
  bool eklenti_row() {
    const json state = session.call(++id, "makine_durumu");
    for (const auto& job : state["ok"].value("isler", json::array()))
      if (job.value("tur", "") == "eklenti") return true;
    return false;
  }
  // A work folder that was never made counts as empty, so this proves that nothing was left over
  // but not that no program ran.
  bool work_empty() const {
    std::error_code ec;
    return !fs::exists(data() / "work") || fs::is_empty(data() / "work", ec);
  }
  // Reads the log beside the running driver. A missing log gives an empty string, so a search for
  // an expected line then fails.
  std::string log_text() const {
    std::ifstream in(home.path() / "state" / "Corvak" / "corvak.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PluginRuns, BatchesOfTwoHundredCarryTheScopeAndTheKindsAsked) {
  // 450 clips need three batches of 200, 200 and 50, which covers two full ones and a partly
  // filled last one.
  clips(450);
  const json answer = run({{"proposalKinds", {"note", "note", "tag"}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 2000);
  const json& result = answer["ok"];
  ASSERT_EQ(result["proposals"].size(), 450u);
  // The archive goes newest shot first: clips 450..251 in batch 0, and so on.
  std::map<std::int64_t, json> seen;
  // The echo mode puts what the plugin was sent into the note as JSON text, so the value is parsed
  // a second time. Keyed by clip, the checks do not depend on the order of the answer.
  for (const auto& p : result["proposals"])
    seen[p["clip"]] = json::parse(p["value"].get<std::string>());
  EXPECT_EQ(seen[450]["index"], 0);
  EXPECT_EQ(seen[251]["index"], 0);
  // Clip 250 is the first past the batch border: 450 down to 251 are 200 clips.
  EXPECT_EQ(seen[250]["index"], 1);
  EXPECT_EQ(seen[1]["index"], 2);
  EXPECT_EQ(seen[1]["n"], 50);
  EXPECT_EQ(seen[450]["n"], 200);
  EXPECT_EQ(seen[300]["count"], 3);
  EXPECT_EQ(seen[1]["scope"], "archive");
  EXPECT_EQ(seen[1]["model"], false);  // no model: no model_path key
  // The repeated "note" is dropped and the order asked for is kept.
  EXPECT_EQ(seen[1]["kinds"], json({"note", "tag"}));
  EXPECT_EQ(result["notes"], 450);
  EXPECT_EQ(result["clips"], 450);
  // A run only proposes. The id for the history is given when the proposals are applied.
  EXPECT_EQ(result["run_id"], nullptr);
  EXPECT_EQ(result["cikti_dizini"], nullptr);
  EXPECT_FALSE(eklenti_row());
  EXPECT_TRUE(work_empty());

  // Chosen clips keep the user's order once each; a gone clip is an issue.
  sql("UPDATE files SET deleted_at = 5, title = 'Eski' WHERE id = 4");
  // Clip 4 was just deleted and the second 9 is a repeat, so the plugin is sent 9 and then 7, at
  // positions 0 and 1.
  const json chosen = run({{"ids", {9, 4, 7, 9}}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
  // The plugin saw 9 before 7; the answer lists clips by id.
  ASSERT_EQ(chosen["ok"]["proposals"].size(), 2u);
  EXPECT_EQ(chosen["ok"]["proposals"][0]["clip"], 7);
  EXPECT_EQ(json::parse(chosen["ok"]["proposals"][0]["value"].get<std::string>())["pos"], 1);
  EXPECT_EQ(chosen["ok"]["proposals"][1]["clip"], 9);
  EXPECT_EQ(json::parse(chosen["ok"]["proposals"][1]["value"].get<std::string>())["pos"], 0);
  EXPECT_EQ(json::parse(chosen["ok"]["proposals"][0]["value"].get<std::string>())["scope"],
            "selected");
  // No kinds were asked for this time, so the plugin is told of no restriction.
  EXPECT_EQ(json::parse(chosen["ok"]["proposals"][0]["value"].get<std::string>())["kinds"],
            nullptr);
  ASSERT_EQ(chosen["ok"]["issues"].size(), 1u);
  EXPECT_EQ(chosen["ok"]["issues"][0]["clip"], 4);
  // The clip is named by its title where it has one, not by its file name "4.mov".
  EXPECT_EQ(chosen["ok"]["issues"][0]["name"], "Eski");
  // An issue carries its message bare, so it is wrapped as an error answer for the helper to
  // compare.
  EXPECT_TRUE(eklenti::refused_with(json{{"err", chosen["ok"]["issues"][0]["message"]}},
                                    "error.backend.plugin_clip_missing"));
  // One missing clip among others is an issue, but when no chosen clip is left the whole run is
  // refused.
  EXPECT_TRUE(eklenti::refused_with(run({{"ids", {999}}}), "error.backend.plugin_clips_missing"));
  // A single chosen clip makes the scope "clip", where two made it "selected".
  EXPECT_EQ(
      json::parse(run({{"ids", {7}}})["ok"]["proposals"][0]["value"].get<std::string>())["scope"],
      "clip");

  // A plugin with a model on disk is told where it is.
  const fs::path dir = eklenti::lay_plugin(
      home.path(), "modelled", R"("komut":"run","models":[{"id":"s","file":"s.bin","label":"S"}])");
  write_file(dir / "run", kDemo);
  fs::permissions(dir / "run", fs::perms::owner_all);
  write_file(dir / "mode.json", R"({"mode":"echo"})");
  write_file(dir / "s.bin", "weights");
  // This manifest declares no scopes, so clips have to be named for it to run.
  const json modelled = session.call(++id, "plugin_run", {{"id", "modelled"}, {"ids", {7}}});
  ASSERT_TRUE(modelled.contains("ok")) << modelled.dump();
  EXPECT_EQ(json::parse(modelled["ok"]["proposals"][0]["value"].get<std::string>())["model"], true);
}

TEST_F(PluginRuns, RefusalsComeBeforeAnyProgramStarts) {
  clips(2);
  const struct {
    json args;
    std::string error;
  } rows[] = {
      {{{"ids", json::array()}}, "Seçili klip kapsamı boş olamaz."},
      {{{"proposalKinds", {"Tag"}}}, "Eklenti desteklenmeyen 'Tag' öneri türüyle çağrıldı."},
      {{{"proposalKinds", json::array()}}, "En az bir öneri türü seçilmelidir."},
  };
  // These refusals are plain sentences, compared whole. An empty list of clips or kinds is not the
  // same as leaving the argument out, which is allowed. Kinds are matched with their case, so
  // "Tag" is unknown.
  for (const auto& row : rows) EXPECT_EQ(run(row.args)["err"], row.error) << row.args.dump();
  EXPECT_TRUE(work_empty());

  // A program name with a folder in it: readiness finds no program first.
  eklenti::lay_plugin(home.path(), "sub", R"("komut":"bin/run","scopes":["selected"])");
  EXPECT_EQ(session.call(++id, "plugin_run", {{"id", "sub"}, {"ids", {1}}})["err"],
            "Eklentinin çalıştırma programı bulunamadı.");
  const fs::path old = eklenti::lay_plugin(home.path(), "old", R"("komut":"run")");
  write_file(old / "run", "#!/bin/sh\ntouch started\necho '{}'\n");
  fs::permissions(old / "run", fs::perms::owner_all);
  // Without declared scopes the plugin may not be let loose on the whole archive, so a run that
  // names no clips is refused.
  EXPECT_EQ(session.call(++id, "plugin_run", {{"id", "old"}})["err"],
            "Bu eski eklenti çalışma kapsamı bildirmiyor. Çalıştırmadan önce en az bir klip seç.");
  // No scopes and an empty choice: the empty answer, and no program ran.
  const json empty = session.call(++id, "plugin_run", {{"id", "old"}, {"ids", json::array()}});
  ASSERT_TRUE(empty.contains("ok")) << empty.dump();
  EXPECT_EQ(empty["ok"]["proposals"], json::array());
  EXPECT_EQ(empty["ok"]["clips"], 0);
  EXPECT_EQ(empty["ok"]["cancelled"], false);
  // Stricter than work_empty(): the folder itself must not exist, so no run in this test got as
  // far as preparing one.
  EXPECT_FALSE(fs::exists(data() / "work"));
  EXPECT_EQ(session.call(++id, "plugin_run", {{"id", "nope"}, {"ids", {1}}})["err"],
            "Eklenti kurulu değil.");
}

TEST_F(PluginRuns, ACancelInTheSecondBatchKeepsTheFirstBatchAndNoFolder) {
  clips(450);
  mode(R"({"mode":"hang_second"})");
  // Sent without waiting, since the answer comes only after the cancel. The id is kept because the
  // cancel request takes the next one.
  session.send({{"id", ++id}, {"cmd", "plugin_run"}, {"args", {{"id", "demo"}}}});
  const int run_id = id;
  // The second batch's program marks its work folder, then hangs.
  bool second = false;
  // Polls for about 60 s at most, 3000 times 20 ms. The error code covers the time before the work
  // folder exists. Cancelling before the marker appears could stop the first batch instead, and
  // there would be no proposals to keep.
  for (int i = 0; i < 3000 && !second; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data() / "work", ec))
      if (fs::exists(entry.path() / ".second")) second = true;
    if (!second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(second);
  session.send({{"id", ++id}, {"cmd", "plugin_cancel"}, {"args", {{"id", "demo"}}}});
  // The hung program would sleep for 120 s, so an answer much earlier than that comes from the
  // cancel.
  const json answer = session.answer(run_id);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 1000);
  EXPECT_EQ(answer["ok"]["cancelled"], true);
  EXPECT_EQ(answer["ok"]["cikti_dizini"], nullptr);
  // Exactly the 200 clips of batch 0, each tagged "b0". The second batch hung before it printed an
  // answer, so it adds nothing.
  EXPECT_EQ(answer["ok"]["proposals"].size(), 200u);
  EXPECT_EQ(answer["ok"]["proposals"][0]["value"], "b0");
  EXPECT_TRUE(work_empty());
  EXPECT_FALSE(eklenti_row());

  // A failing program after its first progress line leaves no job row either.
  mode(R"({"mode":"fail"})");
  // The program reports progress and then exits with 3, so the run had begun before it failed. The
  // clean-up must not depend on a successful end.
  const json failed = run({});
  EXPECT_TRUE(failed.contains("err")) << failed.dump();
  EXPECT_FALSE(eklenti_row());
  EXPECT_TRUE(work_empty());
}

TEST_F(PluginRuns, OutputFilesMoveWithinTheirLimits) {
  clips(1);
  // 64 files are moved and 65 are not. The last row has few files but too many bytes: big.bin is
  // 134217728 bytes (128 MiB) and out-00.txt adds one more. It is made by truncate, so the test
  // need not write that much data.
  const struct {
    std::string mode;
    bool moved;
  } rows[] = {
      {R"({"mode":"files","count":64})", true},
      {R"({"mode":"files","count":65})", false},
      {R"({"mode":"files","count":1,"big":134217728})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    mode(row.mode);
    const json answer = run({});
    // Going over a limit does not fail the run. The answer is still ok and only the output files
    // are dropped.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    if (row.moved) {
      ASSERT_TRUE(answer["ok"]["cikti_dizini"].is_string());
      const fs::path folder = answer["ok"]["cikti_dizini"].get<std::string>();
      EXPECT_EQ(folder.parent_path(), data() / "eklenti-ciktilari");
      // The folder name begins with the plugin's id, and the rest of it is left open here.
      EXPECT_TRUE(folder.filename().string().starts_with("demo-"));
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                64);  // not the hidden one
    } else {
      // All or nothing: at 65 files not even the first 64 are moved.
      EXPECT_EQ(answer["ok"]["cikti_dizini"], nullptr);
    }
    EXPECT_TRUE(work_empty());
  }
  EXPECT_NE(log_text().find("eklenti 'demo' çıktı sınırını aştı; çıktı taşınmadı"),
            std::string::npos);
}

TEST_F(PluginRuns, ProposalsAreWeighedAgainstWhatTheClipsHold) {
  clips(2);
  // Clip 1 gets a value for each kind that is compared with a present one: a tag, a note, a title
  // and a rating. Clip 2 stays bare, so its proposals carry no previous value.
  sql("INSERT INTO tags (id, name) VALUES (1, 'sunset'); INSERT INTO file_tags (file_id, tag_id, "
      "source) VALUES "
      "(1, 1, 'manual'); UPDATE files SET note = 'eski not', title = 'Başlık' WHERE id = 1;"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'rating', '2', 1)");
  // "Sunset" differs from the held tag "sunset" only in case and must be dropped. The rating 9 is
  // above the range and comes back as 5. The title "Dusk" has no evidence of its own but equals
  // the tag "Dusk" on the same clip.
  mode(R"({"mode":"fixed","message":"baktım","actions":[
    {"clip":1,"tag":"Sunset"},{"clip":1,"tag":"Dusk","kanit":"turuncu"},{"clip":1,"note":"yeni","kanit":"ses"},
    {"clip":1,"rating":9},{"clip":1,"title":"Dusk"},{"clip":2,"finding":{"text":"door opens","start_ms":1500}},
    {"clip":2,"tag":"door"}],"issues":[{"clip":2,"message":"kısa"}]})");
  const json answer = run({{"ids", {1, 2}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // Sorted by clip and then by kind, not in the plugin's order: clip 2's tag comes before its
  // finding. The title shows the evidence given with the tag of the same text. A finding is packed
  // as start and text, so 1500 ms and "door opens" become "1500|door opens".
  const json expected = json::parse(R"([
    {"clip":1,"name":"Başlık","kind":"tag","value":"Dusk","kanit":"turuncu"},
    {"clip":1,"name":"Başlık","kind":"note","value":"yeni","previous":"eski not","kanit":"ses"},
    {"clip":1,"name":"Başlık","kind":"rating","value":"5","previous":"2"},
    {"clip":1,"name":"Başlık","kind":"title","value":"Dusk","previous":"Başlık","kanit":"turuncu"},
    {"clip":2,"name":"2.mov","kind":"tag","value":"door"},
    {"clip":2,"name":"2.mov","kind":"finding","value":"1500|door opens"}])");
  EXPECT_EQ(answer["ok"]["proposals"], expected);
  EXPECT_EQ(answer["ok"]["issues"], json::parse(R"([{"clip":2,"name":"2.mov","message":"kısa"}])"));
  EXPECT_EQ(answer["ok"]["message"], "baktım");
  // Counts what is proposed, not what the plugin sent: three tag actions came in and "Sunset" fell
  // away.
  EXPECT_EQ(answer["ok"]["tags"], 2);
  EXPECT_NE(log_text().find("eklenti 'demo': 2 klip · 2 etiket · 0 klasör · 1 bulgu"),
            std::string::npos);
}

TEST_F(PluginRuns, APluginThatLooksAtPicturesGetsEachClipsNearestClips) {
  clips(3);
  // Clip 1 has two vectors whose mean points as clip 2's one does; clip 3 points elsewhere.
  sql("INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES "
      "(1, 0, 'siglip2-base-p16-384@s3', 2, x'0000803f00000000'), (1, 500, "
      "'siglip2-base-p16-384@s3', 2, "
      "x'0000404000000000'), (2, 0, 'siglip2-base-p16-384@s3', 2, x'0000004000000000'), "
      "(3, 0, 'siglip2-base-p16-384@s3', 2, x'000000000000803f');"
      "UPDATE files SET sharpness = id * 0.1");
  // The need "visual" is what asks for the similarity data. The demo plugin has no such need, so a
  // second one is installed.
  const fs::path dir = eklenti::lay_plugin(
      home.path(), "near", R"("komut":"run","scopes":["selected"],"needs":["visual"])");
  write_file(dir / "run", kDemo);
  fs::permissions(dir / "run", fs::perms::owner_all);
  write_file(dir / "mode.json", R"({"mode":"visual"})");
  const json answer = session.call(++id, "plugin_run", {{"id", "near"}, {"ids", {1, 2, 3}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_EQ(answer["ok"]["proposals"].size(), 3u);
  // Proposals are listed by clip id, so the entries 0 and 2 belong to the clips 1 and 3.
  const json one = json::parse(answer["ok"]["proposals"][0]["value"].get<std::string>());
  // A clip is not listed as its own neighbour, and the nearest comes first.
  EXPECT_EQ(one["near"],
            json::parse(R"([{"clip":2,"similarity":1.0},{"clip":3,"similarity":0.0}])"));
  EXPECT_EQ(one["evidence"], true);
  // The rank is the share of clips that are less sharp, not the stored value. The sharpness rises
  // with the id, so clip 1 has 0 of 3 below it and clip 3 has 2 of 3.
  EXPECT_EQ(one["rank"], 0.0);
  const json three = json::parse(answer["ok"]["proposals"][2]["value"].get<std::string>());
  EXPECT_EQ(three["near"][0]["similarity"], 0.0);
  EXPECT_DOUBLE_EQ(three["rank"].get<double>(), 2.0 / 3.0);
}

TEST_F(PluginRuns, ARunAppliedHistoryAndUndoneThroughTheDriver) {
  clips(2);
  mode(R"({"mode":"fixed","actions":[{"clip":1,"tag":"plaj"},{"clip":2,"note":"deniz"},
    {"clip":2,"collection":"Yaz"}]})");
  const json ran = run({{"ids", {1, 2}}});
  ASSERT_TRUE(ran.contains("ok")) << ran.dump();
  // The proposals go back exactly as the run answered them, so this also proves that the two
  // commands agree on their form.
  const json applied =
      session.call(++id, "plugin_apply", {{"id", "demo"}, {"items", ran["ok"]["proposals"]}});
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["clips"], 2);
  EXPECT_EQ(applied["ok"]["tags"], 1);
  EXPECT_EQ(applied["ok"]["notes"], 1);
  EXPECT_EQ(applied["ok"]["collections"], 1);
  ASSERT_TRUE(applied["ok"]["run_id"].is_number_integer());
  const std::int64_t run_id = applied["ok"]["run_id"];
  EXPECT_EQ(rows("SELECT note FROM files WHERE id = 2"), json::parse(R"([["deniz"]])"));

  const json history = session.call(++id, "plugin_history");
  ASSERT_EQ(history["ok"].size(), 1u);
  EXPECT_EQ(history["ok"][0]["id"], run_id);
  EXPECT_EQ(history["ok"][0]["plugin"], "demo");
  // The history shows the plugin's display name beside its id.
  EXPECT_EQ(history["ok"][0]["name"], "N");
  EXPECT_EQ(history["ok"][0]["clips"], 2);
  EXPECT_EQ(history["ok"][0]["undone_at"], nullptr);

  // note, tag, membership and the collection it made
  EXPECT_EQ(session.call(++id, "plugin_undo", {{"runId", run_id}})["ok"], 4);
  // Undo restores the earlier value, and this clip had no note before.
  EXPECT_EQ(rows("SELECT note FROM files WHERE id = 2"), json::parse("[[null]]"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM file_tags"), json::parse("[[0]]"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM collections"), json::parse("[[0]]"));
  // The run stays in the history after the undo and is only marked with the time.
  EXPECT_TRUE(session.call(++id, "plugin_history")["ok"][0]["undone_at"].is_number_integer());
  // A second undo of the same run changes nothing and is no error.
  EXPECT_EQ(session.call(++id, "plugin_undo", {{"runId", run_id}})["ok"], 0);

  // The plugin is looked up even when there is nothing to apply.
  EXPECT_TRUE(eklenti::refused_with(
      session.call(++id, "plugin_apply", {{"id", "nope"}, {"items", json::array()}}),
      "error.backend.plugin_missing"));
  // Items are checked again on applying, so a kind that cannot be applied is refused even if it
  // did not come from a run.
  EXPECT_EQ(
      session.call(
          ++id, "plugin_apply",
          {{"id", "demo"},
           {"items", {{{"clip", 1}, {"name", "a"}, {"kind", "state"}, {"value", "x"}}}}})["err"],
      "Eklenti desteklenmeyen 'state' önerisini uygulamaya çalıştı.");
}

// Looks at the frames it was given and names what the catalogue told it.
constexpr const char* kLooker = R"(#!/usr/bin/python3
import json, os, sys
req = json.load(sys.stdin)
actions = []
for c in req["clips"]:
    frames = [f for f in c.get("frames", []) if os.path.getsize(f) > 0 and open(f, "rb").read(2) == b"\xff\xd8"]
    actions.append({"clip": c["id"], "title": "%dx%d" % (c["width"], c["height"]), "kanit": "catalogue"})
    actions.append({"clip": c["id"], "finding": {"text": "%d frames" % len(frames), "start_ms": 250}})
    actions.append({"clip": c["id"], "tag": "test pattern"})
print(json.dumps({"message": "looked at %d clips" % len(req["clips"]), "actions": actions}))
)";

// Fixture over real clips made by ffmpeg and scanned, since the plugin needs what made-up rows
// lack: frame pictures and the measured width and height.
class ScannedPluginRun : public ::testing::Test {
 protected:
  ScannedPluginRun() {
    const fs::path media = home.path() / "media";
    clips = make_exact_lavfi_clips(media, 2);
    // If ffmpeg made fewer clips the scan is skipped, and the test stops at its first check with a
    // clear reason.
    if (clips.size() == 2) scan_into_home_catalogue(home.path(), media, 2, "SELECT 1");
    const fs::path dir =
        eklenti::lay_plugin(home.path(), "looker",
                            R"("komut":"run","scopes":["archive"],"needs":["frames"],"frames":1)");
    write_file(dir / "run", kLooker);
    fs::permissions(dir / "run", fs::perms::owner_all);
    // Started last, after the scan has filled the catalogue and the plugin is in place.
    session.emplace(home.path(), "CORVAK_DRIVER_SQL=1");
  }
  json call(const std::string& cmd, const json& args = json::object()) {
    return session->call(++id, cmd, args);
  }
  // The clips whose search row holds the words, read beside the driver.
  std::int64_t found(const std::string& words) {
    // Opened read-only, so the look cannot change the catalogue that the driver has open.
    auto db =
        db::Connection::open(driver_data_dir(home.path()) / "corvak.db", db::OpenMode::ReadOnly);
    EXPECT_TRUE(db);
    // Failures give -1 and not 0, because after the undo 0 is the expected count and would hide
    // them.
    if (!db) return -1;
    // The quotes make the words one phrase, so "test pattern" must match as neighbours and not as
    // two separate words.
    return db
        ->query_int64("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH ?1",
                      "\"" + words + "\"")
        .value_or(-1);
  }

  TempDir home;
  std::vector<fs::path> clips;
  // Optional because the driver may start only after the constructor's preparations. Declared
  // after home, it is destroyed first, so the session ends before its folder is removed.
  std::optional<DriverSession> session;
  int id = 0;
};

TEST_F(ScannedPluginRun, RunApplyHistoryAndUndoOverScannedClips) {
  ASSERT_EQ(clips.size(), 2u) << "ffmpeg could not make clips";
  // No clips are named, so the run covers the archive, the only scope this plugin declares.
  const json ran = call("plugin_run", {{"id", "looker"}});
  ASSERT_TRUE(ran.contains("ok")) << ran.dump();
  const json& result = ran["ok"];
  EXPECT_EQ(result["message"], "looked at 2 clips");
  EXPECT_EQ(result["clips"], 2);
  // Three actions for each of the two clips: a title, a finding and a tag.
  ASSERT_EQ(result["proposals"].size(), 6u) << result.dump();
  for (const auto& p : result["proposals"]) {
    if (p["kind"] == "title") {
      EXPECT_EQ(p["value"], "64x48");
      EXPECT_FALSE(p.contains("kanit"));  // a title keeps no evidence of its own
    }
    // The plugin counts only files that are not empty and begin as a JPEG does, so "1" means that
    // a readable picture reached the sandbox. The 250 is the start time it sent.
    if (p["kind"] == "finding")
      EXPECT_EQ(p["value"], "250|1 frames") << "each clip got its frame picture";
  }
  EXPECT_FALSE(fs::exists(driver_data_dir(home.path()) / "work") &&
               !fs::is_empty(driver_data_dir(home.path()) / "work"));

  const json applied = call("plugin_apply", {{"id", "looker"}, {"items", result["proposals"]}});
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["titles"], 2);
  EXPECT_EQ(applied["ok"]["tags"], 2);
  EXPECT_EQ(applied["ok"]["findings"], 2);
  const json run_id = applied["ok"]["run_id"];
  ASSERT_TRUE(run_id.is_number_integer());
  // The library's search finds the clips by what the plugin wrote.
  EXPECT_EQ(found("test pattern"), 2);
  EXPECT_EQ(found("64x48"), 2);

  const json history = call("plugin_history");
  ASSERT_EQ(history["ok"].size(), 1u);
  EXPECT_EQ(history["ok"][0]["id"], run_id);
  EXPECT_EQ(history["ok"][0]["clips"], 2);
  // Two titles, two findings and two tags are taken back, and the search rows must follow.
  EXPECT_EQ(call("plugin_undo", {{"runId", run_id}})["ok"], 6);
  EXPECT_EQ(found("64x48"), 0);
  EXPECT_EQ(found("test pattern"), 0);
}

}  // namespace
}  // namespace corvak::testing

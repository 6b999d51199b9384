// Plugin programs in the real bubblewrap through corvak-driver's test hook:
// what a plugin can read, write, reach and see, the refusals before any
// start, and a cancel through the plugin_cancel command.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reports, as one JSON object, every attempt to leave the sandbox.
constexpr const char* kProbe = R"(#!/usr/bin/python3
import json, os, socket, subprocess, sys
req = json.load(sys.stdin)
out = {}
def attempt(name, body):
    try:
        body()
        out[name] = "ok"
    except Exception as e:
        out[name] = type(e).__name__
def write(path):
    with open(path, "w") as f: f.write("x")
def read(path):
    with open(path) as f: f.read()
attempt("write_work", lambda: write(os.path.join(req["work_dir"], "made.txt")))
attempt("write_own", lambda: write(os.path.join(req["plugin_dir"], "made.txt")))
attempt("read_own", lambda: read(os.path.join(req["plugin_dir"], "manifest.json")))
attempt("read_home", lambda: read(req["probe"]["home_file"]))
attempt("read_catalogue", lambda: read(req["probe"]["catalogue"]))
attempt("read_unlent", lambda: read(req["probe"]["unlent"]))
def connect():
    s = socket.create_connection(("127.0.0.1", req["probe"]["port"]), timeout=3)
    s.close()
attempt("connect", connect)
ran = subprocess.run([req["runtimes"]["ffmpeg"], "-hide_banner", "-version"], capture_output=True, text=True)
out["ffmpeg"] = ran.stdout.split("\n")[0]
out["env"] = dict(os.environ)
out["cwd"] = os.getcwd()
print(json.dumps(out))
)";

// Each test builds its own temporary home, lays plugin programs under the data folder's plugins,
// and sends requests to a driver session started on that home. The request and its wrapping are
// made apart, so a test can change one field of a valid request before it is sent.
class SandboxDriverTest : public ::testing::Test {
 protected:
  fs::path home() const { return home_.path(); }
  fs::path data() const { return testing::driver_data_dir(home()); }
  fs::path plugin_dir(const std::string& id) const { return data() / "plugins" / id; }

  // The manifest holds nothing but the id. The program needs the execute bit, which owner_all
  // gives it. A second call with the same id replaces the program's text, which the cancel test
  // uses to swap a sleeping program for a short one.
  fs::path lay_program(const std::string& id, const std::string& name, const std::string& text) {
    fs::create_directories(plugin_dir(id));
    testing::write_file(plugin_dir(id) / "manifest.json", R"({"id":")" + id + R"("})");
    testing::write_file(plugin_dir(id) / name, text);
    fs::permissions(plugin_dir(id) / name, fs::perms::owner_all);
    return plugin_dir(id) / name;
  }
  // A request that passes the checks as it stands, with no runtime lent and no clips. The work
  // folder is run-1 for each id, so tests know where a program's files will turn up.
  json request(const std::string& id) const {
    return {{"api", 1},
            {"op", "analyze"},
            {"scope", "clip"},
            {"plugin_dir", plugin_dir(id).string()},
            {"work_dir", (data() / "work" / "run-1").string()},
            {"batch", {{"index", 0}, {"count", 1}}},
            {"runtimes", json::object()},
            {"clips", json::array()}};
  }
  // The request goes in as text, not as a nested object: it is dumped here and again as part of
  // the whole call, so the driver receives a string that it has to parse.
  static json sandbox(const std::string& id, const json& req, int timeout = 60) {
    return {{"plugin", id}, {"program", "run"}, {"request", req.dump()}, {"timeout", timeout}};
  }

  testing::TempHome home_;
};

// The plugin reports what worked from the inside. The test then compares that with what it sees
// from the outside, so a write counts only if the file is really on the host.
TEST_F(SandboxDriverTest, APluginReachesOnlyWhatItWasGiven) {
  // A listener on the host's loopback that the plugin must not reach.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so bind lets the kernel choose a free one. getsockname then writes the
  // chosen port back into addr, and the request passes it to the probe in host byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // No accept is needed: the kernel completes a connection into the backlog by itself. A probe
  // that could reach the host's loopback would therefore report "ok".
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  testing::write_file(home() / "secret.txt", "private");
  const fs::path tools = home() / "tools";
  fs::create_directories(tools);
  // The lent runtime is a script that hands over to the system's ffmpeg. The version line can come
  // back only if the script is visible in the sandbox and /usr/bin can be run from there.
  testing::write_file(tools / "ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  // This file lies beside the lent one, so a bind of the whole tools folder instead of the single
  // file would show up as a successful read.
  testing::write_file(tools / "unlent", "not lent");
  lay_program("probe", "run", kProbe);

  json req = request("probe");
  req["runtimes"] = {{"ffmpeg", (tools / "ffmpeg").string()}};
  req["probe"] = {{"home_file", (home() / "secret.txt").string()},
                  {"catalogue", (data() / "corvak.db").string()},
                  {"unlent", (tools / "unlent").string()},
                  {"port", ntohs(addr.sin_port)}};

  // The second variable has no use but to be found: if the plugin inherited the driver's
  // environment, it would appear in the reported one and break the comparison at the end.
  testing::DriverSession session(home(), "CORVAK_TEST_HOOKS=1 CORVAK_LEAK_PROBE=leaked");
  ASSERT_TRUE(session.started());
  // The listener stays open until the answer is in. Closed earlier, it would make the connection
  // fail even with the host's network in reach.
  const json answer = session.call(1, "__eklenti_sandbox", sandbox("probe", req));
  session.close();
  ::close(listener);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The answer's "ok" is the program's standard output as a string, so the probe's JSON has to be
  // parsed a second time.
  const json got = json::parse(answer["ok"].get<std::string>());

  ASSERT_TRUE(fs::exists(data() / "corvak.db"));  // the catalogue is there, just not for the plugin
  // The plugin's getcwd gives a path with its links resolved, so the expected folder is resolved
  // too before it is compared with the cwd and the variables.
  const fs::path work = fs::canonical(data() / "work" / "run-1");
  EXPECT_EQ(got["write_work"], "ok");
  EXPECT_TRUE(fs::exists(work / "made.txt"));
  EXPECT_EQ(got["write_own"], "OSError");  // read-only file system
  EXPECT_FALSE(fs::exists(plugin_dir("probe") / "made.txt"));
  EXPECT_EQ(got["read_own"], "ok");
  // The error type matters here: "not found" means the path does not exist in the plugin's view at
  // all, while a mere lack of rights would give PermissionError.
  EXPECT_EQ(got["read_home"], "FileNotFoundError");
  EXPECT_EQ(got["read_catalogue"], "FileNotFoundError");
  EXPECT_EQ(got["read_unlent"], "FileNotFoundError");
  EXPECT_NE(got["connect"], "ok");
  EXPECT_TRUE(got["ffmpeg"].get<std::string>().starts_with("ffmpeg version")) << got["ffmpeg"];
  EXPECT_EQ(got["cwd"], work.string());

  // Only the sandbox's own variables, none of the caller's.
  const json expected_env = {{"HOME", work.string()},
                             {"TMPDIR", work.string()},
                             {"XDG_CACHE_HOME", work.string()},
                             {"PYTHONPYCACHEPREFIX", work.string()},
                             {"PATH", "/usr/bin:/bin"},
                             {"LANG", "C.UTF-8"},
                             {"LC_ALL", "C.UTF-8"},
                             {"PYTHONNOUSERSITE", "1"},
                             {"PYTHONDONTWRITEBYTECODE", "1"}};
  json env = got["env"];
  env.erase("PWD");  // bubblewrap's --chdir says where it started
  // The whole object is compared, so one variable too many fails the test just as a missing one
  // does.
  EXPECT_EQ(env, expected_env);
}

TEST_F(SandboxDriverTest, RefusalsComeBeforeAnyStart) {
  // The program can only leave its mark in its work folder.
  const fs::path marker = data() / "work" / "run-1" / "started";
  // The name is relative, so the file lands in the folder the program starts in. For the usual
  // request that is run-1, where marker points.
  lay_program("demo", "run", "#!/bin/sh\ntouch started\n");
  fs::create_directories(data() / "plugins" / "demo" / "sub");
  testing::write_file(home() / "model.bin", "m");
  // The link itself lies in the plugin's folder and only its target is outside, so the model row
  // is refused only if the link is followed.
  fs::create_symlink(home() / "model.bin", plugin_dir("demo") / "model.bin");
  fs::create_directories(home() / "folder");

  struct Case {
    std::string id;
    std::function<void(json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"demo", [&](json& r) { r["work_dir"] = (data() / "work" / "a" / "b").string(); },
       "Eklenti çalışma klasörü Corvak iş alanının doğrudan çocuğu değil."},
      {"demo/sub", [&](json& r) { r["plugin_dir"] = (plugin_dir("demo") / "sub").string(); },
       "Eklenti klasörü Corvak plugin kökünün doğrudan çocuğu değil."},
      {"demo", [&](json& r) { r["model_path"] = (plugin_dir("demo") / "model.bin").string(); },
       "Eklenti modeli plugin klasörünün dışında."},
      {"demo",
       [&](json& r) {
         r["runtimes"] = {{"ffmpeg", (home() / "folder").string()}};
       },
       "Eklenti runtime yolu bir dosya değil."},
      {"demo",
       [&](json& r) {
         // Two keys may lend the same file. This row is the accepted one, marked by its empty
         // error.
         r["runtimes"] = {{"ffmpeg", "/usr/bin/ffmpeg"}, {"x", "/usr/bin/ffmpeg"}};
       },
       ""},
  };
  testing::DriverSession session(home(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(session.started());
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    json r = request("demo");
    c.change(r);
    // The id comes from the case, not from the request. For demo/sub both name the nested folder,
    // so the refusal is about its depth and not about a mismatch between the two.
    const json answer = session.call(id++, "__eklenti_sandbox", sandbox(c.id, r));
    if (c.error.empty()) {
      // The program prints nothing, so a successful run answers with an empty string.
      EXPECT_EQ(answer["ok"], "") << answer.dump();
    } else {
      EXPECT_EQ(answer["err"], c.error) << answer.dump();
    }
  }
  EXPECT_TRUE(fs::exists(marker));  // the accepted row did run
  fs::remove(marker);

  // A work folder whose name holds a line feed passes the folder checks;
  // the profile refuses it and the program does not start.
  json r = request("demo");
  r["work_dir"] = (data() / "work" / "bad\nrun").string();
  const json bad = session.call(id++, "__eklenti_sandbox", sandbox("demo", r));
  session.close();
  EXPECT_EQ(bad["err"], "Eklenti sandbox yolu kontrol karakteri içeriyor.") << bad.dump();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SandboxDriverTest, PluginCancelEndsTheRunningProgram) {
  // The file is made before the sleep, so its presence tells the test that the program is really
  // running. The exec turns the shell itself into the sleep, leaving one process to end.
  lay_program("slow", "run", "#!/bin/sh\ntouch started\nexec sleep 600\n");
  testing::DriverSession session(home(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(session.started());
  // Sent without waiting for the answer: the test has to poll and cancel while request 1 is still
  // open, and collects its answer later by id.
  session.send(
      {{"id", 1}, {"cmd", "__eklenti_sandbox"}, {"args", sandbox("slow", request("slow"))}});
  const fs::path started = data() / "work" / "run-1" / "started";
  // Waits at most 3000 times 20 ms, one minute, and stops as soon as the file is there.
  for (int i = 0; i < 3000 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(started));
  // The cancel names the plugin, not the request, and gets its own answer under id 2, with null as
  // its result.
  EXPECT_EQ(session.call(2, "plugin_cancel", {{"id", "slow"}})["ok"], nullptr);
  const json answer = session.answer(1);
  EXPECT_EQ(answer["err"], "__iptal__") << answer.dump();
  // The cancel ended that run only: the next one runs to its end.
  lay_program("slow", "run", "#!/bin/sh\necho done\n");
  // The same plugin id in the same session: a cancel that stuck to the id would end this run as
  // well. The output comes back with its line feed.
  EXPECT_EQ(session.call(3, "__eklenti_sandbox", sandbox("slow", request("slow")))["ok"], "done\n");
  session.close();
  EXPECT_NE(session.log().find("eklenti 'slow' kullanıcı isteğiyle durduruldu"), std::string::npos);
}

}  // namespace
}  // namespace corvak::plugin

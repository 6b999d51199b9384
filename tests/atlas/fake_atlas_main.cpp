// A stand-in for corvak-atlas in job mode, for the worker tests. It reads one
// job line at a time and answers as its scenario says. The environment names
// the scenario (FAKE_ATLAS_SCENARIO) and a folder (FAKE_ATLAS_DIR) where it
// counts its starts ("starts"), notes its pid ("pids") and each job line it
// read with its pid ("jobs"). Scenarios whose name ends in "_once"
// misbehave only in the first process started; later ones answer well.
//   good        a full sheet for every job
//   diagnostic  a text line in place of the reply
//   exit        ends without a reply
//   utf8        a line that is not UTF-8
//   silent      says nothing and waits to be killed
//   slow        a full sheet after 1 s
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int count_start(const std::string& dir) {
  // Workers start at the same moment: the count is read and written under a
  // lock, or two starts would count as one.
  const int lock = ::open((dir + "/starts.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  const std::string file = dir + "/starts";
  int n = 0;
  if (std::ifstream in(file); in) in >> n;
  std::ofstream(file) << n + 1;
  std::ofstream(dir + "/pids", std::ios::app) << ::getpid() << "\n";
  if (lock >= 0) ::close(lock);
  return n + 1;
}

std::string good_reply(long long id) {
  nlohmann::ordered_json a;
  a["id"] = id;
  a["ok"] = true;
  a["ms"] = 5;
  a["hata"] = nullptr;
  a["sure"] = 10.0;
  a["hucreler"] = nlohmann::json::array();
  for (double t : {0.4, 3.0, 6.0, 9.1}) a["hucreler"].push_back({{"istenen", t}, {"gercek", t}});
  a["hucreW"] = 160;
  a["hucreH"] = 90;
  a["sutun"] = 2;
  a["kapak"] = true;
  a["kapakSn"] = 6.0;
  return a.dump();
}

}  // namespace

int main() {
  const std::string dir = env("FAKE_ATLAS_DIR");
  std::string scenario = env("FAKE_ATLAS_SCENARIO");
  const int start = dir.empty() ? 1 : count_start(dir);
  if (scenario.ends_with("_once"))
    scenario = start == 1 ? scenario.substr(0, scenario.size() - 5) : "good";

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!dir.empty())
      std::ofstream(dir + "/jobs", std::ios::app) << ::getpid() << " " << line << "\n";
    const auto job = nlohmann::json::parse(line, nullptr, false);
    const long long id = job.is_object() && job.contains("id") ? job["id"].get<long long>() : -1;
    if (scenario == "diagnostic") {
      std::cout << "kodek hazırlanıyor" << std::endl;
    } else if (scenario == "exit") {
      return 3;
    } else if (scenario == "utf8") {
      std::cout << "\xff\xfe{}" << std::endl;
    } else if (scenario == "silent") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else {
      if (scenario == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      // Reads the clip whole first, as the real program decodes it.
      if (scenario == "reads" && job.is_object() && job.contains("src"))
        std::ifstream(job["src"].get<std::string>(), std::ios::binary)
            .ignore(std::numeric_limits<std::streamsize>::max());
      std::cout << good_reply(id) << std::endl;
    }
  }
  return 0;
}

#include "run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pictures.h"

namespace corvak::embedder::testing {

static std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string scratch_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("corvak_embedder_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string data_path(const std::string& relative) { return std::string(EMBEDDER_TEST_DATA) + "/" + relative; }

Outcome run_embedder(const std::vector<std::string>& args, const std::string& input, const std::string& binary) {
  std::string dir = scratch_dir("run");
  write_file(dir + "/in", input);
  std::string cmd = quote(binary);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " < " + quote(dir + "/in") + " > " + quote(dir + "/out") + " 2> " + quote(dir + "/err");
  Outcome r;
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream out(dir + "/out");
  for (std::string line; std::getline(out, line);) r.lines.push_back(line);
  std::stringstream err;
  err << std::ifstream(dir + "/err").rdbuf();
  r.err = err.str();
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace corvak::embedder::testing

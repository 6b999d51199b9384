/*
 * Builds what an update test works on by running outside programs: openssl for the key, the
 * packaging script for signing, zipping and the feed record, and plain Python for hand-made
 * archives. A test lays an install folder, signs it with a MakerKey, packs it, and then asks for
 * the record of the finished zip, so the steps run in that order on the same paths. A failing
 * command is recorded as a test failure without stopping the test, so later steps still run.
 */
#pragma once
// Install folders and update packages for the install tests, made with the
// maker's packaging script and an Ed25519 key the test makes itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing::guncelleme {

namespace fs = std::filesystem;

// Inside single quotes the shell leaves spaces and dollar signs in a path as they are.
inline std::string shell_word(const fs::path& p) { return "'" + p.string() + "'"; }

inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // The buffer has no closing NUL, so exactly the n bytes read are appended.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    // pclose waits for the command to end. After a failed status the output read so far is still
    // returned.
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string package_script() {
  return "/usr/bin/python3 " + shell_word(CORVAK_SOURCE_DIR + "/scripts/update-package.py");
}

// A key pair made with openssl, the way the maker makes one.
struct MakerKey {
  explicit MakerKey(const fs::path& dir) : pem(dir / "maker.pem") {
    fs::create_directories(dir);
    EXPECT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + shell_word(pem)).c_str()),
              0);
    // Runs after genpkey because it reads the file written there. run_output drops the final
    // newline, leaving the bare key text.
    public_hex = run_output(package_script() + " pubkey " + shell_word(pem));
  }
  fs::path pem;
  std::string public_hex;
};

// <parent>/<name> with bin/corvak (a script that notes it ran), share/corvak and Info.json.
inline fs::path lay_install(const fs::path& parent, const std::string& version,
                            const std::string& id = "com.nalvoworks.corvak",
                            const std::string& name = "Corvak.app") {
  const fs::path folder = parent / name;
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "share" / "corvak");
  write_file(folder / "share" / "corvak" / "LICENSE.txt", "licence of " + version + "\n");
  // The version is put in now, while $$ and $HOME are left for sh to fill in at each run. Version
  // 1.2.0 run as process 4711 appends "1.2.0 4711", so every start leaves its own line.
  write_file(folder / "bin" / "corvak",
             "#!/bin/sh\necho \"" + version + " $$\" >> \"$HOME/started.txt\"\n");
  fs::permissions(folder / "bin" / "corvak", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
  write_file(
      folder / "Info.json",
      nlohmann::json{{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", version}}.dump() +
          "\n");
  return folder;
}

inline void sign_install(const fs::path& folder, const MakerKey& key, const std::string& label) {
  EXPECT_EQ(std::system((package_script() + " sign " + shell_word(folder) + " --key " +
                         shell_word(key.pem) + " --label " + label)
                            .c_str()),
            0);
}

inline void pack(const fs::path& zip, const std::vector<fs::path>& folders) {
  std::string command = package_script() + " pack " + shell_word(zip);
  for (const auto& f : folders) command += " " + shell_word(f);
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The feed's "mac" member for a package.
inline nlohmann::json package_record(const fs::path& zip, const std::string& version,
                                     const std::string& url, const MakerKey& key,
                                     const std::string& label) {
  // parse throws when the script prints something that is not JSON, including nothing.
  return nlohmann::json::parse(run_output(package_script() + " record " + shell_word(zip) +
                                          " --version " + version + " --url " + url + " --key " +
                                          shell_word(key.pem) + " --label " + label));
}

// A ZIP written entry by entry, for packages the script would never make.
inline void raw_zip(const fs::path& zip, const std::string& python_entries) {
  const fs::path script = zip.string() + ".py";
  // ZIP keeps the Unix mode in the upper 16 bits of external_attr, and create_system 3 marks the
  // entry as made on Unix. The entries passed in are unindented Python lines, such as
  // entry('a/link', b'target', 0o120777) for a symbolic link.
  write_file(script,
             "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
             "def entry(name, data=b'x', mode=0o100644):\n"
             "    i = zipfile.ZipInfo(name); i.external_attr = mode << 16; i.create_system = 3; "
             "z.writestr(i, data)\n" +
                 python_entries + "\nz.close()\n");
  EXPECT_EQ(std::system(("/usr/bin/python3 " + shell_word(script) + " " + shell_word(zip)).c_str()),
            0);
}

}  // namespace corvak::testing::guncelleme

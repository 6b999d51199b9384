/*
 * Signs update records with a throw-away libsodium key and serves the packages they describe from
 * a Python HTTPS server run as a child process. A test makes a SigningKey and a PackageHost,
 * checks that why() is empty, puts a body under served(), and builds the record for the same name
 * and body. The environment from env() then gives the program under test the matching public key,
 * label, host and certificate. The key and kLabel tie the two sides together: both go into the
 * signature and into the constants file.
 */
#pragma once
// What the update tests share: a signing key made for the test, the driver
// constants that trust it, and the package host "localhost" on 127.0.0.1:443
// over HTTPS with a test certificate, inside a network namespace of the test's
// own so the fixed port never meets another test's.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_services/update_verify.h"
#include "platform/child_process.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing::guncelleme {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kLabel = "corvak-test-0001";

inline std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0xaf gives "af".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the 32 bytes SHA-256 fills, not the buffer's full size, so the
  // result is 64 characters.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

struct SigningKey {
  SigningKey() {
    // sodium_init gives 0 the first time and 1 when already initialised, so a second key in the
    // same process passes too.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string sign(const std::string& message) const {
    unsigned char signature[crypto_sign_BYTES];
    // The length pointer may be null because an Ed25519 signature always has crypto_sign_BYTES
    // bytes.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key);
    return hex(signature, sizeof signature);
  }
  std::string public_hex() const { return hex(public_key, sizeof public_key); }
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

// The update record of a package served as `name` (or at `url`), signed with `key`.
inline json signed_record(const SigningKey& key, const std::string& version,
                          const std::string& name, const std::string& body,
                          const std::string& url = {}) {
  // The signature starts empty because the signed message is built from the package's own URL,
  // size and hash. The record's date, notes and release page are not passed to it, so changing
  // them leaves the signature as it was.
  app_services::MacPaketi package{
      url.empty() ? "https://localhost/" + name : url, body.size(), sha256_hex(body), {}};
  package.signature = key.sign(app_services::update_signed_message(kLabel, version, package));
  return json{{"version", version},
              {"date", "2027-01-01"},
              {"url", "https://localhost/release"},
              {"notes", "Faster offloads."},
              {"mac",
               {{"url", package.url},
                {"size", package.size},
                {"sha256", package.sha256},
                {"signature", package.signature}}}};
}

class PackageHost {
 public:
  // Empty when the host could not be set up here (the reason is in why()).
  explicit PackageHost(const fs::path& dir, bool slow = false) : dir_(dir) {
    // Comes before the spawn because a child process inherits the network namespace its parent is
    // in at that moment.
    if (auto why = enter_private_network(); !why.empty()) {
      why_ = why;
      return;
    }
    // Also creates dir itself, where openssl writes the key and certificate next.
    fs::create_directories(served());
    // With -nodes the key has no passphrase, so the server can load it unattended. The certificate
    // is self-signed, which lets env() name the same file as the CA.
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout '" +
        (dir / "key.pem").string() + "' -out '" + cert().string() + "' 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) {
      why_ = "openssl could not make a test certificate";
      return;
    }
    Command command{"/usr/bin/python3",
                    {CORVAK_SOURCE_DIR + "/tests/fixtures/makine/loopback_server.py",
                     served().string(), (dir / "port").string(), "--port", "443", "--tls",
                     cert().string(), (dir / "key.pem").string()}};
    if (slow) command.args.push_back("--slow");
    auto server = ChildProcess::spawn(command, SpawnOptions{});
    if (!server) {
      why_ = server.error();
      return;
    }
    server_.emplace(std::move(*server));
    // Waits up to 10 seconds (500 times 20 ms) for the port file to appear.
    for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // server_ stays set after this failure, so the destructor still ends the child.
    if (!fs::exists(dir / "port")) why_ = "the package host did not start";
  }
  ~PackageHost() {
    if (server_) {
      // wait() follows kill() so that the ended child is reaped.
      server_->kill();
      (void)server_->wait();
    }
  }
  const std::string& why() const { return why_; }
  fs::path served() const { return dir_ / "served"; }
  fs::path cert() const { return dir_ / "cert.pem"; }
  // Nothing links this body to a signed record: putting other bytes than those given to
  // signed_record yields a package whose hash does not match.
  void put(const std::string& name, const std::string& body) const {
    write_file(served() / name, body);
  }

  // The program's environment: the test key, label and host, and the test CA.
  std::vector<std::string> env(const SigningKey& key, const std::string& feed_url = {}) const {
    const fs::path constants = dir_ / "constants.json";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Each call overwrites it, and environments handed out earlier then name the
    // new contents.
    std::ofstream(constants) << json{
        {"feed_url", feed_url},
        {"host", "localhost"},
        {"public_key", key.public_hex()},
        {"label", kLabel}}.dump();
    return {"CORVAK_DRIVER_CONSTANTS=" + constants.string(), "CURL_CA_BUNDLE=" + cert().string()};
  }
  // The same as words for corvak-driver's command line.
  std::string driver_env(const SigningKey& key, const std::string& feed_url = {}) const {
    // Only the value is quoted, since the shell takes a word as an assignment only when the name
    // and equals sign are bare. The closing space lets a command follow directly.
    std::string words;
    for (const auto& e : env(key, feed_url))
      words += e.substr(0, e.find('=') + 1) + "'" + e.substr(e.find('=') + 1) + "' ";
    return words;
  }

 private:
  fs::path dir_;
  std::string why_;
  std::optional<ChildProcess> server_;
};

}  // namespace corvak::testing::guncelleme

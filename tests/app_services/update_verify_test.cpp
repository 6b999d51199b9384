// Proving update packages with a key the test makes itself.
#include "app_services/update_verify.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "app_services/update_constants.h"
#include "platform/path_queries.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using corvak::testing::TempDir;

// Goes both into the constants that use_key writes and into the messages the tests sign, so the
// label loaded is the label signed.
constexpr std::string_view kLabel = "corvak-test-0001";
// Has the length of a SHA-256 digest in hex. No file has to match it, because verify_update_record
// is given the record alone.
const std::string kDigest(64, 'a');

// Turns success into an empty string, so one comparison covers both outcomes and a failed one
// prints the error text.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// Two digits come out for one byte: the 32-byte public key gives 64 characters and a 64-byte
// signature gives 128.
std::string hex(const unsigned char* bytes, std::size_t n) {
  return hex_lower(std::as_bytes(std::span(bytes, n)));
}

// Gives a test its own key pair and folder and loads constants that name that public key. The
// loaded constants belong to the process and not to the fixture, so SetUp must load them again
// before a record is checked.
class UpdateVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already set up, as it is from the second test on,
    // and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
    use_key(hex(public_key, sizeof public_key));
  }
  // Swaps the public key while host and label stay the same. The key is pasted into the JSON
  // without escaping, so it must not hold quotes or backslashes. A failed ASSERT here leaves this
  // helper but not the test that called it.
  void use_key(const std::string& key) {
    const fs::path file = dir / "constants.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded below.
    std::ofstream(file) << R"({"host":"updates.example.com","label":")" << kLabel
                        << R"(","public_key":")" << key << "\"}";
    ASSERT_TRUE(app_services::load_update_constants_for_tests(file));
  }
  // Signs the bytes that update_signed_message builds, so a changed message format would go
  // unnoticed here; TheSignedMessageHasItsFixedForm pins it instead.
  std::string sign(const std::string& version, const app_services::MacPaketi& package) {
    const std::string message = app_services::update_signed_message(kLabel, version, package);
    unsigned char signature[crypto_sign_BYTES];
    // The length output may be null because a detached signature has the fixed size
    // crypto_sign_BYTES.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key);
    return hex(signature, sizeof signature);
  }
  // The package starts with an empty signature, which is filled in afterwards. This works because
  // the signature is not part of the message. A caller that changes the version, size or digest
  // later leaves the signature stale, which several rows below rely on.
  app_services::GuncellemeBilgisi signed_record(const std::string& url, std::uint64_t size = 10) {
    app_services::GuncellemeBilgisi record{"9.0.0", "d", "u", "n",
                                           app_services::MacPaketi{url, size, kDigest, ""}};
    record.mac->signature = sign(record.version, *record.mac);
    return record;
  }

  TempDir dir;
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

TEST_F(UpdateVerify, TheSignedMessageHasItsFixedForm) {
  const app_services::MacPaketi package{"u", 1234, "ABCdef", "s"};
  // The parts are joined by zero bytes, the version is trimmed and the digest put in lower case;
  // url and signature stay out. The length must be given, as a zero byte would end a C string:
  // 16+1+5+1+4+1+6 = 34. An octal escape takes at most three digits, so \0009 is a zero byte
  // followed by the character 9.
  EXPECT_EQ(app_services::update_signed_message(kLabel, " 9.0.0\n", package),
            std::string("corvak-test-0001\0009.0.0\0001234\000abcdef", 34));
}

TEST_F(UpdateVerify, RecordChecksInOrder) {
  // Rows for the address and for size 0 are signed anew, so the signature fits and the package
  // check alone can refuse them. "running version" and "short digest" also make the signature
  // stale, yet expect another error, which shows that the version and package checks come before
  // the signature. Cutting the signature to 126 digits leaves 63 bytes.
  const struct {
    std::string name;
    std::function<void(app_services::GuncellemeBilgisi&)> change;
    std::string error;  // empty: passes
  } cases[] = {
      {"signed", [](app_services::GuncellemeBilgisi&) {}, ""},
      {"host in capitals",
       [&](app_services::GuncellemeBilgisi& r) {
         // The host is compared without regard to case, while the "capital scheme" row shows that
         // the scheme is not.
         r = signed_record("https://UPDATES.Example.COM/p.zip");
       },
       ""},
      {"no package", [](app_services::GuncellemeBilgisi& r) { r.mac.reset(); },
       "updates.error_no_package"},
      {"running version", [&](app_services::GuncellemeBilgisi& r) { r.version = "0.9.1"; },
       "updates.error_not_newer"},
      {"port",
       [&](app_services::GuncellemeBilgisi& r) {
         r = signed_record("https://updates.example.com:8443/p.zip");
       },
       "updates.error_bad_package"},
      {"user",
       [&](app_services::GuncellemeBilgisi& r) {
         r = signed_record("https://me@updates.example.com/p.zip");
       },
       "updates.error_bad_package"},
      {"capital scheme",
       [&](app_services::GuncellemeBilgisi& r) {
         r = signed_record("HTTPS://updates.example.com/p.zip");
       },
       "updates.error_bad_package"},
      {"http",
       [&](app_services::GuncellemeBilgisi& r) {
         r = signed_record("http://updates.example.com/p.zip");
       },
       "updates.error_bad_package"},
      {"sub-domain",
       [&](app_services::GuncellemeBilgisi& r) {
         r = signed_record("https://a.updates.example.com/p.zip");
       },
       "updates.error_bad_package"},
      {"size 0",
       [&](app_services::GuncellemeBilgisi& r) {
         r = signed_record("https://updates.example.com/p.zip", 0);
       },
       "updates.error_bad_package"},
      {"short digest", [](app_services::GuncellemeBilgisi& r) { r.mac->sha256.pop_back(); },
       "updates.error_bad_package"},
      {"63 signature bytes",
       [](app_services::GuncellemeBilgisi& r) { r.mac->signature.resize(126); },
       "updates.error_bad_signature"},
      {"not hex", [](app_services::GuncellemeBilgisi& r) { r.mac->signature[0] = 'g'; },
       "updates.error_bad_signature"},
      {"other size signed", [](app_services::GuncellemeBilgisi& r) { r.mac->size = 11; },
       "updates.error_bad_signature"},
      {"other version signed", [](app_services::GuncellemeBilgisi& r) { r.version = "9.0.1"; },
       "updates.error_bad_signature"},
  };
  for (const auto& c : cases) {
    // Built anew for every row, so one row's change cannot reach the next.
    app_services::GuncellemeBilgisi record =
        signed_record("https://updates.example.com/Corvak-9.0.0.zip");
    c.change(record);
    const auto checked = app_services::verify_update_record(record);
    // The streamed text is evaluated on failure alone, so error() is not called on a result that
    // holds success.
    if (c.error.empty())
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    else
      EXPECT_EQ(error_of(checked), c.error) << c.name;
  }
}

TEST_F(UpdateVerify, AMissingOrInvalidKeyLeavesEveryPackageUnsigned) {
  const app_services::GuncellemeBilgisi record = signed_record("https://updates.example.com/p.zip");
  // The record was signed while a good key was loaded. A key that is empty, of the wrong length,
  // not hex or not usable gives error_unsigned and not error_bad_signature, so a bad key is told
  // apart from a bad package.
  for (const std::string& key :
       {std::string(), std::string(63, 'a'), std::string(62, 'a'), std::string(64, 'z'),
        // 2^255 - 18: not a point on the curve
        std::string("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")}) {
    use_key(key);
    EXPECT_EQ(error_of(app_services::verify_update_record(record)), "updates.error_unsigned")
        << key;
  }
}

// Takes key and signature from OpenSSL, so the check does not rest on libsodium agreeing with
// itself.
TEST_F(UpdateVerify, OpensslSignaturesVerify) {
  const std::string d = dir.path().string();
  app_services::GuncellemeBilgisi record{
      "9.0.0", "d", "u", "n",
      app_services::MacPaketi{"https://updates.example.com/p.zip", 5, kDigest, ""}};
  // Binary mode keeps the message's zero bytes and digits exactly as they will be verified.
  std::ofstream(dir / "message", std::ios::binary)
      << app_services::update_signed_message(kLabel, record.version, *record.mac);
  // The last 32 bytes of an Ed25519 public key in DER form are the raw key. -rawin passes the
  // message whole, as Ed25519 does not sign a digest made beforehand. Error output of the key and
  // signing steps is merged into the result, so on success it holds just the signature digits, and
  // otherwise the length checks below print the reason.
  const std::string out =
      corvak::testing::command_output("cd '" + d +
                                      "' && openssl genpkey -algorithm ed25519 -out k.pem 2>&1 && "
                                      "openssl pkey -in k.pem -pubout -outform DER 2>/dev/null | "
                                      "tail -c 32 | od -An -tx1 | tr -d ' \\n' > pub.hex && "
                                      "openssl pkeyutl -sign -rawin -inkey k.pem -in message -out "
                                      "sig 2>&1 && od -An -tx1 sig | tr -d ' \\n'");
  std::ifstream pub(dir / "pub.hex");
  const std::string key((std::istreambuf_iterator<char>(pub)), std::istreambuf_iterator<char>());
  ASSERT_EQ(key.size(), 64u) << out;
  ASSERT_EQ(out.size(), 128u) << out;
  // Replaces the key pair's public key from SetUp, which could not verify this signature.
  use_key(key);
  record.mac->signature = out;
  EXPECT_TRUE(app_services::verify_update_record(record));
  // Puts in a different but valid hex digit, so the text still decodes and the signature check
  // itself has to refuse it.
  record.mac->signature[0] = record.mac->signature[0] == '0' ? '1' : '0';
  EXPECT_EQ(error_of(app_services::verify_update_record(record)), "updates.error_bad_signature");
}

TEST_F(UpdateVerify, TheFileMustMatchSizeAndDigest) {
  const fs::path file = dir / "Corvak-9.0.0.zip";
  std::ofstream(file, std::ios::binary) << "package!";
  // sha256("package!")
  const std::string digest =
      corvak::testing::command_output("sha256sum '" + file.string() + "' | cut -c1-64");
  // 64 digits and the newline that cut prints, which substr drops.
  ASSERT_EQ(digest.size(), 65u);
  const std::string hex_digest = digest.substr(0, 64);
  std::string upper = hex_digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The file holds 8 bytes. A size of 9 with the right digest and a wrong digest with the right
  // size must both fail, so neither check can stand in for the other. The digest in capitals
  // passes, and a missing file has its own error.
  const struct {
    fs::path path;
    app_services::MacPaketi package;
    std::string error;
  } cases[] = {
      {file, {"u", 8, hex_digest, ""}, ""},
      {file, {"u", 8, upper, ""}, ""},
      {file, {"u", 9, hex_digest, ""}, "updates.error_bad_package"},
      {file, {"u", 8, std::string(64, '0'), ""}, "updates.error_bad_package"},
      {dir / "missing.zip", {"u", 8, hex_digest, ""}, "updates.error_download"},
  };
  for (const auto& c : cases) {
    const auto checked = app_services::verify_update_file(c.path, c.package);
    if (c.error.empty())
      EXPECT_TRUE(checked) << c.package.sha256 << ": " << checked.error();
    else
      EXPECT_EQ(error_of(checked), c.error) << c.path << " " << c.package.size;
  }
}

TEST(UpdateConstantsFile, NamesItsFourKeysAndRefusesAnythingElseWhole) {
  TempDir dir;
  const fs::path file = dir / "constants.json";
  // Overwrites the same file and returns the error text, which is empty when the load succeeded.
  const auto load = [&](const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
    return error_of(app_services::load_update_constants_for_tests(file));
  };
  ASSERT_EQ(load(R"({"feed_url":"https://f/feed.json","host":"h","public_key":"k","label":"l"})"),
            "");
  // a key left out keeps what was there
  ASSERT_EQ(load(R"({"host":"other"})"), "");
  EXPECT_EQ(app_services::update_constants().feed_url, "https://f/feed.json");
  EXPECT_EQ(app_services::update_constants().host, "other");
  EXPECT_EQ(app_services::update_constants().public_key, "k");
  EXPECT_EQ(app_services::update_constants().label, "l");
  // The first two texts carry a valid label next to an unknown key or a host of the wrong type.
  // That label must not be taken over either, so nothing may be stored until the whole text has
  // been accepted.
  for (const std::string bad :
       {R"({"label":"x","CORVAK_UPDATE_HOST":"x"})", R"({"label":"x","host":5})", "[1]", "{"}) {
    EXPECT_NE(load(bad), "") << bad;
    EXPECT_EQ(app_services::update_constants().host, "other") << bad;
    EXPECT_EQ(app_services::update_constants().label, "l") << bad;
  }
  EXPECT_NE(error_of(app_services::load_update_constants_for_tests(dir / "missing.json")), "");
}

}  // namespace
}  // namespace corvak

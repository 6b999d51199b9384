// Serving a package's clip copies, pictures and data files over loopback:
// whole files, single byte ranges and the refusals before any byte is read.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "package_fixture.h"

namespace corvak::eslik::test {
namespace {

namespace fs = std::filesystem;
using corvak::testing::HttpReply;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

std::vector<std::string> header_names(const HttpReply& r) {
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Type" || k == "Accept-Ranges" || k == "Cache-Control" || k == "Content-Range")
      names.push_back(k);
  return names;
}

class ServingTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    if (HasFatalFailure()) return;
    id = open_package();
    content = pattern(1000);
    clip_file(5, false, content);
  }
  HttpReply get(const std::string& path,
                std::vector<std::pair<std::string, std::string>> extra = {}) {
    return call(phone_a, "GET", "/v1/paket/" + id + path, {}, std::move(extra));
  }
  std::string id;
  std::string content;
};

TEST_F(ServingTest, WholeFileAndByteRanges) {
  auto whole = get("/klip/5/kopya");
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("Cache-Control"), "no-store");
  EXPECT_EQ(header_names(whole),
            (std::vector<std::string>{"Content-Type", "Accept-Ranges", "Cache-Control"}));

  struct Case {
    const char* range;
    std::size_t start, end;
  } parts[] = {{"bytes=0-99", 0, 99},       {"bytes=900-", 900, 999}, {"bytes=900-5000", 900, 999},
               {"bytes=999-999", 999, 999}, {" bytes= 5 - 9 ", 5, 9}, {"bytes=+5-", 5, 999},
               {"bytes=0-0", 0, 0}};
  for (const auto& c : parts) {
    auto r = get("/klip/5/kopya", {{"Range", c.range}});
    ASSERT_EQ(r.status, 206) << c.range << ": " << r.body;
    EXPECT_EQ(r.body, content.substr(c.start, c.end - c.start + 1)) << c.range;
    EXPECT_EQ(r.header("Content-Range"),
              "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000")
        << c.range;
    EXPECT_EQ(header_names(r), (std::vector<std::string>{"Content-Type", "Accept-Ranges",
                                                         "Cache-Control", "Content-Range"}));
  }
  for (const char* range :
       {"bytes=1000-", "bytes=5-4", "bytes=-100", "bytes=0-1,5-6", "items=0-1", "Bytes=0-1",
        "bytes =0-1", "bytes=+-", "bytes=0-x", "bytes=18446744073709551616-", "bytes=5"}) {
    auto r = get("/klip/5/kopya", {{"Range", range}});
    EXPECT_EQ(error_of(r), "416 aralik_hatali istenen aralık dosyada yok") << range;
    EXPECT_EQ(r.header("Content-Range"), "") << range;
  }
  // The header is found in any letter case.
  EXPECT_EQ(get("/klip/5/kopya", {{"rAnGe", "bytes=10-11"}}).body, content.substr(10, 2));
}

TEST_F(ServingTest, EmptyFile) {
  clip_file(6, true, "");
  auto whole = get("/klip/6/resim");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "");
  for (const char* range : {"bytes=0-", "bytes=0-0", "bytes=0-10"})
    EXPECT_EQ(error_of(get("/klip/6/resim", {{"Range", range}})),
              "416 aralik_hatali istenen aralık dosyada yok")
        << range;
}

TEST_F(ServingTest, ClipRouteChecks) {
  struct Case {
    std::string path;
    std::string error;  // empty: served
  } cases[] = {
      {"/klip/+5/kopya", ""},
      {"/klip/5a/kopya", "400 bicim klip kimliği sayı değil"},
      {"/klip/abc/kopya", "400 bicim klip kimliği sayı değil"},
      {"/klip/+/kopya", "400 bicim klip kimliği sayı değil"},
      {"/klip/99999999999999999999/kopya", "400 bicim klip kimliği sayı değil"},
      {"/klip/5/Kopya", "404 yok böyle bir uç yok"},
      {"/klip/5a/Kopya", "400 bicim klip kimliği sayı değil"},
      {"/klip/9/kopya", "404 pakette_yok bu klip pakette değil"},
      {"/klip/-5/kopya", "404 pakette_yok bu klip pakette değil"},
      {"/klip/6/kopya", "409 hazir_degil Mac bu dosyayı henüz hazırlamadı"},
      {"/klip/5/resim", "409 hazir_degil Mac bu dosyayı henüz hazırlamadı"},
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << c.path;
      EXPECT_EQ(r.body, content) << c.path;
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.path;
    }
  }
  // Located but gone from the disk.
  fs::remove(f.dir.path() / "medya" / "5.mp4");
  EXPECT_EQ(error_of(get("/klip/5/kopya")),
            "409 hazir_degil dosya açılamadı: No such file or directory");
  // Another phone, another package id.
  EXPECT_EQ(error_of(call(phone_b, "GET", "/v1/paket/" + id + "/klip/5/kopya")),
            "403 paket_baska_telefonda bu paket başka bir telefonda");
  EXPECT_EQ(error_of(call(phone_a, "GET", "/v1/paket/" + std::string(32, 'f') + "/klip/5/kopya")),
            "404 paket_yok böyle açık bir paket yok");
}

TEST_F(ServingTest, DataFilesByListedNameOnly) {
  auto r = get("/veri/sesler", {{"Range", "bytes=1-2"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "al");
  EXPECT_EQ(r.header("Content-Range"), "bytes 1-2/5");
  const fs::path veri = packages() / id / "veri";
  // Files in the folder that the catalogue does not list are not served.
  for (const std::string& name :
       {std::string("Sesler"), std::string("ses.ler"), std::string(65, 's'), std::string("gizli")})
    std::ofstream(veri / name) << "x";
  for (const std::string& name :
       {std::string("Sesler"), std::string("ses.ler"), std::string(65, 's'), std::string("gizli"),
        std::string("..%2Fkatalog.json")})
    EXPECT_EQ(error_of(get("/veri/" + name)), "404 yok pakette böyle bir veri yok") << name;
}

std::int64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Reads one answer, counting the body's bytes instead of keeping them; the
// last four bytes are kept.
struct CountedReply {
  int status = 0;
  std::uint64_t bytes = 0;
  std::string tail;
};
CountedReply counted_get(std::uint16_t port, const std::string& request) {
  CountedReply out;
  int fd = corvak::testing::connect_loopback(port);
  if (fd < 0) return out;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  std::vector<char> buffer(1 << 20);
  bool in_body = false;
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (!in_body) {
      head.append(chunk);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      out.status = std::stoi(head.substr(9, 3));
      chunk = std::string_view(head).substr(end + 4);
      in_body = true;
    }
    out.bytes += chunk.size();
    if (chunk.size() >= 4)
      out.tail.assign(chunk.substr(chunk.size() - 4));
    else
      out.tail = (out.tail + std::string(chunk))
                     .substr(std::max<std::size_t>(out.tail.size() + chunk.size(), 4) - 4);
  }
  ::close(fd);
  return out;
}

TEST_F(ServingTest, TwoGibibyteSparseFileStreams) {
  const std::uint64_t size = 2ull << 30;
  const fs::path big = f.dir.path() / "medya" / "buyuk.mp4";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "SON!", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
  }
  {
    std::lock_guard l(f.host->mutex);
    f.host->files[{7, false}] = CompanionHost::LocatedFile{big, std::nullopt};
  }
  const std::string target = "/v1/paket/" + id + "/klip/7/kopya";
  auto request = [&](std::vector<std::pair<std::string, std::string>> extra) {
    auto headers =
        phone_a.signed_headers("GET", target, "", static_cast<std::int64_t>(f.now->load()));
    for (auto& h : extra) headers.push_back(std::move(h));
    return corvak::testing::http_request_text("GET", target, headers, "");
  };
  const auto before = peak_rss_kib();
  auto tail = counted_get(service->main_address().port, request({{"Range", "bytes=2147483000-"}}));
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.bytes, size - 2147483000);
  EXPECT_EQ(tail.tail, "SON!");
  auto whole = counted_get(service->main_address().port, request({}));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.bytes, size);
  EXPECT_EQ(whole.tail, "SON!");
  EXPECT_LT(peak_rss_kib() - before, 256 * 1024) << "the body is never held whole";
}

TEST_F(ServingTest, AnAnswerThePhoneStopsReadingIsLogged) {
  // A sparse 1 GiB copy: far more than the loopback buffers hold, so the
  // answer is still being written when the phone goes away.
  const fs::path big = f.dir.path() / "medya" / "yarim.mp4";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
    ::close(fd);
  }
  {
    std::lock_guard l(f.host->mutex);
    f.host->files[{7, false}] = CompanionHost::LocatedFile{big, std::nullopt};
  }
  const std::string target = "/v1/paket/" + id + "/klip/7/kopya";
  const auto headers =
      phone_a.signed_headers("GET", target, "", static_cast<std::int64_t>(f.now->load()));
  const auto request = corvak::testing::http_request_text("GET", target, headers, "");
  int fd = corvak::testing::connect_loopback(service->main_address().port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::vector<char> buffer(64 * 1024);
  ASSERT_GT(::recv(fd, buffer.data(), buffer.size(), 0), 0) << "the answer has begun";
  // Reset rather than close, so the service's next write fails at once.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);

  const std::string expected = "eşlik GET " + target + ": cevap yarıda kaldı: ";
  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    for (const auto& l : f.log_lines())
      if (l.rfind(expected, 0) == 0) line = l;
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(line.empty()) << "no log line for the broken answer";
  EXPECT_EQ(line.substr(expected.size()), "bağlantı hatası");
  // The service goes on answering.
  EXPECT_EQ(get("/klip/5/kopya").body, content);
}

TEST(ByteRange, ParsedAgainstTheSize) {
  EXPECT_EQ(parse_byte_range("bytes=0-", 1)->end, 0u);
  EXPECT_FALSE(parse_byte_range("bytes=0-", 0));
  EXPECT_EQ(parse_byte_range("bytes=3-18446744073709551615", 10)->end, 9u);
  EXPECT_FALSE(parse_byte_range("bytes=3-18446744073709551616", 10));
  EXPECT_EQ(parse_clip_id("-0"), 0);
  EXPECT_EQ(parse_clip_id("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(parse_clip_id("9223372036854775808"));
  EXPECT_FALSE(parse_clip_id("-"));
  EXPECT_FALSE(parse_clip_id("+-1"));
  EXPECT_FALSE(parse_clip_id(""));
}

}  // namespace
}  // namespace corvak::eslik::test

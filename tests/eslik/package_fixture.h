/*
 * Drives a real CompanionService through HTTP calls signed by two simulated phones. SetUp
 * registers both phones, starts the service, opens the send window and installs a builder, so a
 * test can begin with open_package() or call(). The fake host in f is shared between the test and
 * the service: build_clips() and clip_file() change what it answers, under its mutex, and later
 * requests see the change. restart() swaps the service but keeps f, so what lies on disk and in
 * the host carries over.
 */
#pragma once
// A started companion service with two paired phones, the send window open
// and a host whose package build writes real files, for the package routes
// over real loopback sockets.
#include <gtest/gtest.h>

#include <fstream>

#include "companion_fakes.h"
#include "support/phone_simulator.h"

namespace corvak::eslik::test {

// The name follows from the id, so clip 5 is "klip-5.mov"; fields not set here keep their
// defaults.
inline KlipKaydi clip_record(std::int64_t id) {
  KlipKaydi k;
  k.id = id;
  k.ad = "klip-" + std::to_string(id) + ".mov";
  k.sure_ms = 1000;
  return k;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids and keys differ between the phones, so a request signed by one cannot pass for the
    // other. The registry entries below must hold the same keys the simulators sign with.
    phone_a.id = std::string(32, 'a');
    phone_a.key.fill(7);
    phone_b.id = std::string(32, 'b');
    phone_b.key.fill(9);
    f.registry->phones = {{phone_a.id, "Telefon A", phone_a.key},
                          {phone_b.id, "Telefon B", phone_b.key}};
    start();
    set_send_open(true);
    // By default: clips 5, 6 and 7 and the data file "sesler".
    build_clips({5, 6, 7}, {{"sesler", "dalga"}});
  }

  // Returns void because ASSERT_TRUE leaves the enclosing function on failure, which happens here
  // before the failed result could be moved from.
  void start() {
    auto s = f.start();
    ASSERT_TRUE(s) << s.error().text();
    service = std::move(*s);
  }
  void restart() {
    // The old service is destroyed before the new one starts, so two never run over the same
    // folder at once.
    service.reset();
    start();
  }

  void set_send_open(bool open) {
    auto state = lock_companion_state(service->context());
    (*state)->send_open = open;
  }

  // The build answers these clips and writes these data files.
  void build_clips(std::vector<std::int64_t> ids,
                   std::vector<std::pair<std::string, std::string>> data = {}) {
    std::lock_guard l(f.host->mutex);
    // ids and data are captured by copy, since the builder outlives this call and runs later, once
    // for each build the host is asked for.
    f.host->builder =
        [ids, data](const PaketIstegi&,
                    const std::filesystem::path& veri) -> std::expected<PaketIcerigi, std::string> {
      PaketIcerigi content;
      content.katalog.dil = "tr";
      for (auto id : ids) content.katalog.klipler.push_back(clip_record(id));
      for (const auto& [name, bytes] : data) {
        std::ofstream(veri / name, std::ios::binary) << bytes;
        content.veri_adlari.push_back(name);
      }
      return content;
    };
  }

  // A file the host locates for a clip.
  std::filesystem::path clip_file(std::int64_t id, bool picture, const std::string& bytes) {
    const auto path = f.dir.path() / "medya" / (std::to_string(id) + (picture ? ".jpg" : ".mp4"));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    std::lock_guard l(f.host->mutex);
    f.host->files[{id, picture}] = CompanionHost::LocatedFile{path, std::nullopt};
    return path;
  }

  // The signature covers method, target, body and the fixture's current time; extra headers are
  // added afterwards and stay unsigned. If the transport fails, the test is marked failed and a
  // default reply comes back, so the caller can go on. The port is read on each call, which keeps
  // this working after restart().
  corvak::testing::HttpReply call(const corvak::testing::PhoneSimulator& phone,
                                  const std::string& method, const std::string& target,
                                  const std::string& body = {},
                                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto headers =
        phone.signed_headers(method, target, body, static_cast<std::int64_t>(f.now->load()));
    for (auto& h : extra) headers.push_back(std::move(h));
    auto reply =
        corvak::testing::http_call(service->main_address().port, method, target, headers, body);
    EXPECT_TRUE(reply) << method << " " << target;
    return reply ? *reply : corvak::testing::HttpReply{};
  }
  // POST /v1/paket by phone A, the package id of a 200 answer.
  std::string open_package(const std::string& body = {}) {
    auto reply = call(phone_a, "POST", "/v1/paket", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto j = reply.json();
    return j.is_object() && j.contains("paket") ? j["paket"].get<std::string>() : std::string();
  }
  // Joins status, code and message into one comparable line, such as "404 paket_yok böyle açık bir
  // paket yok". A reply without "hata" shows its status in parentheses and the raw body, so it
  // cannot match an expected error by accident.
  static std::string error_of(const corvak::testing::HttpReply& r) {
    auto j = r.json();
    if (!j.is_object() || !j.contains("hata"))
      return "(" + std::to_string(r.status) + ") " + r.body;
    return std::to_string(r.status) + " " + j["hata"].get<std::string>() + " " +
           j["mesaj"].get<std::string>();
  }
  std::filesystem::path packages() const { return f.folder() / "paketler"; }

  // Members are destroyed in reverse order, so the service stops while the folder and host inside
  // f still exist. Keep f declared first.
  ServiceFixture f;
  std::unique_ptr<CompanionService> service;
  corvak::testing::PhoneSimulator phone_a;
  corvak::testing::PhoneSimulator phone_b;
};

}  // namespace corvak::eslik::test

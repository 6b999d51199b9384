/*
 * Turns device events into JSON messages sent through gonder, and command lines into actions. A
 * device is tracked by id in cihazlar, with kilitli, hazir and sonOturumIstegi holding its state;
 * cihazOlayi reports that state, so handlers update it first. Until its id is in hazir, a timer
 * chain started by oturumuYinele keeps asking for a session. Callbacks from an object that is no
 * longer the one kept under its id are mostly ignored.
 */
#include "telefon.h"

#include <corvak_tool/json_lines.h>

namespace corvak::tools::telefon {

namespace {
constexpr Seconds kRetryStep{3.0};
constexpr Seconds kReopenDelay{0.5};
constexpr Seconds kDownloadQuiet{10.0};
constexpr Seconds kRequestSpacing{20.0};
}  // namespace

Telefon::Telefon(Loop& loop_, Sender gonder_) : loop(loop_), gonder(std::move(gonder_)) {}

std::string Telefon::kimlik(const DeviceInfo& info) {
  if (!info.uuid.empty()) return info.uuid;
  if (!info.name.empty()) return info.name;
  return "?";
}

void Telefon::komut(const std::string& line) {
  auto parsed = tools::parse_line(line);
  // Anything that isn't a JSON object with a string "komut" is dropped without an answer, as is an
  // unknown command.
  if (!parsed.value || !parsed.value->is_object()) return;
  const auto& command = *parsed.value;
  auto name = command.find("komut");
  if (name == command.end() || !name->is_string()) return;
  const auto& komut_adi = name->get_ref<const std::string&>();
  if (komut_adi == "indir") {
    indir(command);
  } else if (komut_adi == "iptal") {
    iptal(command);
  } else if (komut_adi == "kare") {
    kare(command);
  } else if (komut_adi == "cik") {
    loop.stop(0);
  }
}

DeviceRef Telefon::cihaz(const std::string& id) const {
  auto found = cihazlar.find(id);
  return found == cihazlar.end() ? nullptr : found->second;
}

void Telefon::not_(const std::string& m) { gonder({{"olay", "not"}, {"m", m}}); }

void Telefon::notBirKez(const std::string& id, const std::string& m) {
  // insert() reports true only for a new text, so a retry failing the same way every 3 seconds
  // writes one note.
  if (yazilanNot[id].insert(m).second) not_(m);
}

bool Telefon::indirmeSakin() const {
  // With sonIndirme at 100 s, this turns true only after 110 s, and only while surenler is empty.
  return surenler.empty() && (!sonIndirme || loop.now() - *sonIndirme > kDownloadQuiet);
}

void Telefon::cihazOlayi(const DeviceRef& device) {
  auto info = device->info();
  auto id = kimlik(info);
  auto locked = kilitli.find(id);
  gonder({{"olay", "cihaz"},
          {"id", id},
          {"ad", info.name.empty() ? "?" : info.name},
          {"tur", info.product_kind},
          {"apple", appleMi(info)},
          {"kilitli", locked != kilitli.end() && locked->second},
          {"katalog", hazir.contains(id)}});
}

void Telefon::device_added(const DeviceRef& device) {
  auto info = device->info();
  // Ignored devices never enter cihazlar, so kept() rejects their later events.
  if (!info.camera || info.transport.find("MassStorage") != std::string::npos) return;
  auto id = kimlik(info);
  cihazlar[id] = device;
  cihazOlayi(device);
  sonOturumIstegi[id] = loop.now();
  device->request_session();
  oturumuYinele(id);
}

void Telefon::device_removed(const DeviceRef& device) { cikarildi(device); }

void Telefon::cikarildi(const DeviceRef& device) {
  auto id = kimlik(device->info());
  // A removal can be announced twice; the second finds nothing to erase and sends no message. The
  // id stays in yineleyen until the pending step sees that the device is gone.
  if (!cihazlar.erase(id)) return;
  hazir.erase(id);
  dosyalar.erase(id);
  kilitli.erase(id);
  sonOturumIstegi.erase(id);
  bosAndroid.erase(id);
  gonder({{"olay", "gitti"}, {"id", id}});
}

// Only the device object that is kept under its id speaks for it: a stale
// object (replaced by a newer one under the same id) or an ignored device
// (mass storage) changes nothing.
bool Telefon::kept(const DeviceRef& device) const {
  auto found = cihazlar.find(kimlik(device->info()));
  return found != cihazlar.end() && found->second == device;
}

void Telefon::session_opened(const DeviceRef& device, const std::optional<std::string>& error) {
  auto id = kimlik(device->info());
  if (!kept(device)) return;
  notBirKez(id, error ? "oturum: " + *error : "oturum: açıldı");
  if (error) {
    // Any session error counts as locked, but only the change is announced, not every failed
    // retry.
    if (!kilitli[id]) {
      kilitli[id] = true;
      cihazOlayi(device);
    }
    oturumuYinele(id);
  } else if (kilitli[id]) {
    kilitli[id] = false;
    cihazOlayi(device);
  }
}

void Telefon::catalogue_ready(const DeviceRef& device) {
  auto id = kimlik(device->info());
  if (!kept(device)) return;
  // Being in hazir is also what ends the retry chain at its next step.
  hazir.insert(id);
  kilitli[id] = false;
  if (appleMi(device->info())) listeyiYinele(id);
  if (!bosAndroid.contains(id)) yazilanNot.erase(id);
  cihazOlayi(device);
  katalogOlayi(device);
}

void Telefon::access_restricted(const DeviceRef& device) {
  auto id = kimlik(device->info());
  if (!kept(device)) return;
  not_("kilit bildirimi: kilitlendi");
  // Must precede the retry, or its first step would find the id in hazir and stop.
  hazir.erase(id);
  kilitli[id] = true;
  cihazOlayi(device);
  oturumuYinele(id);
}

void Telefon::access_unrestricted(const DeviceRef& device) {
  auto id = kimlik(device->info());
  if (!kept(device)) return;
  not_("kilit bildirimi: açıldı");
  kilitli[id] = false;
  cihazOlayi(device);
  if (!device->has_open_session()) {
    sonOturumIstegi[id] = loop.now();
    device->request_session();
  }
  oturumuYinele(id);
}

void Telefon::oturumuTazele(const DeviceRef& device) {
  auto id = kimlik(device->info());
  sonOturumIstegi[id] = loop.now();
  if (!device->has_open_session()) {
    device->request_session();
    return;
  }
  device->request_close_session();
  // The device is looked up again by id, as it may have been removed or replaced during the half
  // second.
  loop.after(kReopenDelay, [this, id] {
    if (auto current = cihaz(id)) current->request_session();
  });
}

void Telefon::oturumuYinele(const std::string& id) {
  // One chain per id: while one is running, the insert fails and no second timer starts.
  if (yineleyen.insert(id).second) oturumuYineleAdimi(id);
}

void Telefon::oturumuYineleAdimi(const std::string& id) {
  loop.after(kRetryStep, [this, id] {
    auto device = cihaz(id);
    if (!device || hazir.contains(id)) {
      yineleyen.erase(id);
      return;
    }
    // Refreshing may close an open session, so it waits for downloads to be quiet; the chain
    // itself goes on.
    if (indirmeSakin()) {
      auto last = sonOturumIstegi.find(id);
      // A locked device is asked at each 3-second step. Otherwise 20 seconds must have passed
      // since the last request, so one made at 0 is repeated at the 21-second step.
      if (kilitli[id] || last == sonOturumIstegi.end() ||
          loop.now() - last->second >= kRequestSpacing) {
        oturumuTazele(device);
      }
    }
    oturumuYineleAdimi(id);
  });
}

}  // namespace corvak::tools::telefon

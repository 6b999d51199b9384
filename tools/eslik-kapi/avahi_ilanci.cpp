/*
 * Publishes services through one shared Avahi client and reports what becomes of each to its own
 * listener. AvahiIlanci owns the client and keeps raw pointers to the live AvahiIlan objects, each
 * of which holds one entry group. Client state changes arrive in istemci_durumu and are passed on
 * to those objects, which publish, reset or drop their groups; group state changes go straight to
 * the object concerned. When the daemon disconnects, the groups are dropped first, then the
 * client, and a new client is made that waits for the daemon.
 */
#include "avahi_ilanci.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>

namespace corvak::tools::eslik_kapi {

namespace {
// A D-Bus policy that refuses us is the Linux form of a refused
// local-network permission.
bool izin_hatasi(int error) {
  return error == AVAHI_ERR_ACCESS_DENIED || error == AVAHI_ERR_NOT_PERMITTED;
}

IlanOlayi hata_olayi(IlanOlayi::Tur tur, int error) {
  return IlanOlayi{tur, avahi_strerror(error), izin_hatasi(error)};
}
}  // namespace

class AvahiIlan final : public Ilan {
 public:
  AvahiIlan(AvahiIlanci& owner, HizmetTanimi hizmet, Ilanci::Dinleyici dinleyici)
      : owner_(owner), hizmet_(std::move(hizmet)), dinleyici_(std::move(dinleyici)) {}

  // Freeing the group ends its callbacks, which carry this pointer, and leaving the owner's list
  // ends calls from client state changes. The owner must outlive this object, since cikar is
  // called on it here.
  ~AvahiIlan() override {
    grubu_birak();
    owner_.cikar(this);
  }

  // The client is running: (re)create the group and publish.
  void yayinla(AvahiClient* client) {
    // A group that was only reset is reused; a new one is made the first time and after
    // grubu_birak.
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client, &AvahiIlan::grup_durumu, this);
      if (group_ == nullptr) {
        dinleyici_(hata_olayi(IlanOlayi::Tur::Dustu, avahi_client_errno(client)));
        return;
      }
    }
    ekle_ve_gonder();
  }

  // The daemon went away or re-registers its host name: the group is reset
  // and published again when the client runs.
  void sifirla() {
    if (group_ != nullptr) avahi_entry_group_reset(group_);
  }

  // The null left behind makes yayinla build a new group on the next client, and makes a second
  // call do nothing.
  void grubu_birak() {
    if (group_ != nullptr) avahi_entry_group_free(group_);
    group_ = nullptr;
  }

  void bildir(const IlanOlayi& olay) { dinleyici_(olay); }

 private:
  void ekle_ve_gonder() {
    AvahiStringList* txt = nullptr;
    // The record is a list of length-prefixed entries; Avahi wants the list.
    const auto& bytes = hizmet_.txt;
    std::vector<std::vector<std::uint8_t>> entries;
    // Each entry is a length byte followed by that many bytes. For {3,'a','=','b',9,'c'} the first
    // entry is "a=b" and i moves to 4; there 4 + 1 + 9 exceeds the size 6, so reading stops and
    // the first entry is kept.
    for (std::size_t i = 0; i < bytes.size();) {
      std::size_t len = bytes[i];
      if (i + 1 + len > bytes.size()) break;
      entries.emplace_back(bytes.begin() + i + 1, bytes.begin() + i + 1 + len);
      i += 1 + len;
    }
    // avahi_string_list_add prepends: add in reverse to keep the order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      txt = avahi_string_list_add_arbitrary(txt, it->data(), it->size());
    // The null domain and host select the daemon's default domain and this machine's host name.
    int rc = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        hizmet_.ad.c_str(), hizmet_.tur.c_str(), nullptr, nullptr, hizmet_.port, txt);
    // The list still belongs to the caller after the add, so it is freed before any of the returns
    // below.
    avahi_string_list_free(txt);
    // The name is already taken on this daemon. This shows up as a return code before commit,
    // while a clash found on the network arrives later in grup_durumu; both lead to yeni_ad.
    if (rc == AVAHI_ERR_COLLISION) {
      yeni_ad();
      return;
    }
    // Nothing is announced until the commit. Success here only starts registration; Hazir is
    // reported when the group becomes established.
    if (rc >= 0) rc = avahi_entry_group_commit(group_);
    if (rc < 0) dinleyici_(hata_olayi(IlanOlayi::Tur::Dustu, rc));
  }

  // Picks the next free-looking name, for example "Ev" becomes "Ev #2", and publishes again,
  // repeating through ekle_ve_gonder while the daemon reports a local clash. The name is stored in
  // hizmet_, so a later republish keeps it. The listener hears of the new name before the group is
  // filled again.
  void yeni_ad() {
    char* alt = avahi_alternative_service_name(hizmet_.ad.c_str());
    hizmet_.ad = alt;
    avahi_free(alt);
    dinleyici_(IlanOlayi{IlanOlayi::Tur::AdDegisti, hizmet_.ad});
    avahi_entry_group_reset(group_);
    ekle_ve_gonder();
  }

  static void grup_durumu(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<AvahiIlan*>(userdata);
    if (self->group_ == nullptr) self->group_ = group;  // called from inside avahi_entry_group_new
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->dinleyici_(IlanOlayi{IlanOlayi::Tur::Hazir, {}});
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        self->yeni_ad();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->dinleyici_(hata_olayi(IlanOlayi::Tur::Dustu,
                                    avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  AvahiIlanci& owner_;
  HizmetTanimi hizmet_;
  Ilanci::Dinleyici dinleyici_;
  AvahiEntryGroup* group_ = nullptr;
};

AvahiIlanci::AvahiIlanci(EventLoop& loop) : dongu_(loop) { istemci_kur(); }

// avahi_client_free also frees the client's entry groups, so they are released first; otherwise
// each group_ would dangle and be freed again by its object.
AvahiIlanci::~AvahiIlanci() {
  for (AvahiIlan* ilan : ilanlar_) ilan->grubu_birak();
  if (client_ != nullptr) avahi_client_free(client_);
}

void AvahiIlanci::istemci_kur() {
  int error = 0;
  client_hatasi_.clear();
  // NO_FAIL: without a daemon the client waits for one instead of failing.
  AvahiClient* client = avahi_client_new(
      dongu_.poll(), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* c, AvahiClientState state, void* userdata) {
        static_cast<AvahiIlanci*>(userdata)->istemci_durumu(c, state);
      },
      this, &error);
  if (client == nullptr) client_hatasi_ = avahi_strerror(error);
  // Null after a failed creation, which is what makes yayinla try again.
  client_ = client;
}

void AvahiIlanci::istemci_durumu(AvahiClient* client, int state) {
  if (client_ == nullptr) client_ = client;  // the first call comes from inside avahi_client_new
  // Works on a copy because a listener may publish another service from inside its event, which
  // would grow ilanlar_ during the loop.
  std::vector<AvahiIlan*> ilanlar = ilanlar_;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      for (AvahiIlan* ilan : ilanlar) ilan->yayinla(client);
      break;
    // The host name is not settled in these states, so services are withdrawn until the client
    // reports that it is running.
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      for (AvahiIlan* ilan : ilanlar) ilan->sifirla();
      break;
    case AVAHI_CLIENT_CONNECTING:
      for (AvahiIlan* ilan : ilanlar)
        ilan->bildir(hata_olayi(IlanOlayi::Tur::Bekliyor, AVAHI_ERR_NO_DAEMON));
      break;
    case AVAHI_CLIENT_FAILURE: {
      int error = avahi_client_errno(client);
      if (error == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away: start over and wait for it to return.
        for (AvahiIlan* ilan : ilanlar) ilan->grubu_birak();
        avahi_client_free(client);
        // Must be null before istemci_kur: istemci_durumu, called from inside avahi_client_new,
        // stores the new client only when this is null.
        client_ = nullptr;
        for (AvahiIlan* ilan : ilanlar) ilan->bildir(hata_olayi(IlanOlayi::Tur::Bekliyor, error));
        istemci_kur();
        if (client_ == nullptr)
          for (AvahiIlan* ilan : ilanlar)
            ilan->bildir(IlanOlayi{IlanOlayi::Tur::Dustu, client_hatasi_});
      } else {
        for (AvahiIlan* ilan : ilanlar) ilan->bildir(hata_olayi(IlanOlayi::Tur::Dustu, error));
      }
      break;
    }
  }
}

std::expected<std::unique_ptr<Ilan>, std::string> AvahiIlanci::yayinla(HizmetTanimi hizmet,
                                                                       Dinleyici dinleyici) {
  // Without a bus there was no client to wait with: try again on each
  // listener rebuild.
  if (client_ == nullptr) istemci_kur();
  auto ilan = std::make_unique<AvahiIlan>(*this, std::move(hizmet), std::move(dinleyici));
  // Listed before its state is known, so that a service that cannot be published yet is picked up
  // when the client starts running.
  ilanlar_.push_back(ilan.get());
  if (client_ == nullptr) {
    ilan->bildir(IlanOlayi{IlanOlayi::Tur::Dustu,
                           client_hatasi_.empty() ? "Avahi istemcisi yok" : client_hatasi_});
  } else {
    // The service was not in the list while istemci_kur ran, so it missed any state reported then;
    // the current state is asked for instead. The listener can therefore be called before yayinla
    // returns.
    switch (avahi_client_get_state(client_)) {
      case AVAHI_CLIENT_S_RUNNING:
        ilan->yayinla(client_);
        break;
      case AVAHI_CLIENT_CONNECTING:
        ilan->bildir(hata_olayi(IlanOlayi::Tur::Bekliyor, AVAHI_ERR_NO_DAEMON));
        break;
      default:
        break;  // published once the client runs again
    }
  }
  return ilan;
}

void AvahiIlanci::cikar(AvahiIlan* ilan) {
  ilanlar_.erase(std::remove(ilanlar_.begin(), ilanlar_.end(), ilan), ilanlar_.end());
}

}  // namespace corvak::tools::eslik_kapi

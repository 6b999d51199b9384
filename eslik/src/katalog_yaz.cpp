// The catalogue writer: compact JSON emitted straight into one buffer, keys
// in the order of each record, absent values as null or left out as each
// record says.
#include <cmath>

#include "eslik/src/katalog.h"
#include "runtime/strict_json.h"

namespace corvak::eslik {
namespace {

// Members of one object, separated by commas.
class Members {
 public:
  // The closing brace comes from the destructor, so an object ends where its scope ends, and a
  // nested Members must be gone before the outer one takes its next key. The destructor also runs
  // when a value throws, so a failed write leaves a closed but incomplete text that has to be
  // thrown away.
  explicit Members(std::string& out) : out_(out) { out_.push_back('{'); }
  ~Members() { out_.push_back('}'); }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;
  // Returns the shared buffer just after the colon, so the caller must append exactly one value
  // before asking for the next key. Key text is copied without escaping and therefore has to be a
  // plain literal. Keys a and b with values 1 and 2 come out as {"a":1,"b":2}.
  std::string& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_ += k;
    out_ += "\":";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void put(std::string& out, std::int64_t v) { out += std::to_string(v); }
void put(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void put(std::string& out, std::int32_t v) { out += std::to_string(v); }
void put(std::string& out, std::uint32_t v) { out += std::to_string(v); }
// Going through to_string writes the byte 65 as the digits 65; appending the byte itself would add
// the letter A.
void put(std::string& out, std::uint8_t v) { out += std::to_string(static_cast<unsigned>(v)); }
// A string literal handed to put would pick this overload, because a pointer converts to bool
// ahead of std::string. Fixed words are therefore appended with += and views go through
// write_text.
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, double v) { append_json_double(out, v); }
void put(std::string& out, float v) { append_json_float(out, v); }
// Text that is not valid UTF-8 leaves from here as an exception, so the record writers below need
// no checks of their own.
void put(std::string& out, const std::string& v) { write_text(out, v); }
// Declared before the templates below, which find them by ordinary lookup.
void put(std::string& out, const Dilim& d);
void put(std::string& out, const MetinParcasi& p);
void put(std::string& out, const Kunye& k);
void put(std::string& out, const SesBilgisi& s);
void put(std::string& out, const Vektorler& v);
void put(std::string& out, const Sahne& s);
void put(std::string& out, const KlipKaydi& k);
void put(std::string& out, const KlasorBilgi& k);

template <typename T>
void put(std::string& out, const std::optional<T>& v) {
  // The key has already been written when this runs, so an empty value must still produce
  // something, and that is null. A record that wants the key left out has to test the value before
  // it calls key.
  if (v)
    put(out, *v);
  else
    out += "null";
}

// Writes the brackets and commas and leaves each element to the callback, which must append
// exactly one value. An empty list gives [] and the numbers 3 and 8 give [3,8].
template <typename T, typename Each>
void put_list(std::string& out, const std::vector<T>& list, Each each) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    each(out, list[i]);
  }
  out.push_back(']');
}

template <typename T>
void put(std::string& out, const std::vector<T>& list) {
  // Serves element types that have a put overload. Types without one, such as Suzgec, go to
  // put_list with a callback instead.
  put_list(out, list, [](std::string& o, const T& v) { put(o, v); });
}

// std::map keeps its keys in byte order, the order the phone expects.
template <typename V>
void put(std::string& out, const std::map<std::string, V>& map) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out.push_back(',');
    first = false;
    // Map keys are data, unlike the literals given to Members, so they are escaped as text and can
    // throw on bad UTF-8.
    write_text(out, k);
    out.push_back(':');
    put(out, v);
  }
  out.push_back('}');
}

void put(std::string& out, const Dilim& d) {
  Members m(out);
  put(m.key("ofset"), d.ofset);
  put(m.key("bayt"), d.bayt);
}

void put(std::string& out, const MetinParcasi& p) {
  Members m(out);
  put(m.key("bas_ms"), p.bas_ms);
  put(m.key("son_ms"), p.son_ms);
  put(m.key("metin"), p.metin);
}

void put(std::string& out, const Kunye& k) {
  Members m(out);
  put(m.key("genislik"), k.genislik);
  put(m.key("yukseklik"), k.yukseklik);
  put(m.key("donus"), k.donus);
  put(m.key("fps"), k.fps);
  put(m.key("kodek"), k.kodek);
  put(m.key("kamera"), k.kamera);
  put(m.key("cekim"), k.cekim);
  put(m.key("boyut_bayt"), k.boyut_bayt);
  put(m.key("renk"), k.renk);
  put(m.key("enlem"), k.enlem);
  put(m.key("boylam"), k.boylam);
}

void put(std::string& out, const SesBilgisi& s) {
  Members m(out);
  put(m.key("ort_db"), s.ort_db);
  put(m.key("tepe_db"), s.tepe_db);
  put(m.key("olaylar"), s.olaylar);
  put(m.key("dalga"), s.dalga);
  put(m.key("dalga_ms"), s.dalga_ms);
}

void put(std::string& out, const Vektorler& v) {
  Members m(out);
  put(m.key("dilim"), v.dilim);
  put(m.key("kareler_ms"), v.kareler_ms);
}

void put(std::string& out, const Sahne& s) {
  Members m(out);
  put(m.key("bas_ms"), s.bas_ms);
  put(m.key("son_ms"), s.son_ms);
  put(m.key("baslik"), s.baslik);
  // The member carries an underscore because "not" is a reserved operator word in C++; the JSON
  // key does not.
  put(m.key("not"), s.not_);
}

void put(std::string& out, const KlipKaydi& k) {
  Members m(out);
  put(m.key("id"), k.id);
  put(m.key("ad"), k.ad);
  put(m.key("sure_ms"), k.sure_ms);
  put(m.key("dikey"), k.dikey);
  put(m.key("kunye"), k.kunye);
  // The key is appended while the arguments are evaluated, before the callee opens its own object,
  // so the nested brace lands right after the colon.
  write_clip_state(m.key("durum"), k.durum);
  put(m.key("dokum"), k.dokum);
  put(m.key("yazi"), k.yazi);
  // Tested before m.key is called, since a key once written cannot be taken back. An absent
  // language therefore leaves no trace in the record.
  if (k.dokum_dili) put(m.key("dokum_dili"), *k.dokum_dili);
  put(m.key("sense"), k.sense);
  // Both levels are required when read back, so a summary whose level is not
  // a finite number is sent as no summary rather than as one that cannot be
  // read again after a restart.
  if (k.ses && std::isfinite(k.ses->ort_db) && std::isfinite(k.ses->tepe_db))
    put(m.key("ses"), *k.ses);
  else
    m.key("ses") += "null";
  put(m.key("vektorler"), k.vektorler);
  write_file_facts(m.key("kopya"), k.kopya);
  write_file_facts(m.key("resim"), k.resim);
}

void put(std::string& out, const KlasorBilgi& k) {
  Members m(out);
  put(m.key("id"), k.id);
  put(m.key("ad"), k.ad);
  put(m.key("tus"), k.tus);
}

}  // namespace

// The exception saves each nested writer from passing an error up. write_catalogue turns it into
// an error result; a caller of one of the other write functions receives the exception itself,
// with its buffer partly filled.
void write_text(std::string& out, std::string_view text) {
  if (!append_json_string(out, text)) throw CatalogueWriteError{"metin geçerli UTF-8 değil"};
}

void write_file_facts(std::string& out, const std::optional<DosyaBilgi>& d) {
  if (!d) {
    out += "null";
    return;
  }
  Members m(out);
  put(m.key("bayt"), d->bayt);
  put(m.key("sha256"), d->sha256);
}

void write_data_file(std::string& out, const VeriDosyasi& v) {
  Members m(out);
  put(m.key("ad"), v.ad);
  write_file_facts(m.key("dosya"), v.dosya);
}

void write_clip_state(std::string& out, const KlipDurumu& d) {
  Members m(out);
  // This reference is the same buffer that every key call returns, so the value has to be complete
  // before the next key is requested. No decision is written as null, and a decision other than
  // Askida is written as reddet.
  std::string& karar = m.key("karar");
  if (!d.karar)
    karar += "null";
  else
    karar += *d.karar == Karar::Askida ? "\"askida\"" : "\"reddet\"";
  put(m.key("klasorler"), d.klasorler);
  put(m.key("baslik"), d.baslik);
  put(m.key("not"), d.not_);
  put(m.key("etiketler"), d.etiketler);
  put(m.key("sahneler"), d.sahneler);
}

// Gives code outside this file a way to the clip overload of put, which is local to it.
void write_clip_records(std::string& out, const std::vector<KlipKaydi>& klipler) {
  put(out, klipler);
}

void write_filters(std::string& out, const std::vector<Suzgec>& suzgecler) {
  put_list(out, suzgecler, [](std::string& o, const Suzgec& s) {
    Members m(o);
    put(m.key("anahtar"), s.anahtar);
    put(m.key("ad"), s.ad);
    put(m.key("klipler"), s.klipler);
    // The two optional keys come last and disappear when empty, so a filter with neither ends
    // after its clip list.
    if (s.eksen) put(m.key("eksen"), *s.eksen);
    if (s.grup) put(m.key("grup"), *s.grup);
  });
}

void write_filter_layout(std::string& out, const std::vector<SuzgecBolumu>& duzen) {
  put_list(out, duzen, [](std::string& o, const SuzgecBolumu& b) {
    Members m(o);
    put(m.key("id"), b.id);
    put(m.key("baslik"), b.baslik);
    put(m.key("sense"), b.sense);
    // Rows are written while the section's object is still open, since o2 is the same buffer as o.
    // Each r closes its row before put_list adds the next comma.
    put_list(m.key("satirlar"), b.satirlar, [](std::string& o2, const SuzgecSatiri& s) {
      Members r(o2);
      put(r.key("id"), s.id);
      put(r.key("baslik"), s.baslik);
      put(r.key("anahtarlar"), s.anahtarlar);
    });
  });
}

void write_search_rules(std::string& out, const std::optional<AramaKurallari>& arama) {
  // An empty value becomes null here, but write_catalogue tests first and leaves the whole key
  // out, so null appears only for callers that write the key regardless.
  if (!arama) {
    out += "null";
    return;
  }
  Members m(out);
  put(m.key("surum"), arama->surum);
  put(m.key("diller"), arama->diller);
  put(m.key("metin_dilleri"), arama->metin_dilleri);
  put(m.key("dolgu"), arama->dolgu);
  put(m.key("sozluk"), arama->sozluk);
  put(m.key("teknik_adlar"), arama->teknik_adlar);
  put(m.key("aylar"), arama->aylar);
  put(m.key("goreli"), arama->goreli);
}

void write_groups(std::string& out, const std::vector<Grup>& gruplar) {
  put_list(out, gruplar, [](std::string& o, const Grup& g) {
    Members m(o);
    // The comparison and the choice are evaluated before the append, so one complete quoted word
    // is added; a kind other than Kopya is written as tekrar.
    m.key("tur") += g.tur == GrupTuru::Kopya ? "\"kopya\"" : "\"tekrar\"";
    put(m.key("klipler"), g.klipler);
  });
}

void write_vector_format(std::string& out, const std::optional<VektorBicimi>& v) {
  if (!v) {
    out += "null";
    return;
  }
  Members m(out);
  put(m.key("model"), v->model);
  put(m.key("boyut"), v->boyut);
  put(m.key("taban"), v->taban);
  put(m.key("oran"), v->oran);
}

void write_word_list(std::string& out, const std::optional<Sozluk>& s) {
  if (!s) {
    out += "null";
    return;
  }
  Members m(out);
  put(m.key("kelimeler"), s->kelimeler);
}

std::expected<std::string, std::string> write_catalogue(const Katalog& k) {
  std::string out;
  try {
    // Members lives inside the try block so that its destructor adds the last brace before out is
    // returned. At function scope the result would be taken from out first and the brace would be
    // missing. After an exception the partial text is dropped and only the message is returned.
    Members m(out);
    put(m.key("surum"), k.surum);
    put(m.key("paket"), k.paket);
    put(m.key("mac"), k.mac);
    put(m.key("mac_adi"), k.mac_adi);
    put(m.key("acilis"), k.acilis);
    write_text(m.key("kalite"), kalite_text(k.kalite));
    put(m.key("dil"), k.dil);
    put(m.key("klasorler"), k.klasorler);
    put(m.key("etiketler"), k.etiketler);
    write_clip_records(m.key("klipler"), k.klipler);
    write_filters(m.key("suzgecler"), k.suzgecler);
    write_filter_layout(m.key("duzen"), k.duzen);
    put(m.key("adlar"), k.adlar);
    if (k.arama) write_search_rules(m.key("arama"), k.arama);
    write_groups(m.key("gruplar"), k.gruplar);
    // Unlike arama above, the vector format and the word list keep their keys when absent and are
    // written as null.
    write_vector_format(m.key("vektor"), k.vektor);
    write_word_list(m.key("sozluk"), k.sozluk);
    put_list(m.key("veriler"), k.veriler,
             [](std::string& o, const VeriDosyasi& v) { write_data_file(o, v); });
    put(m.key("hazir_bayt"), k.hazir_bayt);
    put(m.key("hazir_sayisi"), k.hazir_sayisi);
  } catch (const CatalogueWriteError& e) {
    return std::unexpected(e.message);
  }
  return out;
}

}  // namespace corvak::eslik

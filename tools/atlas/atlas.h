/*
 * Gives the modes of corvak-atlas a common set of limits, small value types and functions. In the
 * sheet job a line read by is_oku becomes an Is, calistir turns it into a JSON answer and yaz
 * prints that. Kareler carries pictures and their cells between the steps that extract, fill and
 * save them. The face count goes from sample indexes to cell rectangles to a YuzSonucu, printed by
 * yuz_json. Operations that may have no result return optional or expected, so callers must check
 * before use.
 */
#pragma once
// corvak-atlas: frame sheets, covers, model frames, frames at given times,
// dense scans and face counts. Declarations shared by the modes and tests.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "corvak_tool/video.h"

namespace corvak::tools::atlas {

inline constexpr int HUCRE = 16;
inline constexpr int SUTUN = 4;
inline constexpr double HUCRE_PIKSEL = 230400;
inline constexpr double HUCRE_TAVAN = 854;
inline constexpr int KAPAK_GENISLIK = 960;
inline constexpr int MODEL_KARE = 384;
inline constexpr int YOGUN_GENISLIK = 512;

// True when CORVAK_GORSEL_ONISLEM is exactly "sikistir"; read once at start.
bool sikistir();
void set_sikistir(bool on);

// ---- picture and video operations ----
enum class Bicim { jpeg, heic, avif };
Bicim bicimTipi(const std::string& path);
bool goruntuYaz(const cv::Mat& picture, const std::string& path, double kalite = 0.82);
std::optional<tools::VideoFacts> metadata(const std::string& video);
bool bosKare(const cv::Mat& picture);
// An absent distance is not the same as 0, which means equal hashes, so test the optional before
// comparing.
std::optional<int> dhashUzakligi(const std::string& a, const std::string& b);
std::optional<cv::Mat> kucukKare(const cv::Mat& frame);
std::optional<cv::Mat> modelKareCiz(const cv::Mat& frame);
// An empty list and no list differ: the dense scan's reader keeps an empty one as searched without
// finding text.
std::optional<std::vector<std::array<double, 4>>> yaziKutulari(const cv::Mat& frame);
cv::Mat test_resmi();

// ---- sheet cells ----
struct Hucre {
  double istenen = 0;
  double gercek = 0;
};
struct Kareler {
  // The type does not tie the two lists together, so code that adds to or removes from one has to
  // look after the other.
  std::vector<cv::Mat> frames;
  std::vector<Hucre> cells;
};
struct Kutu {
  int w = 0;
  int h = 0;
};
Kutu hucreKutusu(double w, double h);
int hucreSayisi(double sure);
Kutu ureticiBoyutu(int kutuW, int kutuH);
Kareler kareleriCikarTek(const std::string& video, double sure, int kutuW, int kutuH, int adet,
                         bool kesinAn);
bool yayilmis(const std::vector<Hucre>& cells, double sure);
Kareler kareleriCikar(const std::string& video, double sure, int kutuW, int kutuH);
// Takes the set by value, so the caller's own object stays as it was and the result is in the
// returned one.
Kareler bosHucreleriDoldur(const std::string& video, Kareler kareler, double sure, int dilimSayisi,
                           int kutuW, int kutuH);

// ---- model frames ----
struct ModelKare {
  std::string yol;
  long long ms = 0;
  std::string dhash;
};
std::string model_kare_adi(int position, double gercek);
// Single hashes may be missing without the whole list being absent, so each entry needs its own
// check.
std::optional<std::vector<ModelKare>> modelKareleriYaz(
    const Kareler& kareler, const std::vector<std::optional<std::string>>& hashes,
    const std::string& folder, int istenen);

// ---- sheet job ----
struct Is {
  long long id = 0;
  std::string src;
  std::string out;
  // These three may be left out of a job, while id, src and out always hold some value.
  std::optional<std::string> alt;
  std::optional<std::string> kapak;
  std::optional<std::string> model;
};
std::optional<Is> is_oku(const std::string& line);
// The ordered kind keeps keys as they were inserted; plain json would sort them and change the
// printed line.
nlohmann::ordered_json calistir(const Is& job);
// Writes the answer as one line; nothing when it holds a non-finite number.
void yaz(const nlohmann::ordered_json& answer);
struct Izgara {
  // Starts at 1, so dividing a cell's index by the columns is defined even for a default value.
  int sutun = 1;
  int satir = 0;
};
Izgara izgara(int n);
std::optional<cv::Mat> atlasCiz(const std::vector<cv::Mat>& frames, int kutuW, int kutuH);
std::optional<Kutu> kapakKutusu(int w, int h);

// ---- frames at given times, dense scan ----
std::vector<double> zaman_listesi(const std::string& arg);
int yogunBoyutu(int w, int h, bool model);
int kareler_modu(const std::string& video, const std::string& folder, int width,
                 const std::vector<double>& times, std::optional<double> tolerance);
// The i in an answer row is a position in times, and the reader drops a row whose i lies outside
// its batch. Filtering or sorting times before numbering would attach results to the wrong
// moments.
int yogun_modu(const std::string& video, const std::string& folder,
               const std::vector<double>& times, double tolerance, bool model, bool yazi);

// ---- face counts ----
struct YuzSonucu {
  // Wider than the reader accepts: the face worker refuses counts above 4294967295.
  long long max_faces = 0;
  // Has to be 0 exactly when max_faces is 0 and may not exceed 1; otherwise the worker counts the
  // answer as a failure.
  double max_face_ratio = 0;
  // Compared with the expected sample, so 4 frames from a sheet of sixteen cells is refused where
  // 5 passes.
  long long frames = 0;
};
enum class YuzHatasi { geometri, okunamadi, kirpilamadi, analiz };
const char* yuz_hatasi_adi(YuzHatasi h);
struct YuzKutusu {
  double x = 0, y = 0, w = 0, h = 0;  // normalised to the cell, origin bottom-left
};
struct Dikdortgen {
  int x = 0, y = 0, w = 0, h = 0;  // pixels, y from the top
};
// The number of indexes must agree with the worker: three for 3 cells, five for 5, 12 or 16.
std::expected<std::vector<int>, YuzHatasi> yuzOrnekIndisleri(long long adet);
std::expected<std::vector<Dikdortgen>, YuzHatasi> yuzHucreKutulari(long long hucreW,
                                                                   long long hucreH,
                                                                   long long sutun, long long adet,
                                                                   int sheetW, int sheetH);
// Works on the caller's sonuc in place; success carries no value of its own.
std::expected<void, YuzHatasi> ekle(YuzSonucu& sonuc, const std::vector<YuzKutusu>& boxes);
// Failure text: a reason's name, or the platform's own description.
std::expected<YuzSonucu, std::string> yuzSay(const std::string& sheet, long long hucreW,
                                             long long hucreH, long long sutun, long long adet);
// The worker accepts an object with just the three members of YuzSonucu and nothing after it. A
// fourth key would make every answer fail there.
std::string yuz_json(const YuzSonucu& s);

}  // namespace corvak::tools::atlas

#pragma once
// One append-only JSON-lines journal per transfer job in "aktarim-isleri", so a
// transfer cut short by a quit, a crash or an unplugged volume can resume.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::transfer {

namespace fs = std::filesystem;

enum class TransferState { Calisiyor = 0, Duraklatildi = 1, Bekliyor = 2, Sirada = 3 };
std::string_view transfer_state_word(TransferState state);

// A volume taking part in a job.
struct Birim {
  std::string yol;
  std::optional<std::string> kimlik;
  std::string ad;
  bool hedef = false;
  bool operator==(const Birim&) const = default;
};

// A file verified at a target.
struct Dogrulanan {
  std::string yol;
  std::uint64_t boy = 0;
  std::int64_t degisme = 0;  // nanoseconds since the epoch
  std::optional<std::string> karma;
  bool operator==(const Dogrulanan&) const = default;
};

namespace satir {
struct Bas {
  std::string komut;
  nlohmann::json args;
  std::string hedef;
  std::int64_t baslangic = 0;
  bool sirada = false;
};
struct BirimLine {
  Birim birim;
};
struct Dosya {
  Dogrulanan dosya;
};
struct Toplam {
  std::uint64_t toplam = 0;
};
struct Klasor {
  std::string kaynak, ad;
};
struct Hal {
  TransferState hal = TransferState::Calisiyor;
  std::optional<std::string> kopan;
  std::uint64_t biten = 0;
};
struct Yedek {
  Dogrulanan dosya;
};
struct Ek {
  std::string anahtar;
  nlohmann::json deger;
};
struct Tur {
  nlohmann::json deger;
};
}  // namespace satir

// One fact about a job, tagged by "t".
using Satir = std::variant<satir::Bas, satir::BirimLine, satir::Dosya, satir::Toplam, satir::Klasor,
                           satir::Hal, satir::Yedek, satir::Ek, satir::Tur>;

inline constexpr std::string_view kJournalFolder = "aktarim-isleri";

// Compact JSON, members in their fixed order, with the trailing LF.
std::string journal_line_text(const Satir& line);
// Appends one line; failures are logged, never reported. Callers hold the registry lock.
void append_journal_line(const fs::path& folder, std::string_view job_id, const Satir& line);

std::expected<Satir, std::string> read_journal_record(std::string_view line);
// Every line that parses, in file order; the others are passed over.
std::vector<Satir> read_journal_lines(std::string_view text);

}  // namespace corvak::transfer

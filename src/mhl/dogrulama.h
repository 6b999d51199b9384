#pragma once
// Verification of a copied folder against its ASC MHL history, and what the
// verification and the repair share: one MHL job at a time in the whole
// application, a stop request, and the gate every file and read passes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::mhl {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoHashList = "mhl.kayit_yok";
inline constexpr std::string_view kJobStep = "mhl_dogrulama";

// What an MHL job needs of the job table, the transfer queue and the page.
// The analysis machine and the shell fill it in at start-up; until then a job
// gets its turn at once and reports nowhere. Called from the job's thread.
struct MhlJobHost {
  // Waits for the transfer queue's turn with a job-table row of kind
  // mhl_dogrulama; the row's id, or the queue's error text.
  std::function<std::expected<std::uint64_t, std::string>(const std::string& display_name)>
      wait_turn;
  std::function<void(std::uint64_t row, std::uint64_t done, std::uint64_t total)> advance_step;
  // Removes the row and gives the queue's turn back.
  std::function<void(std::uint64_t row)> end_turn;
  // A failure to deliver is the sink's business; the job never waits on it.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // The application's transfer stop request (import_durdur, aktarma_birak).
  std::function<bool()> transfer_stop_requested;
};

void set_mhl_job_host(MhlJobHost host);

// The busy flag, taken for the life of the object.
class MhlJobSlot {
 public:
  // None when an MHL job already runs.
  static std::optional<MhlJobSlot> take();
  MhlJobSlot(MhlJobSlot&& other) noexcept;
  MhlJobSlot(const MhlJobSlot&) = delete;
  MhlJobSlot& operator=(const MhlJobSlot&) = delete;
  MhlJobSlot& operator=(MhlJobSlot&&) = delete;
  ~MhlJobSlot();

 private:
  MhlJobSlot() = default;
  bool owns_ = true;
};

// The queue's turn, given back (row removed) when the object goes.
class MhlTurn {
 public:
  static std::expected<MhlTurn, std::string> wait(const std::string& display_name);
  MhlTurn(MhlTurn&& other) noexcept;
  MhlTurn(const MhlTurn&) = delete;
  MhlTurn& operator=(const MhlTurn&) = delete;
  MhlTurn& operator=(MhlTurn&&) = delete;
  ~MhlTurn();
  void advance(std::uint64_t done, std::uint64_t total) const;

 private:
  explicit MhlTurn(std::uint64_t row) : row_(row) {}
  std::optional<std::uint64_t> row_;
};

void emit_mhl_event(std::string_view event, const nlohmann::ordered_json& payload);
void request_mhl_stop();
void clear_mhl_stop();
// Whether the MHL job or the transfers were asked to stop (no wait).
bool mhl_stop_asked();
// True to go on; waits in 200 ms steps while the transfer channel is paused;
// false once a stop was asked for.
bool mhl_file_gate();

// "" or "/" or "..": a listed path that may not be followed. Only normal and
// "." components are allowed, and no leading "/".
bool relative_path_is_safe(std::string_view path);
bool hash_text_matches(std::uint64_t digest, std::string_view text);

struct MhlFileRow {
  std::uint64_t sira = 0;
  std::string yol;
};

struct MhlVerifyResult {
  std::uint64_t toplam = 0;
  std::uint64_t saglam = 0;
  std::vector<MhlFileRow> degismis;
  std::vector<MhlFileRow> eksik;
  std::vector<MhlFileRow> okunamayan;
  bool durduruldu = false;
  // Listed but not checked: a hash format this code does not know, or an
  // entry without a readable hash.
  std::vector<MhlFileRow> denetlenmeyen;
};

nlohmann::ordered_json to_json(const MhlVerifyResult& result);

std::expected<MhlVerifyResult, std::string> run_mhl_verification(const fs::path& root);

// Commands: {"yol": text} -> MhlVerifyResult; {} -> null.
std::expected<nlohmann::ordered_json, std::string> mhl_dogrula(const nlohmann::json& args);
nlohmann::json mhl_dogrula_durdur(const nlohmann::json& args);

}  // namespace corvak::mhl

/*
 * Keeps one row of atomic counters for each stage of the fixed table and moves those rows to and
 * from a tab-separated text. Work adds to a row by index or through a counter reference, without a
 * lock. The snapshot text serves both as the file's content and as the change test: the writer
 * loop compares it with the last text it saw and rewrites the file when they differ. Reading the
 * file adds to the same rows, so totals carry on across runs of the program.
 */
#include "makine/stage_counters.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/fill.h"

namespace corvak::makine {
namespace {

// Built on the first call and kept until the process ends, so references into it stay valid. Row i
// belongs to the name at kPerfStages[i]; reordering the table moves both together, since the file
// is matched by name.
std::array<db::StageCounter, kPerfStages.size()>& ledger_rows() {
  static std::array<db::StageCounter, kPerfStages.size()> rows;
  return rows;
}

std::optional<std::size_t> stage_index(std::string_view stage) {
  const auto it = std::ranges::find(kPerfStages, stage);
  if (it == kPerfStages.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kPerfStages.begin());
}

// Unsigned decimal with an optional "+"; anything else, or an overflow, is 0.
std::uint64_t ledger_number(std::string_view field) {
  // from_chars accepts no plus sign, so one is stripped first. "+12" gives 12, while "12x" gives 0
  // because parsing stops before the end of the field.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

}  // namespace

// Stages of the table return before the mutex is touched. Other names share a map guarded by it;
// entries are never erased, so the reference stays good after the lock is released.
db::StageCounter& performance_stage(std::string_view stage) {
  if (auto index = stage_index(stage)) return ledger_rows()[*index];
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<db::StageCounter>, std::less<>> others;
  std::lock_guard lock(mutex);
  auto it = others.find(stage);
  if (it == others.end())
    it = others.emplace(std::string(stage), std::make_unique<db::StageCounter>()).first;
  return *it->second;
}

// The two additions are separate atomic steps, so a reader in between can see the new run without
// its time.
void count_stage_run(db::StageCounter& stage, std::chrono::steady_clock::time_point started) {
  stage.count.fetch_add(1);
  stage.total_ms.fetch_add(ms_since(started));
}

void record_stage_time(std::size_t index, std::chrono::steady_clock::time_point started) {
  if (index >= kPerfStages.size()) return;
  count_stage_run(ledger_rows()[index], started);
}

// Leaves the run count alone. Two items of 300 ms handled side by side in a pass of 400 ms give
// count 2, total_ms 600 and duvar_ms 400.
void record_stage_wall_time(std::size_t index, std::chrono::steady_clock::time_point started) {
  if (index >= kPerfStages.size()) return;
  ledger_rows()[index].duvar_ms.fetch_add(ms_since(started));
}

std::atomic<std::uint64_t>& text_worker_busy_ms() {
  static std::atomic<std::uint64_t> total{0};
  return total;
}

std::string performance_snapshot_text() {
  std::string text;
  for (std::size_t i = 0; i < kPerfStages.size(); ++i) {
    const auto& row = ledger_rows()[i];
    text += fill_in("{}\t{}\t{}\t{}\n", kPerfStages[i], row.count.load(), row.total_ms.load(),
                    row.duvar_ms.load());
  }
  return text;
}

void write_performance_ledger() {
  const std::filesystem::path target = app_support_dir() / kPerformanceLedgerFile;
  std::filesystem::path temp = target;
  // Replaces only the last extension: performans.tsv becomes performans.tsv.yaziliyor in the same
  // folder, so the rename below stays within one directory.
  temp.replace_extension("tsv.yaziliyor");
  const std::string text = performance_snapshot_text();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    // Closing flushes the buffer, so a failed write may show only now. Returning here leaves the
    // previous ledger in place.
    out.close();
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
}

void read_performance_ledger(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::array<std::string_view, 4> fields;
    std::size_t count = 0;
    bool too_many = false;
    for (std::size_t start = 0;;) {
      const auto tab = line.find('\t', start);
      // Reached only when a fifth field begins, as in "ocr\t1\t2\t3\t4"; such a line is dropped
      // whole instead of being cut to four fields.
      if (count == fields.size()) {
        too_many = true;
        break;
      }
      fields[count++] =
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (too_many || count != 4) continue;
    const auto index = stage_index(fields[0]);
    if (!index) continue;
    auto& row = ledger_rows()[*index];
    // Added, not stored, so runs counted before the file was read are kept. Reading the same text
    // twice would double its share.
    row.count.fetch_add(ledger_number(fields[1]));
    row.total_ms.fetch_add(ledger_number(fields[2]));
    row.duvar_ms.fetch_add(ledger_number(fields[3]));
  }
}

LedgerTotals performance_ledger_totals(std::string_view stage) {
  const auto index = stage_index(stage);
  if (!index) return {};
  const auto& row = ledger_rows()[*index];
  return {row.count.load(), row.total_ms.load(), row.duvar_ms.load()};
}

nlohmann::ordered_json perf_report() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < kPerfStages.size(); ++i) {
    const auto& row = ledger_rows()[i];
    const std::uint64_t count = row.count.load();
    const std::uint64_t total = row.total_ms.load();
    rows.push_back({{"op", kPerfStages[i]},
                    {"count", count},
                    {"total_ms", total},
                    {"avg_ms", count == 0 ? 0 : total / count},
                    {"duvar_ms", row.duvar_ms.load()}});
  }
  return rows;
}

void reset_perf_counters() {
  for (auto& row : ledger_rows()) {
    row.count.store(0);
    row.total_ms.store(0);
    row.duvar_ms.store(0);
  }
  text_worker_busy_ms().store(0);
}

void reset_perf() {
  // Zeroing comes first, because the file is written from the live counters.
  reset_perf_counters();
  write_performance_ledger();
}

bool performance_ledger_tick(std::string& previous) {
  std::string now = performance_snapshot_text();
  if (now == previous) return false;
  write_performance_ledger();
  // Keeps the text taken before the write, which takes a snapshot of its own. If a counter moved
  // in between, the next look finds a difference and writes again.
  previous = std::move(now);
  return true;
}

void run_performance_ledger(const std::function<void(std::chrono::seconds)>& sleep) {
  // The counters as they stand at the start are the baseline, so they cause no write by
  // themselves.
  std::string previous = performance_snapshot_text();
  for (;;) {
    sleep(std::chrono::seconds(10));
    (void)performance_ledger_tick(previous);
  }
}

}  // namespace corvak::makine

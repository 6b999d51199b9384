#pragma once
// Turning one source folder, or a chosen list of files inside it, into
// catalogue rows: find the videos, skip what the catalogue knows unchanged,
// follow moved files, probe the rest four at a time ahead of the sequential
// pass that writes rows in order, and keep the folder's `sources` row telling
// how far the last scan got.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection_access.h"
#include "db/sqlite.h"
#include "scan/media_probe.h"

namespace corvak::scan {

struct ScanOutcome {
  std::vector<std::pair<std::string, std::uint64_t>> skipped;
  std::optional<std::string> kopan_birim;
  // The volume is still mounted but stopped answering.
  bool yanit_vermiyor = false;
  std::uint64_t found = 0;
  std::uint64_t fresh = 0;
  std::uint64_t changed = 0;
  std::uint64_t islenen = 0;
  std::uint64_t onizleme = 0;
  std::uint64_t okunamayan = 0;
  std::uint64_t icloudda = 0;
  bool kesildi = false;
  bool operator==(const ScanOutcome&) const = default;
};

struct ScanRequest {
  std::filesystem::path root;
  std::optional<std::vector<std::filesystem::path>> selection;
  // (sira, adet): the source's position among the import's sources.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::optional<std::int64_t> batch;
  // Receives each `iceaktar-ilerleme` payload; a scan without a progress
  // identity sends none.
  std::function<void(const nlohmann::json&)> emit_progress;
  // The probe and whether ffprobe is there; tests and benchmarks hand in
  // their own. Empty: probe_media and ffprobe_available.
  std::function<MediaProbe(const std::filesystem::path&)> probe;
  std::optional<bool> has_ffprobe;
  // Files probed ahead of the sequential pass per chunk (0: none ahead).
  std::size_t probe_ahead = 32;
};

inline constexpr const char* kScanProgressEvent = "iceaktar-ilerleme";

std::expected<ScanOutcome, std::string> scan_folder(const db::ConnectionAccess& access,
                                                    const ScanRequest& request);

// Any error reads as false.
bool is_catalogued_unchanged(db::Connection& db, std::string_view path, std::int64_t size,
                             std::optional<std::int64_t> mtime);
bool row_needs_reprobe(db::Connection& db, std::string_view path);

// The JSON result of the import commands; the import jobs fill it.
struct SourceScanResult {
  std::string path;
  std::uint64_t found = 0, fresh = 0, changed = 0;
  bool kesildi = false, okunamadi = false;
};
struct ImportReport {
  std::uint64_t found = 0, fresh = 0, thumbs = 0, hashed = 0, elapsed_ms = 0;
  bool has_ffmpeg = false;
  std::uint64_t unknown_cameras = 0;
  std::vector<std::pair<std::string, std::uint64_t>> skipped;
  std::uint64_t changed = 0;
  std::vector<SourceScanResult> kaynaklar;
  bool iptal = false;
  std::uint64_t onizleme = 0;
  bool yarim = false;
  std::optional<std::string> kopan_birim;
  bool yanit_vermiyor = false;  // in the JSON only when true
  std::uint64_t islenen = 0, okunamayan = 0, icloudda = 0;
};
nlohmann::ordered_json serialize_scan_report(const ImportReport& report);

}  // namespace corvak::scan

#pragma once
// One clip as every listing shows it (`VideoRow`): read by position from one
// fixed column list that all clip queries share, with its playback policy
// worked out, its availability marked, and written as a JSON object whose
// 44 keys keep their order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "kayip_izci/lost_file_sets.h"

namespace corvak::search {

struct VideoRow {
  std::int64_t id = 0;
  std::string path;
  std::string file_name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> codec;
  std::optional<double> fps;
  std::optional<std::string> thumb_path;
  std::optional<std::int64_t> thumb_ms;
  std::optional<std::string> filmstrip_path;
  std::optional<std::string> state;
  std::optional<std::int64_t> rating;
  std::optional<std::string> tags;
  std::optional<std::string> note;
  std::int64_t dupes = 0;
  std::int64_t in_col = 0;
  std::optional<std::string> first_col;
  std::optional<std::string> proxy_path;
  std::optional<std::int64_t> rotation;
  std::vector<std::string> collection_names;
  std::optional<std::string> camera;
  std::int64_t shot_at = 0;
  std::optional<std::int64_t> captured_at;
  std::optional<std::int32_t> cekim_saat_dilimi;
  std::optional<bool> has_speech;
  bool exported = false;
  std::optional<std::string> title;
  bool offline = false;
  std::optional<std::string> offline_birim;
  bool kayip = false;
  bool erisilemiyor = false;
  bool dogrudan_oynar = false;
  std::optional<std::string> atlas_path;
  std::optional<std::int64_t> atlas_hucre_w;
  std::optional<std::int64_t> atlas_hucre_h;
  std::optional<std::int64_t> atlas_sutun;
  std::optional<std::int64_t> atlas_hucre_sayisi;
  std::optional<std::string> atlas_hucre_ms;
  std::optional<bool> hdr;
  std::string oynatma;
  std::optional<bool> kare_hizi_degisken;
};

// The live copy count per content identity, computed once per query; every
// statement that selects the clip columns begins with it.
extern const std::string_view KOPYA_SAYILARI_CTE;
// Positions 0-42, read by map_row; new columns only ever go at the end.
extern const std::string_view kClipColumns;

db::SqlResult<VideoRow> map_row(const db::Statement& row);
// The same into a default-made row (listings fill their rows in place).
db::SqlResult<void> map_row_into(const db::Statement& row, VideoRow& out);

// Live rows for the ids in the caller's order, each id once; ids that name no
// live file are skipped. The caller holds the catalogue connection.
db::SqlResult<std::vector<VideoRow>> list_clips_by_ids(db::Connection& db,
                                                       std::span<const std::int64_t> ids);

// Marks rows under an unreachable root offline, then looks up the lost-file
// tracker's missing and unreadable files on the disk.
void mark_clip_availability(std::span<const std::string> unreachable_roots,
                            std::vector<VideoRow>& rows);

// The same one row at a time, with the tracker's sets taken once; rows may be
// marked from several threads at once.
class ClipAvailability {
 public:
  explicit ClipAvailability(std::span<const std::string> unreachable_roots);
  void mark(VideoRow& row) const;

 private:
  std::vector<std::string> roots_;
  kayip_izci::FileIdSet missing_, unreadable_;
};

nlohmann::ordered_json serialize_clip_row(const VideoRow& row);
// The rows as one JSON array, byte for byte the dump of their serialized
// values, written without building those values.
std::string clip_rows_to_json(std::span<const VideoRow> rows);
std::vector<std::uint8_t> clip_rows_json_bytes(std::span<const VideoRow> rows);
void append_clip_rows_json(std::span<const VideoRow> rows, std::vector<std::uint8_t>& out);

// The text of the live rows among some ids, each row written as
// clip_rows_json_bytes writes it, kept in the order they were read: a piece
// of a long listing, written on its own thread and connection and then
// joined in the listing's order.
class ClipRowTexts {
 public:
  // Reads and marks with `availability` the live rows of `ids`.
  db::SqlResult<void> read(db::Connection& db, std::span<const std::int64_t> ids,
                           const ClipAvailability& availability);
  // Appends the rows of `ids` that were read, in that order, comma-separated;
  // `first` says whether a row was appended before (and becomes false once
  // one is).
  void append_in_order(std::span<const std::int64_t> ids, std::vector<std::uint8_t>& out,
                       bool& first) const;
  std::size_t size() const { return text_.size() + pieces_.size(); }

 private:
  struct Piece {
    std::int64_t id;
    std::size_t from, size;
  };
  std::vector<std::uint8_t> text_;
  std::vector<Piece> pieces_;  // by id
};

}  // namespace corvak::search

// The counted keys tallied per clip against each key's own clause counted
// by SQL, over clips at every boundary the clauses draw: missing values,
// equal sides, fractional sizes, letter case, spaces, zones and hours.
#include "search/facets_per_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip_catalogue.h"
#include "search/facets.h"
#include "search/filter_keys.h"

namespace corvak {
namespace {

using search::FacetContext;

// Counts the same clips in three ways and expects equal numbers: one SQL statement per key, the
// tally per row from count_keys_per_row, and count_clips_per_filter, which returns the chips. The
// statements built from each key's clause serve as the reference. One test uses values the tally
// can read, in several contexts; the other uses values it declines, where the chips must still
// agree with the clauses. The results are compared by position, so all three must follow the order
// of counted_filter_keys.
class FacetsPerRow : public testing::ClipCatalogueTest {
 protected:
  // Each key's count as its clause and its context give it, one statement
  // per key.
  std::vector<std::int64_t> counted_by_clauses(const FacetContext& context) {
    std::vector<std::int64_t> counts;
    // The context is built anew for each key, because facet_context_sql takes the key being
    // counted as well as the active ones.
    for (const auto key : search::counted_filter_keys())
      counts.push_back(static_cast<std::int64_t>(
          matching(search::filter_clause_sql(key) + " " + search::facet_context_sql(context, key))
              .size()));
    return counts;
  }

  std::vector<std::int64_t> counted_by_chips(const FacetContext& context) {
    // If the count fails, the failure is recorded and an empty list comes back, which then also
    // differs from the expected counts.
    auto chips = search::count_clips_per_filter(db(), context);
    EXPECT_TRUE(chips) << chips.error().message;
    std::vector<std::int64_t> counts;
    if (chips)
      for (const auto& chip : *chips) counts.push_back(chip.count);
    return counts;
  }

  // Many values come in pairs on either side of a step: 26 beside 25.999 frames per second, or a
  // sharpness of 50 beside 49.99. The times do the same with hours: 21599 and 21600 seconds are
  // 05:59:59 and 06:00:00 of a day, and the later pairs stand at 12:00 and 21:00. A comparison
  // that is strict on one side and not on the other changes a count by one.
  void add_awkward_clips() {
    // Sides, rates and durations at and beside each step.
    const std::vector<std::string> clips = {
        "width = NULL, height = NULL, duration_ms = NULL",
        "width = 1920, height = NULL",
        "width = 1080, height = 1080, fps = 26, duration_ms = 2000",
        "width = 1080, height = 1920, fps = 25.999, duration_ms = 1999",
        "width = 1199.5, height = 699.5, fps = 40, duration_ms = 15000",
        "width = 1200, height = 700, fps = 39.9, duration_ms = 14999.5",
        "width = 700, height = 1800, fps = 90, duration_ms = 60000",
        "width = 3400, height = 2100, fps = 89.99, duration_ms = 119999",
        "width = 7000, height = 10, fps = 120, duration_ms = 120000",
        "width = 4000, height = 7000.0, fps = 0, duration_ms = 0",
        "width = -5, height = 0, fps = -1, duration_ms = -1",
        "width = 2400, height = 1499, fps = NULL, duration_ms = 60000.0",
        // Codecs, pixel formats, transfers and names in other cases.
        "codec = 'H264', pix_fmt = 'YUV420P10LE', color_transfer = 'smpte2084'",
        "codec = 'AVC', pix_fmt = 'yuv422p010', color_transfer = 'arib-std-b67'",
        "codec = 'Hev1', pix_fmt = 'p016', color_transfer = 'Smpte2084'",
        "codec = 'ProRes 422 HQ', pix_fmt = 'yuv420p', color_transfer = ''",
        "codec = 'apcn', pix_fmt = 'P12', color_transfer = 's-log3-sgamut3'",
        "codec = '', pix_fmt = '', color_transfer = 'bt709'",
        "codec = 'h2645', pix_fmt = NULL, color_transfer = 'apple-log'",
        "file_name = 'A001.MP4'",
        "file_name = 'clip.M4v'",
        "file_name = 'x.mov.mxf'",
        "file_name = 'take.INSV'",
        "file_name = 'raw.BRAW'",
        "file_name = 'raw.r3d'",
        "file_name = 'mp4'",
        "file_name = '.mov'",
        "file_name = ''",
        "file_name = 'ş.MOV'",
        // Notes and titles with spaces only, tabs, words.
        "note = '   ', title = ''",
        "note = ' a ', title = '\t'",
        "note = '', title = ' x'",
        // Measures at their limits.
        "sharpness = 50, audio_db = -98, karanlik_oran = 0.6",
        "sharpness = 49.99, audio_db = -97.99, karanlik_oran = 0.5999",
        "sharpness = NULL, audio_db = -32, karanlik_oran = 1",
        "sharpness = 0, audio_db = -31.9, karanlik_oran = NULL",
        // What is broken and what cannot be previewed.
        "yetenek_katalog = 0, yetenek_katalog_neden = 'dosya_bozuk'",
        "yetenek_katalog = 0, yetenek_katalog_neden = 'Dosya_bozuk'",
        "yetenek_katalog = 0.0, yetenek_katalog_neden = 'dosya_bozuk', yetenek_onizleme = 0.0",
        "yetenek_katalog = 1, yetenek_katalog_neden = 'dosya_bozuk', yetenek_onizleme = 1",
        "yetenek_katalog = NULL, duration_ms = NULL, width = NULL, height = 5",
        // Cameras and places.
        "camera_raw = ''",
        "camera_raw = 'k'",
        "lat = 0, lon = 0",
        "lat = 0, lon = 0.5",
        "lat = NULL, lon = 3",
        "lat = -0.0, lon = 0.0",
        // Hours in the clip's own zone and in the local one; no time.
        "captured_at = 21599, cekim_saat_dilimi = 0",
        "captured_at = 21600, cekim_saat_dilimi = 0",
        "captured_at = 43199, cekim_saat_dilimi = 0",
        "captured_at = 43200, cekim_saat_dilimi = 0",
        "captured_at = 75599, cekim_saat_dilimi = 0",
        "captured_at = 75600, cekim_saat_dilimi = 0",
        "captured_at = 0, cekim_saat_dilimi = 21600",
        "captured_at = 0, cekim_saat_dilimi = -3600",
        "captured_at = 1700000000",
        "captured_at = NULL",
        "captured_at = 1e300, cekim_saat_dilimi = 0",
    };
    // The order of the list matters. Ids start at 1, so the entry at index i gets id i + 1, and
    // the tables filled afterwards refer to clips by those numbers: files 33, 35 and 36 are three
    // of the entries with measures at their limits. A clip inserted further up would shift these
    // links to other clips.
    for (std::size_t i = 0; i < clips.size(); ++i)
      add("/a/clip" + std::to_string(i) + ".mov", clips[i]);
    // The tables the other keys look into.
    sql("INSERT INTO tags (id, name) VALUES (1, 'x');"
        "INSERT INTO file_tags (file_id, tag_id) VALUES (1, 1), (3, 1);"
        "INSERT INTO collections (id, name, created_at) VALUES (1, 'c', 0);"
        "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 2), (1, 4);"
        "INSERT INTO partiler (id, baslangic, ad, kok) VALUES (1, 0, 'a', '/'), (2, 1, 'b', '/');"
        "UPDATE files SET parti_id = 2 WHERE id IN (5, 6);"
        "UPDATE files SET parti_id = 1 WHERE id = 7;"
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES "
        "(1, 0, 500, 'speech_activity', NULL), (2, 100, 100, 'speech_activity', NULL), "
        "(3, 0, NULL, 'speech_activity', NULL), (4, 0, NULL, 'transcript', '  '), "
        "(5, 0, NULL, 'transcript', 'merhaba'), (33, 0, 10, 'ocr', 'x'), "
        "(35, 0, NULL, 'transcript', ''), (36, 0, 10, 'speech_activity', NULL);");
    // Comes last, so it does not shift the ids. It is marked as removed but has sides and a rate
    // that keys look at, so two ways of counting that treat removed clips differently would
    // disagree.
    add("/a/gone.mov", "width = 100, height = 200, fps = 30, deleted_at = 5");
  }
};

TEST_F(FacetsPerRow, EveryKeyCountsWhatItsClauseCountsInEveryContext) {
  add_awkward_clips();
  // Each context is a list of active keys and a clause that is appended to the statement, which is
  // why the clauses start with AND. The set includes no keys at all, two keys active together that
  // exclude each other by name, a key with a quote in it, an unknown key and an empty one. For
  // these too, both ways of counting must give the same numbers.
  const std::vector<FacetContext> contexts = {
      {{}, ""},
      {{"vertical", "fps_smooth"}, ""},
      {{"noted", "morning", "konumsuz"}, ""},
      {{"res_hd", "uhd", "codec_h264"}, "AND f.id > 3"},
      {{"voiced"}, "AND f.id IN (1, 2, 3, 4, 5, 20, 30, 40)"},
      {{"tagged", "untagged"}, ""},
      {{"cam:x' OR 1=1 --"}, ""},
      {{"no such key", ""}, ""},
      {{}, "AND f.id IN (SELECT file_id FROM file_tags)"},
  };
  for (const FacetContext& context : contexts) {
    // Brackets around each key keep an empty one visible in the trace.
    std::string named;
    for (const auto& key : context.active_keys) named += "[" + key + "]";
    SCOPED_TRACE(named + " " + context.base_clause);
    const auto expected = counted_by_clauses(context);
    // The result has two layers: the outer one tells whether the SQL worked, the inner one whether
    // the tally could read all the values.
    auto per_row = search::count_keys_per_row(db(), context, search::counted_filter_keys());
    ASSERT_TRUE(per_row) << per_row.error().message;
    // These clips hold only values the tally reads itself.
    ASSERT_TRUE(per_row->has_value());
    const auto keys = search::counted_filter_keys();
    // Compared key by key so that a failure names its key; the chips below are compared as a
    // whole.
    for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ((**per_row)[k], expected[k]) << keys[k];
    EXPECT_EQ(counted_by_chips(context), expected);
  }
}

// Values of another storage class than their column's are not read per
// clip: the keys are then counted by their clauses, with the same result.
TEST_F(FacetsPerRow, ValuesOfAnotherKindAreCountedByTheClauses) {
  // Each entry puts one hard value into an otherwise ordinary clip: text or a blob where another
  // kind is expected, a NUL inside a file name, and 9007199254740993, which is 2 to the power of
  // 53 plus 1 and the first whole number a double cannot hold.
  const std::vector<std::string> odd = {
      "width = 'wide', height = 100",
      "fps = '30 fps'",
      "codec = x'68323634'",
      "file_name = 'a' || char(0) || '.mp4'",
      "duration_ms = 9007199254740993",
      "note = x'2020'",
  };
  for (const std::string& columns : odd) {
    SCOPED_TRACE(columns);
    // Starts each round from an empty table, so the one odd value of this round is what makes the
    // tally decline.
    sql("DELETE FROM files");
    // An ordinary clip stands beside the odd one: a single unreadable value makes the tally give
    // up for all clips, not just for its own row.
    add("/a/plain.mp4", "width = 1920, height = 1080, fps = 25, duration_ms = 5000");
    add("/a/odd.mov", columns);
    const FacetContext context{{"horizontal"}, ""};
    auto per_row = search::count_keys_per_row(db(), context, search::counted_filter_keys());
    ASSERT_TRUE(per_row) << per_row.error().message;
    // Declining is not an error: the call succeeds and returns no counts.
    EXPECT_FALSE(per_row->has_value());
    // Here the caller has to fall back to the clauses, so the chips are still complete and equal
    // to the reference.
    EXPECT_EQ(counted_by_chips(context), counted_by_clauses(context));
  }
}

}  // namespace
}  // namespace corvak

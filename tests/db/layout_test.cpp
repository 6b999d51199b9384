// The live layout of a catalogue migrated from empty, compared with a
// reference written down from the layout tables of the catalogue design (not
// taken from the migration code): every table, its columns in order with type,
// NOT NULL, default and key, its foreign keys, its named indexes and triggers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "catalogue_fixture.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

using testing::must;

// One column as "name TYPE [NN] [=default] [PKn] [->table.column ON-DELETE]".
struct TableReference {
  // Both views point at string literals, which live as long as the program, so the struct owns no
  // text and can be copied freely.
  std::string_view name;
  // Entries stand in declared order, and each is compared as one whole string, so the parts must
  // be spelled and ordered just as live_columns writes them: type, NN, default, PK, reference. A
  // column with no declared type is its bare name, as in search_fts.
  std::vector<std::string_view> columns;
};

// The list is built on the first call and shared by reference afterwards. Order between tables is
// free, since the tests look tables up by name or collect them in a set, but order inside a table
// is part of the check. A schema change needs an edit here and, if it adds or drops a table or a
// files column, also in the counts 49 and 63 in the tests below.
const std::vector<TableReference>& reference_tables() {
  static const std::vector<TableReference> tables = {
      // Media files and sources.
      {"files",
       {"id INTEGER PK1",
        "path TEXT NN",
        "file_name TEXT NN",
        "size INTEGER NN",
        "mtime INTEGER NN =0",
        "duration_ms INTEGER",
        "width INTEGER",
        "height INTEGER",
        "codec TEXT",
        "created_at INTEGER NN",
        "thumb_path TEXT",
        "content_id TEXT",
        "dhash INTEGER",
        "fps REAL",
        "note TEXT",
        "camera_raw TEXT",
        "captured_at INTEGER",
        "deleted_at INTEGER",
        "signature TEXT",
        "proxy_path TEXT",
        "filmstrip_path TEXT",
        "audio_db REAL",
        "sharpness REAL",
        "title TEXT",
        "audio_peak REAL",
        "pix_fmt TEXT",
        "yetenek_katalog INTEGER",
        "yetenek_onizleme INTEGER",
        "yetenek_cozumleme INTEGER",
        "yetenek_katalog_neden TEXT",
        "yetenek_onizleme_neden TEXT",
        "yetenek_cozumleme_neden TEXT",
        "atlas_path TEXT",
        "atlas_hucre_w INTEGER",
        "atlas_hucre_h INTEGER",
        "atlas_sutun INTEGER",
        "atlas_hucre_sayisi INTEGER",
        "rotation INTEGER",
        "thumb_ms INTEGER",
        "atlas_hucre_ms TEXT",
        "atlas_surum TEXT",
        "parti_id INTEGER",
        "color_transfer TEXT",
        "lat REAL",
        "lon REAL",
        "karanlik_oran REAL",
        "timecode TEXT",
        "audio_channels INTEGER",
        "kapak_kurali INTEGER",
        "kare_hizi_degisken INTEGER",
        "defo_surumu TEXT",
        "yer TEXT",
        "iso INTEGER",
        "enstantane_sn REAL",
        "diyafram REAL",
        "odak_mm REAL",
        "lens TEXT",
        "video_akisi INTEGER",
        "ses_akisi INTEGER",
        "gps_saati INTEGER",
        "odak_esdeger INTEGER",
        "cekim_saat_dilimi INTEGER",
        "quicktime_tarihi_okundu INTEGER NN =0"}},
      {"clips",
       {"id INTEGER PK1", "file_id INTEGER NN ->files.id CASCADE", "start_ms INTEGER NN =0",
        "end_ms INTEGER", "is_whole_file INTEGER NN =1", "title TEXT", "note TEXT"}},
      {"sources",
       {"id INTEGER PK1", "path TEXT NN", "last_scan_at INTEGER NN", "last_count INTEGER NN =0",
        "total_count INTEGER NN =0", "tamamlandi INTEGER NN =1"}},
      {"cameras",
       {"id INTEGER PK1", "raw_key TEXT NN", "display_name TEXT NN", "source TEXT NN ='auto'"}},
      {"camera_rules", {"signature TEXT PK1", "camera_raw TEXT NN"}},
      {"birimler",
       {"yol TEXT PK1", "ad TEXT NN", "uuid TEXT", "tur TEXT NN ='disk'",
        "son_gorulme INTEGER NN"}},
      {"partiler", {"id INTEGER PK1", "baslangic INTEGER NN", "ad TEXT NN", "kok TEXT NN"}},
      {"trashed",
       {"id INTEGER PK1", "file_id INTEGER NN", "original_path TEXT NN", "trash_path TEXT NN",
        "size INTEGER NN", "content_id TEXT", "trashed_at INTEGER NN"}},
      // Decisions, organisation, undo and history.
      {"decisions",
       {"id INTEGER PK1", "file_id INTEGER NN ->files.id CASCADE", "kind TEXT NN", "value TEXT",
        "created_at INTEGER NN"}},
      {"tags", {"id INTEGER PK1", "name TEXT NN"}},
      {"file_tags",
       {"file_id INTEGER NN PK1 ->files.id CASCADE", "tag_id INTEGER NN PK2 ->tags.id CASCADE",
        "source TEXT NN ='manual'"}},
      {"collections", {"id INTEGER PK1", "name TEXT NN", "created_at INTEGER NN", "yuva INTEGER"}},
      {"collection_items",
       {"collection_id INTEGER NN PK1 ->collections.id CASCADE",
        "file_id INTEGER NN PK2 ->files.id CASCADE", "sort_order INTEGER NN =0"}},
      {"cekim_listeleri",
       {"id INTEGER PK1", "ad TEXT NN", "sira INTEGER NN =0", "created_at INTEGER NN",
        "sablon TEXT"}},
      {"cekim_kutucuklari",
       {"id INTEGER PK1", "liste_id INTEGER NN ->cekim_listeleri.id CASCADE", "sira INTEGER NN",
        "ad TEXT NN", "file_id INTEGER ->files.id SET NULL"}},
      {"eylemler",
       {"id INTEGER PK1", "grup INTEGER NN", "tur TEXT NN", "file_id INTEGER ->files.id CASCADE",
        "koleksiyon_id INTEGER", "onceki TEXT", "sonraki TEXT", "created_at INTEGER NN",
        "undone_at INTEGER"}},
      {"gecmis",
       {"id INTEGER PK1", "content_id TEXT", "file_id INTEGER", "tur TEXT NN", "alt TEXT",
        "deger TEXT", "zaman INTEGER NN"}},
      // Evidence, vectors and the search index.
      {"moments",
       {"id INTEGER PK1", "file_id INTEGER NN ->files.id CASCADE", "start_ms INTEGER NN",
        "end_ms INTEGER", "kind TEXT NN", "text TEXT", "vec BLOB", "source TEXT NN ='ai'",
        "model TEXT"}},
      {"embeddings",
       {"id INTEGER PK1", "file_id INTEGER NN ->files.id CASCADE", "start_ms INTEGER NN =0",
        "model TEXT NN", "dim INTEGER NN", "vec BLOB NN"}},
      {"metin_embeddings",
       {"moment_id INTEGER PK1 ->moments.id CASCADE", "model TEXT NN", "dim INTEGER NN",
        "vec BLOB NN"}},
      {"search_fts", {"core", "speech", "ocr", "file_id"}},
      {"search_fts_v", {"term", "col", "doc", "cnt"}},
      {"saved_searches",
       {"id INTEGER PK1", "name TEXT NN", "query TEXT NN", "created_at INTEGER NN"}},
      {"arama_gercegi",
       {"id INTEGER PK1", "sorgu TEXT NN", "file_id INTEGER NN ->files.id CASCADE",
        "created_at INTEGER NN", "istek TEXT"}},
      {"ham_desifre",
       {"file_id INTEGER PK1 ->files.id CASCADE", "model TEXT NN", "bolutler TEXT NN"}},
      {"ses_izi",
       {"file_id INTEGER PK1 ->files.id CASCADE", "surum INTEGER NN", "sure_ms INTEGER NN",
        "ort_db REAL NN", "tepe_db REAL NN", "zarf BLOB NN", "olaylar TEXT NN", "dinleme TEXT",
        "dalga BLOB", "dalga_ms INTEGER", "sahne TEXT"}},
      {"defolar",
       {"file_id INTEGER NN ->files.id CASCADE", "bas_ms INTEGER NN", "son_ms INTEGER NN",
        "tur TEXT NN", "guc REAL NN", "surum TEXT NN"}},
      {"yuz_olcumleri",
       {"file_id INTEGER PK1 ->files.id CASCADE", "max_faces INTEGER NN", "max_face_ratio REAL NN",
        "surum TEXT NN"}},
      // Analysis bookkeeping and sense tags.
      {"yenileme_istegi",
       {"file_id INTEGER NN PK1 ->files.id CASCADE", "kanal TEXT NN PK2", "neden TEXT NN",
        "istendi_at INTEGER NN"}},
      {"cozum_hatasi",
       {"file_id INTEGER NN PK1 ->files.id CASCADE", "kanal TEXT NN PK2", "sayi INTEGER NN =0",
        "neden TEXT", "son_at INTEGER"}},
      {"yazi_cozumu",
       {"file_id INTEGER PK1 ->files.id CASCADE", "surum INTEGER NN", "istenen TEXT NN",
        "kullanilan TEXT NN =''", "revizyon INTEGER", "isletim TEXT", "yontem TEXT NN",
        "istenen_kare INTEGER NN =0", "okunan_kare INTEGER NN =0", "benzer_kare INTEGER NN =0",
        "eksik_kare INTEGER NN =0", "eksik TEXT NN =''", "tam INTEGER NN =1",
        "deneme INTEGER NN =1", "yeniden INTEGER NN =0", "yazildi INTEGER NN"}},
      {"gorsel_cozumu",
       {"file_id INTEGER PK1 ->files.id CASCADE", "surum INTEGER NN", "yontem TEXT NN",
        "istenen_kare INTEGER NN =0", "kodlanan_kare INTEGER NN =0", "benzer_kare INTEGER NN =0",
        "hatali_kare INTEGER NN =0", "yazildi INTEGER NN"}},
      {"sense_etiket", {"file_id INTEGER NN PK1 ->files.id CASCADE", "anahtar TEXT NN PK2"}},
      {"sense_etiketlenen", {"file_id INTEGER PK1 ->files.id CASCADE", "surum TEXT NN"}},
      {"sense_karar_izi",
       {"file_id INTEGER NN PK1 ->files.id CASCADE", "anahtar TEXT NN PK2", "oy_payi REAL",
        "ort_marj REAL NN", "puan REAL", "surum TEXT NN"}},
      {"sense_olcum",
       {"file_id INTEGER NN PK1 ->files.id CASCADE", "soru TEXT NN PK2", "cevap TEXT NN",
        "surum TEXT NN PK3", "zaman INTEGER NN"}},
      // Settings, notifications, exports, plugins, camera markers, measurement.
      {"settings", {"key TEXT PK1", "value TEXT NN"}},
      {"bildirimler",
       {"id INTEGER PK1", "an INTEGER NN", "seviye TEXT NN ='bilgi'", "anahtar TEXT NN",
        "veri TEXT", "eylem TEXT", "okundu INTEGER NN =0", "tekrar INTEGER NN =1"}},
      {"bildirim_kaynaklari", {"kaynak TEXT NN PK1", "imza TEXT NN PK2", "kayit_id INTEGER"}},
      {"export_profiles",
       {"id INTEGER PK1", "name TEXT NN", "folder_tokens TEXT NN", "name_template TEXT NN",
        "prefix TEXT NN =''", "mode TEXT NN ='copy'", "created_at INTEGER NN"}},
      {"exports",
       {"id INTEGER PK1", "profile_name TEXT", "dest_root TEXT NN", "mode TEXT NN",
        "ran_at INTEGER NN", "count INTEGER NN"}},
      {"export_items",
       {"export_id INTEGER NN ->exports.id CASCADE", "file_id INTEGER", "old_path TEXT NN",
        "new_path TEXT NN", "ek INTEGER NN =0", "klasorler TEXT"}},
      {"plugin_runs",
       {"id INTEGER PK1", "plugin TEXT NN", "name TEXT NN", "created_at INTEGER NN",
        "clips INTEGER NN =0", "message TEXT", "undone_at INTEGER"}},
      {"plugin_effects",
       {"id INTEGER PK1", "run_id INTEGER NN ->plugin_runs.id CASCADE", "file_id INTEGER NN",
        "kind TEXT NN", "value TEXT", "previous TEXT"}},
      {"link_kamera_isaretleri",
       {"file_id INTEGER NN ->files.id CASCADE", "an_ms INTEGER NN", "kamera TEXT NN"}},
      {"link_kamera_bakilan", {"file_id INTEGER PK1 ->files.id CASCADE", "surum INTEGER NN"}},
      {"alfa_olcum", {"anahtar TEXT PK1", "deger INTEGER NN"}},
      {"alfa_olcum_gun", {"gun INTEGER PK1"}},
      {"alfa_olay", {"anahtar TEXT PK1", "json TEXT NN"}},
  };
  return tables;
}

// Named indexes: table, UNIQUE, partial, columns (with DESC where given).
struct IndexReference {
  // The table is kept beside the index name because the comparison string starts with it, so an
  // index that moved to another table under the same name is reported.
  std::string_view name, table;
  // The partial flag records only that the index has a WHERE clause. The condition itself is not
  // part of the reference, so a changed condition passes as long as there still is one.
  bool unique, partial;
  // Key columns are joined by a comma without a space, and a descending one gets " DESC" after its
  // name, as in "file_id,kind,id DESC". The text must match character for character what the index
  // test builds.
  std::string_view columns;
};

// Only indexes created by their own CREATE INDEX statement belong here. Those that SQLite makes by
// itself for PRIMARY KEY and UNIQUE constraints are filtered out of the live side, so listing one
// would make the test fail. Order is free, because both sides go into maps keyed by index name.
const std::vector<IndexReference>& reference_indexes() {
  static const std::vector<IndexReference> indexes = {
      {"idx_files_mtime", "files", false, false, "mtime"},
      {"idx_files_name", "files", false, false, "file_name"},
      {"idx_files_content", "files", false, false, "content_id"},
      {"idx_files_signature", "files", false, false, "signature"},
      {"idx_files_deleted", "files", false, false, "deleted_at"},
      {"idx_files_camera", "files", false, false, "camera_raw"},
      {"idx_files_captured", "files", false, false, "captured_at"},
      {"idx_files_duration", "files", false, false, "duration_ms"},
      {"idx_files_sharp", "files", false, false, "sharpness"},
      {"idx_files_parti", "files", false, false, "parti_id"},
      {"idx_yetenek_onizleme", "files", false, true, "yetenek_onizleme"},
      {"idx_files_lat_lon", "files", false, true, "lat,lon"},
      {"idx_files_yer", "files", false, true, "yer"},
      {"idx_clips_whole", "clips", true, true, "file_id"},
      {"idx_clips_scenes_file", "clips", false, true, "file_id"},
      {"idx_partiler_an", "partiler", false, false, "baslangic DESC"},
      {"idx_trashed_file", "trashed", false, false, "file_id"},
      {"idx_decisions_lookup", "decisions", false, false, "file_id,kind,id DESC"},
      {"idx_file_tags_tag", "file_tags", false, false, "tag_id"},
      {"idx_ft_file", "file_tags", false, false, "file_id"},
      {"idx_collections_yuva", "collections", true, true, "yuva"},
      {"idx_ci_file", "collection_items", false, false, "file_id"},
      {"idx_kutucuk_liste", "cekim_kutucuklari", false, false, "liste_id,sira"},
      {"idx_kutucuk_klip", "cekim_kutucuklari", false, false, "file_id"},
      {"idx_kutucuk_liste_klip", "cekim_kutucuklari", true, true, "liste_id,file_id"},
      {"idx_eylem_grup", "eylemler", false, false, "grup,undone_at"},
      {"idx_gecmis_icerik", "gecmis", false, false, "content_id"},
      {"idx_gecmis_dosya", "gecmis", false, false, "file_id"},
      {"idx_moments_file", "moments", false, false, "file_id,start_ms"},
      {"idx_moments_file_kind", "moments", false, false, "file_id,kind"},
      {"idx_emb_file", "embeddings", false, false, "file_id"},
      {"idx_emb_model_file", "embeddings", false, false, "model,file_id"},
      {"idx_metin_embeddings_model_dim", "metin_embeddings", false, false, "model,dim"},
      {"idx_saved_name", "saved_searches", true, false, "name"},
      {"idx_gercek_cift", "arama_gercegi", true, false, "sorgu,file_id"},
      {"idx_defolar_file", "defolar", false, false, "file_id,bas_ms"},
      {"idx_sense_etiket_anahtar", "sense_etiket", false, false, "anahtar"},
      {"idx_bildirim_an", "bildirimler", false, false, "an DESC"},
      {"idx_ei_file", "export_items", false, false, "file_id"},
      {"idx_plugin_effects_run", "plugin_effects", false, false, "run_id"},
  };
  return indexes;
}

// Maps the trigger name to the table it is attached to. The event, the timing and the body are not
// recorded, so a trigger can change what it does without showing up in this comparison.
const std::map<std::string, std::string>& reference_triggers() {
  static const std::map<std::string, std::string> triggers = {
      {"gecmis_karar", "decisions"},
      {"gecmis_klasor", "collection_items"},
      {"gecmis_klasor_cikis", "collection_items"},
      {"gecmis_aktarim", "export_items"},
      {"gecmis_icerik", "files"},
      {"gecmis_dosya_gitti", "files"},
      {"yuz_atlas_degisti", "files"},
      {"metin_kaniti_degisti", "moments"},
  };
  return triggers;
}

std::vector<std::string> live_columns(Connection& db, const std::string& table) {
  std::map<std::string, std::string> references;
  Statement fks =
      must(db.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM "
                      "pragma_foreign_key_list(?1)"));
  must(fks.bind(1, table));
  while (must(fks.step())) {
    std::string action = fks.column_text(3);
    // The leading space lets the text be appended as it is. A key declared without ON DELETE is
    // reported by SQLite as NO ACTION, so it would read " ->files.id NO ACTION" and not match an
    // entry that says CASCADE. ON UPDATE is not read.
    references[fks.column_text(0)] =
        " ->" + fks.column_text(1) + "." + fks.column_text(2) + " " + action;
  }
  std::vector<std::string> columns;
  // Rows come in declared column order, which gives the result its order. Hidden columns are left
  // out by table_info, so the full-text table shows its four declared columns and not the extra
  // ones that FTS5 adds.
  Statement info =
      must(db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)"));
  must(info.bind(1, table));
  while (must(info.step())) {
    std::string column = info.column_text(0);
    // Columns of the full-text tables have no type. Without this test they would end in a space,
    // "core " instead of "core", and never match.
    if (!info.column_text(1).empty()) column += " " + info.column_text(1);
    if (info.column_int64(2) != 0) column += " NN";
    // SQLite returns the default as SQL source text, so a text default keeps its quotes: 'auto'
    // gives " ='auto'" and an empty string gives " =''", while a number gives " =0". A column
    // without a default adds nothing.
    if (auto dflt = info.column_optional_text(3)) column += " =" + *dflt;
    // pk is 0 outside the primary key and otherwise the column's place in the key, counted from 1.
    // A composite key thus shows its order: sense_olcum has PK1 on file_id, PK2 on soru and PK3 on
    // surum, although cevap stands between the last two.
    if (info.column_int64(4) != 0) column += " PK" + std::to_string(info.column_int64(4));
    // The lookup uses the bare column name, not the string built so far, because that is the key
    // under which the foreign keys were stored.
    if (auto ref = references.find(info.column_text(0)); ref != references.end()) {
      column += ref->second;
    }
    columns.push_back(column);
  }
  return columns;
}

// Gives each test its own connection to a catalogue that has just been migrated. GoogleTest builds
// a new fixture object per test, so db_ is never carried over from one test to the next.
class LayoutTest : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    db_ = std::make_unique<Connection>(testing::open_catalogue(file("corvak.db")));
    // A failed assertion here is fatal, and GoogleTest then skips the test body, so the tests can
    // use db_ without checking the migration again.
    ASSERT_TRUE(migrate_catalogue(*db_, PreMigrationBackup::Wanted).has_value());
  }
  // Empty until SetUp fills it. The connection stays open through TearDown and closes when the
  // fixture object is destroyed.
  std::unique_ptr<Connection> db_;
};

// The version is checked twice: as stored in the file and as reported by the migration code. A new
// migration step has to raise both numbers here.
TEST_F(LayoutTest, EmptyFileReachesVersion90WithoutBackup) {
  EXPECT_EQ(must(db_->user_version()), 90);
  EXPECT_EQ(must(latest_schema_version()), 90);
  // SetUp asks for a backup with PreMigrationBackup::Wanted, yet a catalogue that starts empty
  // must leave no file or folder with this prefix behind.
  for (const auto& name : folder_names()) EXPECT_FALSE(name.starts_with("Corvak-goc")) << name;
}

// Compares the sets in both directions, so an extra live table fails as well as a missing one.
// Restricting the list to the main schema drops temporary tables, and the sqlite_ filter drops
// SQLite's own tables. The underscore is escaped because LIKE would otherwise take it as any
// single character.
TEST_F(LayoutTest, TableSetIsTheReferenceSet) {
  std::set<std::string> expected;
  for (const auto& table : reference_tables()) expected.emplace(table.name);
  std::set<std::string> live;
  // Shadow tables belong to the full-text index itself.
  Statement list = must(
      db_->prepare("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type <> 'shadow' "
                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
  while (must(list.step())) live.insert(list.column_text(0));
  EXPECT_EQ(live, expected);
  // The count is taken from the reference, not from the live side. It catches a table name entered
  // twice, which the set would silently merge, and a table removed from both sides at once.
  EXPECT_EQ(expected.size(), 49u);
}

// Vector equality covers order as well as content, so a column that was added in another position
// fails even when its definition is right.
TEST_F(LayoutTest, EveryTableHasTheReferenceColumnsInOrder) {
  for (const auto& table : reference_tables()) {
    std::vector<std::string> expected(table.columns.begin(), table.columns.end());
    EXPECT_EQ(live_columns(*db_, std::string(table.name)), expected) << table.name;
  }
  // A fixed count beside the full comparison, so a files column cannot disappear from the
  // reference and the migration together without notice.
  EXPECT_EQ(live_columns(*db_, "files").size(), 63u);
}

// Each index is flattened into one string on both sides, so a mismatch prints readable text.
// idx_clips_whole becomes "clips unique partial (file_id)" and idx_partiler_an becomes "partiler
// (baslangic DESC)". Collation is not part of the string; the letter case rules for names are
// tested by inserts further down.
TEST_F(LayoutTest, NamedIndexesAreTheReferenceIndexes) {
  std::map<std::string, std::string> expected;
  for (const auto& index : reference_indexes()) {
    expected[std::string(index.name)] = std::string(index.table) + (index.unique ? " unique" : "") +
                                        (index.partial ? " partial" : "") + " (" +
                                        std::string(index.columns) + ")";
  }
  std::map<std::string, std::string> live;
  Statement list =
      must(db_->prepare("SELECT m.name, m.tbl_name, il.\"unique\", il.partial FROM sqlite_master m "
                        "JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name "
                        "WHERE m.type = 'index' AND m.sql IS NOT NULL"));
  while (must(list.step())) {
    std::string columns;
    // index_xinfo is used because index_info does not report descending order. It also lists the
    // rowid or key columns that SQLite appends to an index, and key = 1 removes those. The seqno
    // order matters, since (model,file_id) and (file_id,model) are different indexes.
    Statement info = must(db_->prepare(
        "SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno"));
    must(info.bind(1, list.column_text(0)));
    while (must(info.step())) {
      // The separator goes before each column but the first, so lat and lon give "lat,lon" with no
      // trailing comma.
      if (!columns.empty()) columns += ",";
      columns += info.column_text(0) + (info.column_int64(1) != 0 ? " DESC" : "");
    }
    // The outer statement has not been stepped during the inner loop, so its columns still belong
    // to the index whose key columns were just collected.
    live[list.column_text(0)] = list.column_text(1) + (list.column_int64(2) ? " unique" : "") +
                                (list.column_int64(3) ? " partial" : "") + " (" + columns + ")";
  }
  EXPECT_EQ(live, expected);
}

// A trigger that is missing, extra, renamed or attached to another table fails here.
TEST_F(LayoutTest, TriggersAreTheReferenceTriggers) {
  std::map<std::string, std::string> live;
  Statement list =
      must(db_->prepare("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'"));
  while (must(list.step())) live[list.column_text(0)] = list.column_text(1);
  EXPECT_EQ(live, reference_triggers());
}

// Tokenizer options do not appear among the columns, so the stored CREATE text is searched
// instead. This makes the check depend on spelling and spacing: the same options written
// differently in the migration would fail.
TEST_F(LayoutTest, FullTextIndexUsesTheFinalTokenizer) {
  auto sql =
      must(db_->query_optional_text("SELECT sql FROM sqlite_master WHERE name = 'search_fts'"));
  // Has to be fatal, because the next lines dereference the optional.
  ASSERT_TRUE(sql.has_value());
  // The doubled quotes are part of the stored text, as the category list is a quoted string inside
  // the quoted tokenize value. Mn and Mc count combining marks as token characters, so a mark does
  // not split a word in two.
  EXPECT_NE(sql->find("tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''"),
            std::string::npos)
      << *sql;
  // UNINDEXED keeps file_id stored but out of text matching. The column comparison shows only the
  // bare name "file_id", so this is the place where the option is checked.
  EXPECT_NE(sql->find("file_id UNINDEXED"), std::string::npos);
  auto vocab =
      must(db_->query_optional_text("SELECT sql FROM sqlite_master WHERE name = 'search_fts_v'"));
  ASSERT_TRUE(vocab.has_value());
  // The 'col' form has one row per term and column, which is where the col field of search_fts_v
  // comes from. The 'row' form would have no such field.
  EXPECT_NE(vocab->find("fts5vocab(search_fts, 'col')"), std::string::npos) << *vocab;
}

// The layout tables fix unique texts compared without regard to case on these.
TEST_F(LayoutTest, CaseInsensitiveUniqueNames) {
  // Each pair holds an insert that must succeed and a second one whose unique text differs only in
  // letter case. Both name the same columns, so the second cannot be refused for a missing NOT
  // NULL value. In cameras the display names differ too, which leaves raw_key as the value that
  // collides.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"INSERT INTO cameras (raw_key, display_name) VALUES ('sony fx3', 'a')",
       "INSERT INTO cameras (raw_key, display_name) VALUES ('Sony FX3', 'b')"},
      {"INSERT INTO tags (name) VALUES ('beach')", "INSERT INTO tags (name) VALUES ('BEACH')"},
      {"INSERT INTO collections (name, created_at) VALUES ('Day', 1)",
       "INSERT INTO collections (name, created_at) VALUES ('day', 1)"},
      {"INSERT INTO cekim_listeleri (ad, created_at) VALUES ('Vlog', 1)",
       "INSERT INTO cekim_listeleri (ad, created_at) VALUES ('VLOG', 1)"},
      {"INSERT INTO export_profiles (name, folder_tokens, name_template, created_at) "
       "VALUES ('Edit', '', '', 1)",
       "INSERT INTO export_profiles (name, folder_tokens, name_template, created_at) "
       "VALUES ('edit', '', '', 1)"},
  };
  // The order inside a pair matters: the second insert can only collide once the first row is
  // stored. The checks are not fatal, so one failing table does not hide the others.
  for (const auto& [first, second] : rows) {
    EXPECT_TRUE(db_->exec(first).has_value()) << first;
    EXPECT_FALSE(db_->exec(second).has_value()) << second;
  }
  // Saved searches count letter case.
  EXPECT_TRUE(db_->exec("INSERT INTO saved_searches (name, query, created_at) VALUES "
                        "('Beach', 'q', 1), ('beach', 'q', 1)")
                  .has_value());
  // An exact repeat of a stored name is still refused, which shows that the name is unique and
  // that only the letter case made the two rows above distinct.
  EXPECT_FALSE(db_->exec("INSERT INTO saved_searches (name, query, created_at) VALUES "
                         "('Beach', 'q', 1)")
                   .has_value());
}

}  // namespace
}  // namespace corvak::db

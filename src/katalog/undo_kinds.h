#pragma once
// Inside the undo engine: one group's rows and the handler that reverts them
// by kind, with the statements it prepares once per undo. Used only by
// undo_engine.cpp and its two companions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/sqlite.h"
#include "katalog/undo_log.h"
#include "runtime/try.h"

namespace corvak::katalog::undo_detail {

using db::SqlResult;
using OptId = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

struct Row {
  std::int64_t id = 0;
  OptId file_id;
  OptId koleksiyon_id;
  std::string tur;
  OptText onceki;
  OptText sonraki;
};

enum class Outcome { Done, Skipped };

std::optional<std::int64_t> whole_number(const OptText& text);
// A blank text and none are the same value here.
OptText comparable(const OptText& text);

class Engine {
 public:
  Engine(db::Connection& db, std::int64_t grup, std::int64_t now)
      : db_(db), grup_(grup), now_(now) {}

  SqlResult<std::unordered_set<std::int64_t>> changed_later(const std::vector<Row>& rows);
  SqlResult<Outcome> handle(const Row& row);
  const Ids& brought_back() const { return brought_back_; }

 private:
  // Statements prepared once per undo, so a group of thousands of rows
  // compiles each statement once.
  SqlResult<db::Statement*> statement(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      auto made = db_.prepare(sql);
      if (!made) return std::unexpected(made.error());
      it = cache_.emplace(sql, std::move(*made)).first;
    }
    it->second.reset();
    return &it->second;
  }
  template <class... Args>
  SqlResult<void> run(std::string_view sql, const Args&... args) {
    auto stmt = statement(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_all(args...); !bound) return bound;
    return (*stmt)->run();
  }
  // The first row's first column; none when there is no row or it is NULL.
  template <class... Args>
  SqlResult<OptText> text_of(std::string_view sql, const Args&... args) {
    auto stmt = statement(sql);
    if (!stmt) return std::unexpected(stmt.error());
    CORVAK_TRY((*stmt)->bind_all(args...));
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return OptText{};
    return (*stmt)->column_optional_text(0);
  }
  template <class... Args>
  SqlResult<bool> truth(std::string_view sql, const Args&... args) {
    auto value = text_of(sql, args...);
    if (!value) return std::unexpected(value.error());
    return *value && *value != "0";
  }

  SqlResult<Outcome> tag(const Row& row);
  SqlResult<Outcome> collection(const Row& row, std::int64_t collection_id);
  SqlResult<Outcome> put_back(std::int64_t file_id, std::int64_t collection_id);
  SqlResult<Outcome> recreate_collection(const Row& row);
  SqlResult<Outcome> scene(const Row& row);
  SqlResult<bool> reference_exists(const SlotReference& ref);
  SqlResult<Outcome> slot_placement(const Row& row);
  SqlResult<std::optional<std::int64_t>> restorable_clip(OptId file_id, OptId liste_id);
  SqlResult<Outcome> restore_slot(const Row& row);
  SqlResult<Outcome> restore_list(const Row& row);
  SqlResult<Outcome> bring_back(const Row& row);
  SqlResult<Outcome> recall_setting(const Row& row);

  db::Connection& db_;
  std::int64_t grup_;
  std::int64_t now_;
  std::unordered_map<std::string_view, db::Statement> cache_;
  std::unordered_map<std::int64_t, std::int64_t> recreated_;  // old collection id -> new
  Ids brought_back_;
};

}  // namespace corvak::katalog::undo_detail

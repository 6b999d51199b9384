#pragma once
// Back to a first start: the catalogue copied aside, then everything the
// application keeps in its data folder (but the models, the plugins and the
// reset copies) and its log folder deleted, the paired phones' keys removed
// from the keyring, and a marker left that makes the next start clear the
// web view's caches. Nothing outside those two folders is ever touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"

namespace corvak::isler {

inline constexpr std::string_view kFactoryResetMarker = "fabrika-sifirlama.isaret";

struct ResetOutcome {
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;
};

// Something stands at the path, a link counted as itself.
bool entry_exists(const std::filesystem::path& path);

// The start of every catalogue-replacing operation: the flag taken and the
// catalogue writers stopped; "error.backend.busy_mutation" or
// "error.backend.busy_stopping" otherwise. The flag is lowered with the hold.
struct ReplacementHold {
  std::shared_ptr<app::AppState> state;
  app::FlagHold flag;
};
std::expected<ReplacementHold, std::string> begin_catalogue_replacement(app::App& app);

// "models", "plugins" and the reset copies stay.
bool kept_on_factory_reset(std::string_view first_component);

// Whether a deletion of the path stays inside the data or the log folder,
// with every link on the way resolved.
bool belongs_to_application(const std::filesystem::path& path, const std::filesystem::path& data,
                            const std::filesystem::path& logs);

// Allocated bytes of the path, links not followed.
std::uint64_t disk_usage(const std::filesystem::path& path);

// With the catalogue already replaced by an in-memory one.
ResetOutcome remove_application_data(const std::filesystem::path& data,
                                     const std::filesystem::path& logs);

// The whole command but the restart; an error text, or success (the caller restarts).
std::expected<void, std::string> fabrika_ayarlarina_don(app::App& app);

}  // namespace corvak::isler

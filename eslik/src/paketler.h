#pragma once
// The package routes: asking for a package and building it through the
// application, its catalogue answer with the readiness of each clip's
// files, closing it, and the phone's receipt taken once.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "eslik/src/durum.h"

namespace corvak::eslik {

// An empty body is the default request; other bodies are read strictly.
std::expected<PaketIstegi, ApiError> read_package_request(std::string_view body);

// POST /v1/paket after the signature check named the phone.
std::expected<Katalog, ApiError> request_package(CompanionContext& context,
                                                 const std::string& phone_id,
                                                 std::string_view body);
// GET /v1/paket/<id> and the end of POST /v1/paket: the catalogue with each
// clip's copy and picture as they are on disk now.
std::expected<Katalog, ApiError> serve_package_catalogue(CompanionContext& context,
                                                         const std::string& phone_id,
                                                         std::string_view package_id);
// POST /v1/paket/<id>/kapat.
std::expected<void, ApiError> close_package_route(CompanionContext& context,
                                                  const std::string& phone_id,
                                                  std::string_view package_id);

// Closes the open package, if any: paket.json first, then the caches, the
// folder and the host's copy list. The caller holds the state lock.
std::expected<void, ApiError> close_open_package(PackageStore& store, CompanionHost& host);

// The package's catalogue from the cache or katalog.json, as the caller's
// own copy. The caller holds the state lock.
std::expected<Katalog, ApiError> load_package_catalogue(PackageStore& store,
                                                        std::string_view package_id);

// The size and SHA-256 of a located file; none when it is not a regular file
// or cannot be hashed. Hashes are kept per (path, size, modification time).
std::optional<DosyaBilgi> file_facts(const std::optional<CompanionHost::LocatedFile>& located,
                                     FileFactsCache& cache);

// Checks the receipt against the open package and applies it unless the same
// receipt was already taken; the flag tells whether it was newly applied.
// The caller holds the state lock.
std::expected<std::pair<Makbuz, bool>, ApiError> receive_phone_receipt(CompanionState& state,
                                                                       const std::string& phone_id,
                                                                       std::string_view package_id,
                                                                       const Sonuc& sonuc,
                                                                       CompanionHost& host);
// POST /v1/paket/<id>/sonuc.
std::expected<Makbuz, ApiError> receipt_route(CompanionContext& context,
                                              const std::string& phone_id,
                                              std::string_view package_id, std::string_view body);

}  // namespace corvak::eslik

#pragma once
// Fetching the package of a newer update into the data folder and proving it
// before it becomes the ready update; the outcome counters every update step
// shares.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_services/update_record.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::app_services {

// <data folder>/guncelleme/Corvak-<version trimmed>.zip
std::filesystem::path update_package_path(std::string_view version);

// "denetim", "kuruldu", "indirildi", "yeni_surum" count; any other word does not.
void record_update_outcome(std::string_view word);
// The tail after "updates." of the first update key in the text, else
// "ulasilamadi" for exactly that text, else "diger".
std::string update_failure_tail(std::string_view error_text);
void record_update_failure(std::string_view error_text);

// Where the download's events go: "guncelleme-ilerleme" and "guncelleme-durumu".
using UpdateEvents = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// "hazir", "iptal", "suruyor", or the error text (also sent as a "hata" event).
// Blocking: runs the whole transfer and the checks.
std::expected<std::string, std::string> update_download(app::AppState* state,
                                                        const GuncellemeBilgisi& bilgi,
                                                        const UpdateEvents& events);

}  // namespace corvak::app_services

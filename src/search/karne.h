#pragma once
// The search exam: every query of the ground truth searched again as a bare
// text with today's channels (the plain replay), and every recorded request
// searched again the way the user ran it (the recorded replay). The run
// reads through a catalogue connection of its own and passes no search
// generation, so live searches and marks go on while it runs.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "makine/coverage.h"
#include "sinav/istek_kaydi.h"
#include "sinav/karne.h"

namespace corvak::search {

std::expected<sinav::SinavKarnesi, std::string> run_search_exam();
// The same run over a connection the caller opened.
std::expected<sinav::SinavKarnesi, std::string> run_search_exam(db::Connection& db);

// One recorded request replayed against today's capabilities.
std::expected<sinav::UretimTekrari, std::string> replay_recorded_request(
    db::Connection& db, const makine::CapabilityReport& today, const std::string& sorgu,
    const sinav::IstekKaydi& record, const std::vector<std::int64_t>& klipler);

// Whether today's environment differs from the recorded one.
bool environment_differs(const sinav::AramaOrtami& recorded, const sinav::AramaOrtami& today);

}  // namespace corvak::search

#pragma once
// Outcome measures of copy and verification stages: the "tamam." counter of a
// stage that finished well, the "hata." counter of one that failed or was
// slow, and the outcome event of a failure. Everything stays in memory; the
// measurement decides elsewhere whether it is ever sent.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvak {

// The media key of a file known only by its name: no codec, bit depth or
// chroma can be read from a name, so every such file is "diger_x_x".
std::string media_key_of_file(const std::filesystem::path& path);

// "hata.{stage}.{yavas|basarisiz}.{media key}".
std::string outcome_measure_key(std::string_view stage, bool slow, std::string_view media_key);

// Adds 1 to "tamam.{stage}.{media key}".
void count_stage_media(std::string_view stage, std::string_view media_key);

// From 300000 ms on, counts the stage as slow; from 600000 ms on, also
// records a slow outcome event.
void record_slow_job_measurement(std::string_view stage, std::string_view media_key,
                                 std::uint64_t milliseconds, std::uint64_t bytes);

struct OutcomeEvent {
  std::string asama;
  std::string sonuc;      // "basarisiz" or "yavas"
  std::string hata_kodu;  // "bilinmiyor" unless the code is of an accepted form
  std::string medya;
  std::uint64_t bayt = 0;
};

// Keeps the event for the measurement's next send, at most 50 a process.
void record_outcome_event(std::string_view stage, bool slow, std::string_view code,
                          std::string_view media_key, std::uint64_t bytes);
// Takes the pending events out (the sender, and tests).
std::vector<OutcomeEvent> take_outcome_events();

// Accepted error codes: "bilinmiyor", "zaman_asimi", "bellek_siniri",
// "io.<1-24 of a-z 0-9 _>", "av.[-]<1-6 digits>", "ffmpeg.|ffprobe.<1-3 digits>",
// "whisper.|vision.<1-16 of a-z 0-9 _ ->".
bool is_event_error_code(std::string_view code);

}  // namespace corvak

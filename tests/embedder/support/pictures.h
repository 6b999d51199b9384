#pragma once
// Test pictures and sounds written on the spot.
#include <cstdint>
#include <string>
#include <vector>

namespace corvak::embedder::testing {

// channels 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA), rows from the top.
void write_png(const std::string& path, uint32_t w, uint32_t h, int channels,
               const std::vector<uint8_t>& pixels);
void write_jpeg(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb);

// A RIFF/WAVE file with the given format fields and raw data bytes.
std::string wav_bytes(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string& data);
std::string pcm16(const std::vector<int16_t>& samples);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace corvak::embedder::testing

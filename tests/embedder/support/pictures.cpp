/*
 * Turns raw pixel buffers into PNG and JPEG files and sample values into WAV bytes for tests. The
 * WAV bytes are built in memory, low byte first whatever the host's byte order; pcm16 makes the
 * data part that wav_bytes wraps, and write_file puts bytes on disk. The two picture writers
 * report encoder failures as std::runtime_error.
 */
#include "pictures.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace corvak::embedder::testing {

void write_png(const std::string& path, uint32_t w, uint32_t h, int channels,
               const std::vector<uint8_t>& pixels) {
  png_image image;
  // libpng's simplified API expects a zeroed struct with the version set before the call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = channels == 1   ? PNG_FORMAT_GRAY
                 : channels == 2 ? PNG_FORMAT_GA
                 : channels == 3 ? PNG_FORMAT_RGB
                                 : PNG_FORMAT_RGBA;
  // A row stride of 0 means tightly packed rows, so pixels must hold w * h * channels bytes.
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
}

void write_jpeg(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null, TurboJPEG allocates the buffer itself, hence tjFree below.
  if (tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &out, &size, TJSAMP_444, 95, 0) != 0)
    throw std::runtime_error(tjGetErrorStr2(tj));
  write_file(path, std::string(reinterpret_cast<char*>(out), size));
  tjFree(out);
  tjDestroy(tj);
}

static void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
static void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

std::string wav_bytes(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string& data) {
  std::string fmt;
  put16(fmt, format);
  put16(fmt, channels);
  put32(fmt, rate);
  // Bytes per second: 16000 Hz, mono, 16 bits gives 32000.
  put32(fmt, rate * channels * bits / 8);
  put16(fmt, uint16_t(channels * bits / 8));
  put16(fmt, bits);
  std::string body = "WAVEfmt ";
  put32(body, uint32_t(fmt.size()));
  body += fmt + "data";
  put32(body, uint32_t(data.size()));
  body += data;
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 36 plus the data size here.
  put32(out, uint32_t(body.size()));
  return out + body;
}

std::string pcm16(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples) put16(s, uint16_t(v));
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace corvak::embedder::testing

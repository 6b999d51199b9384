#include "jpeg.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

namespace corvak::tools::telefon {

namespace {
struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

struct ExifFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// An APP1 block holding one IFD0 entry: Orientation.
std::expected<std::vector<std::uint8_t>, std::string> exif_block(int orientation) {
  std::unique_ptr<ExifData, ExifFree> exif(exif_data_new());
  if (!exif) return std::unexpected("exif oluşturulamadı");
  exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_INTEL);
  ExifEntry* entry = exif_entry_new();
  if (!entry) return std::unexpected("exif oluşturulamadı");
  exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
  exif_entry_unref(entry);
  unsigned char* raw = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif.get(), &raw, &size);
  if (!raw) return std::unexpected("exif yazılamadı");
  std::vector<std::uint8_t> block{0xFF, 0xE1, std::uint8_t((size + 2) >> 8),
                                  std::uint8_t((size + 2) & 0xFF)};
  block.insert(block.end(), raw, raw + size);
  free(raw);
  return block;
}
}  // namespace

std::expected<Image, std::string> decode_jpeg(const std::vector<std::uint8_t>& data) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return std::unexpected("jpeg çözücü açılamadı");
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data.data(), data.size(), &width, &height, &subsamp,
                          &colorspace) != 0)
    return std::unexpected(std::string("jpeg okunamadı: ") + tjGetErrorStr2(tj.get()));
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  if (tjDecompress2(tj.get(), data.data(), data.size(), image.rgb.data(), width, 0, height,
                    TJPF_RGB, 0) != 0)
    return std::unexpected(std::string("jpeg okunamadı: ") + tjGetErrorStr2(tj.get()));
  return image;
}

std::expected<void, std::string> write_jpeg(const std::string& path, const Image& image,
                                            int quality, int orientation) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() < std::size_t(image.width) * image.height * 3)
    return std::unexpected("resim boş");
  TjHandle tj(tjInitCompress());
  if (!tj) return std::unexpected("jpeg kodlayıcı açılamadı");
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  if (tjCompress2(tj.get(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &out,
                  &out_size, TJSAMP_420, quality, 0) != 0) {
    tjFree(out);
    return std::unexpected(std::string("jpeg yazılamadı: ") + tjGetErrorStr2(tj.get()));
  }
  std::unique_ptr<unsigned char, decltype(&tjFree)> encoded(out, &tjFree);
  auto exif = exif_block(orientation);
  if (!exif) return std::unexpected(exif.error());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // The EXIF block goes right after the start-of-image marker.
  file.write(reinterpret_cast<const char*>(out), 2);
  file.write(reinterpret_cast<const char*>(exif->data()), std::streamsize(exif->size()));
  file.write(reinterpret_cast<const char*>(out) + 2, std::streamsize(out_size - 2));
  file.close();
  if (!file) {
    std::remove(path.c_str());
    return std::unexpected("jpeg dosyası yazılamadı");
  }
  return {};
}

int jpeg_orientation(const std::vector<std::uint8_t>& data) {
  std::unique_ptr<ExifData, ExifFree> exif(
      exif_data_new_from_data(data.data(), static_cast<unsigned>(data.size())));
  if (!exif) return 0;
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry) return 0;
  return exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
}

}  // namespace corvak::tools::telefon

/*
 * Loads the four FFmpeg libraries at run time and gathers the addresses of the functions the video
 * reader calls into one table. The first request runs the whole sequence: open the libraries, look
 * up each symbol, then keep either the filled table or an error text. That outcome sits in one
 * function-local static, so later requests get the same table or the same error without a new
 * attempt.
 */
#include "av_kitaplik.h"

#include <dlfcn.h>

namespace corvak::tools {

namespace {

// The sonames of the versions the headers describe: another major version
// has other structure layouts.
constexpr const char* kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

std::expected<AvKitaplik, std::string> open_libraries() {
  void* handles[std::size(kLibraries)] = {};
  for (std::size_t i = 0; i < std::size(kLibraries); ++i) {
    // Local: their symbols stay out of the lookup of every other library.
    handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      // dlerror clears its message when read, so it is called once and the result kept. When it
      // has none, the soname that failed stands in.
      const char* why = ::dlerror();
      return std::unexpected(std::string("video libraries could not be opened: ") +
                             (why ? why : kLibraries[i]));
    }
  }
  AvKitaplik api{};
  std::string missing;
  // Tries the handles in array order and takes the first hit. A name that is not found is added to
  // the list instead of ending the run, so the error names all of them at once. The slot's type
  // gives the signature for the cast, but nothing checks that the string names the same function
  // as the slot: the two must be kept equal by hand.
  auto bind = [&](auto& slot, const char* symbol) {
    void* found = nullptr;
    for (void* handle : handles)
      if ((found = ::dlsym(handle, symbol))) break;
    if (!found) missing += (missing.empty() ? "" : ", ") + std::string(symbol);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  bind(api.av_dict_get, "av_dict_get");
  bind(api.av_display_rotation_get, "av_display_rotation_get");
  bind(api.av_frame_alloc, "av_frame_alloc");
  bind(api.av_frame_free, "av_frame_free");
  bind(api.av_index_search_timestamp, "av_index_search_timestamp");
  bind(api.av_log_set_level, "av_log_set_level");
  bind(api.av_packet_alloc, "av_packet_alloc");
  bind(api.av_packet_free, "av_packet_free");
  bind(api.av_packet_unref, "av_packet_unref");
  bind(api.av_read_frame, "av_read_frame");
  bind(api.av_seek_frame, "av_seek_frame");
  bind(api.av_stream_get_side_data, "av_stream_get_side_data");
  bind(api.avcodec_alloc_context3, "avcodec_alloc_context3");
  bind(api.avcodec_find_decoder, "avcodec_find_decoder");
  bind(api.avcodec_flush_buffers, "avcodec_flush_buffers");
  bind(api.avcodec_free_context, "avcodec_free_context");
  bind(api.avcodec_open2, "avcodec_open2");
  bind(api.avcodec_parameters_to_context, "avcodec_parameters_to_context");
  bind(api.avcodec_receive_frame, "avcodec_receive_frame");
  bind(api.avcodec_send_packet, "avcodec_send_packet");
  bind(api.avformat_alloc_context, "avformat_alloc_context");
  bind(api.avformat_close_input, "avformat_close_input");
  bind(api.avformat_find_stream_info, "avformat_find_stream_info");
  bind(api.avformat_index_get_entry, "avformat_index_get_entry");
  bind(api.avformat_open_input, "avformat_open_input");
  bind(api.sws_freeContext, "sws_freeContext");
  bind(api.sws_getCachedContext, "sws_getCachedContext");
  bind(api.sws_scale, "sws_scale");
  // One missing symbol refuses the whole table, so no caller has to test single pointers for null.
  if (!missing.empty()) return std::unexpected("video libraries lack " + missing);
  // Never closed: decoders and their threads may live until the process ends.
  return api;
}

}  // namespace

std::expected<const AvKitaplik*, std::string> av_kitapligi() {
  // The language runs this initialiser once even when several threads arrive together; the others
  // wait for it. A failure is kept as well.
  static const std::expected<AvKitaplik, std::string> opened = open_libraries();
  if (!opened) return std::unexpected(opened.error());
  // Points into the static object, so callers share it and must not free it.
  return &*opened;
}

}  // namespace corvak::tools

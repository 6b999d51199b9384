#pragma once
// libavformat, libavcodec, libavutil and libswscale, opened at the first
// video read rather than linked: with what they pull in they are some ninety
// shared libraries, which every program linking this library (the
// application among them) would otherwise load at each start, though most
// runs never read a frame in-process.
#include <expected>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace corvak::tools {

// The calls the video reader makes, under their own names.
struct AvKitaplik {
  decltype(&::av_dict_get) av_dict_get;
  decltype(&::av_display_rotation_get) av_display_rotation_get;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_index_search_timestamp) av_index_search_timestamp;
  decltype(&::av_log_set_level) av_log_set_level;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::av_read_frame) av_read_frame;
  decltype(&::av_seek_frame) av_seek_frame;
  decltype(&::av_stream_get_side_data) av_stream_get_side_data;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avformat_alloc_context) avformat_alloc_context;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::avformat_index_get_entry) avformat_index_get_entry;
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::sws_freeContext) sws_freeContext;
  decltype(&::sws_getCachedContext) sws_getCachedContext;
  decltype(&::sws_scale) sws_scale;
};

// The libraries of the major versions built against, opened once for the
// process (any thread may ask), or why they could not be.
std::expected<const AvKitaplik*, std::string> av_kitapligi();

}  // namespace corvak::tools

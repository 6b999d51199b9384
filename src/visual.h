#pragma once
// The frame-vector cache under the names the search and the visual analysis
// have always used; it lives with the sense tagger (sense/frame_vector_cache.h).
#include "sense/frame_vector_cache.h"

namespace corvak::visual {

using sense::clip_mean_vectors;
using sense::ClipMeans;
using sense::drop_frame_vector_cache;
using sense::FrameVectorGuard;
using sense::kCacheBusy;
using sense::kCacheUnreadable;
using sense::lock_frame_vector_cache;
using sense::poison_frame_vector_cache_for_tests;

}  // namespace corvak::visual

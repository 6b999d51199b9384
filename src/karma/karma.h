#pragma once
// Streaming XXH64 (seed 0): copies, hash lists, content identity and temporary
// names all hash through this one state. Plain data, no heap, freely copyable.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The state struct is only public under this switch; it lets the state live in
// the caller's value instead of on the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace corvak {
inline namespace karma {

struct Xxh64State {
  XXH64_state_t state;
  Xxh64State() { XXH64_reset(&state, 0); }
};

inline void xxh64_update(Xxh64State& s, const void* data, std::size_t len) {
  // libxxhash consumes whole stripes straight from the caller's buffer and only
  // copies the 0..31 leftover bytes, which is exactly what the copy loop needs.
  XXH64_update(&s.state, data, len);
}
inline void xxh64_update(Xxh64State& s, std::span<const std::byte> bytes) {
  xxh64_update(s, bytes.data(), bytes.size());
}
inline void xxh64_update(Xxh64State& s, std::string_view bytes) {
  xxh64_update(s, bytes.data(), bytes.size());
}

// Reads the state only: feeding may continue afterwards.
inline std::uint64_t xxh64_finish(const Xxh64State& s) { return XXH64_digest(&s.state); }

inline std::uint64_t xxh64_of(std::string_view bytes) {
  return XXH64(bytes.data(), bytes.size(), 0);
}

// 16 lower-case hexadecimal digits with leading zeros.
std::string hex16(std::uint64_t value);

}  // namespace karma
}  // namespace corvak

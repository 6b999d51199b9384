#pragma once
// One write attempt to a non-blocking pipe, for clients that must be able to
// give up between attempts (a deadline, a cancel).
#include <cstddef>
#include <expected>
#include <string_view>

namespace corvak {
inline namespace platform {

// The bytes taken, or the errno: EAGAIN when the pipe is full, EPIPE when the
// reader went away (never a SIGPIPE that would end the application).
std::expected<std::size_t, int> write_some_to_pipe(int fd, std::string_view bytes);

}  // namespace platform
}  // namespace corvak

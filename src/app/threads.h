#pragma once
// Long-lived background threads: detached, 2 MiB stacks, never joined. The
// full name stays in logs; the kernel gets the first 15 bytes it allows.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace corvak::app {

inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

// An exception escaping the body goes through the panic hook and ends the
// thread; the process goes on. The error is the system's text.
std::expected<void, std::string> spawn_detached(std::string name, std::function<void()> body,
                                                std::size_t stack_bytes = kWorkerStackBytes);

// The name cut to the kernel's 15 bytes without splitting a UTF-8 character.
std::string kernel_thread_name(std::string_view name);

}  // namespace corvak::app

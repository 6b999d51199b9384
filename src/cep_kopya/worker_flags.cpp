/*
 * Defines the worker's shared flags once, so that every user sees the same objects.
 */
#include "cep_kopya/worker_flags.h"

namespace corvak::cep_kopya {

std::atomic<bool> phone_copy_stop{false};
std::atomic<bool> phone_copy_running{false};
std::atomic<bool> phone_copy_wake{false};
std::atomic<std::uint64_t> scope_generation{0};

}  // namespace corvak::cep_kopya

/*
 * Starts detached threads that own their name and body. spawn_detached packs both into a
 * heap-allocated Start, and thread_main takes it over, names the thread and runs the body.
 */
#include "app/threads.h"

#include <pthread.h>

#include <memory>

#include "app/panic_hook.h"
#include "runtime/files.h"

namespace corvak::app {

std::string kernel_thread_name(std::string_view name) {
  // Fourteen ASCII letters followed by a two-byte character make 16 bytes: the cut starts at 15,
  // lands on the character's second byte and moves back to 14.
  std::size_t cut = std::min<std::size_t>(name.size(), 15);
  // Step back over continuation bytes so the kernel name stays valid UTF-8.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(name.substr(0, cut));
}

namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (!start->name.empty()) {
    pthread_setname_np(pthread_self(), kernel_thread_name(start->name).c_str());
  }
  run_catching_panic(start->body);
  return nullptr;
}
}  // namespace

std::expected<void, std::string> spawn_detached(std::string name, std::function<void()> body,
                                                std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error_text(rc));
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // The new thread owns the Start now and may already have freed it; when creation fails, the
  // unique_ptr still frees it.
  start.release();
  return {};
}

}  // namespace corvak::app

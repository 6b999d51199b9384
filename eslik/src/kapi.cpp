/*
 * Starts the gateway program as a child, feeds it one JSON line at a time through its standard
 * input and turns what it prints into queued events. start_gateway hands back two ends: a handle
 * for writing and stopping, and the receiver of the events. Two detached threads read the child's
 * output and error streams and share one GatewayChannel with that receiver; once it is dropped,
 * their next send fails and they finish. The start command has to go out before the phone keys.
 */
#include "eslik/src/kapi.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::eslik {

bool GatewayChannel::send(GatewayEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    events_.push_back(std::move(event));
  }
  cv_.notify_one();
  return true;
}

std::optional<GatewayEvent> GatewayChannel::receive(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up, so an event queued earlier is
  // returned at once and a spurious wake-up is not taken for one. An empty result means only that
  // time ran out; the end of the output arrives as a Kind::Ended event.
  if (!cv_.wait_for(lock, most, [this] { return !events_.empty(); })) return std::nullopt;
  GatewayEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void GatewayChannel::receiver_gone() {
  // Flag and queue change under one lock, so no event can enter after the clear.
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  events_.clear();
}

GatewayEvent gateway_event_of_line(const std::string& line) {
  using Kind = GatewayEvent::Kind;
  auto value = read_strict_json(line);
  if (!value || !value->is_object()) return {Kind::Note, line};
  // Missing or null gives an empty string, another type than string gives nothing. So
  // {"olay":"hata"} is an Error with empty text, while {"olay":"hata","m":5} fails the test below
  // and becomes a Note holding the whole line.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto olay = value->find("olay");
  auto m = text_of("m");
  auto tur = text_of("tur");
  if (olay == value->end() || !olay->is_string() || !m || !tur) return {Kind::Note, line};
  const auto& name = olay->get_ref<const std::string&>();
  if (name == "hazir") return {Kind::Ready, {}};
  if (name == "baglanti") return {Kind::Connection, *tur};
  if (name == "hata") return {Kind::Error, *m};
  return {Kind::Note, *m};
}

namespace {

// Lines of a stream: 8 KiB reads, "\n" ends a line, a "\r" before it goes
// too. Stops at the end, a read error, a line that is not UTF-8, or when
// `take` says so.
template <typename Take>
void read_lines(int fd, Take take) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // With "ab\ncd" in pending, end is 2, "ab" is taken and start becomes 3; the erase after the
    // loop leaves "cd" to be joined with the next read.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // UTF-8 is checked on whole lines, because a character may be split between two reads.
      if (!is_valid_utf8(line) || !take(std::move(line))) {
        ::close(fd);
        return;
      }
    }
    pending.erase(0, start);
  }
  ::close(fd);
}

void name_thread(const char* name) {
  // The kernel keeps 15 bytes of a thread's name.
  std::string cut(name, std::min<std::size_t>(15, std::strlen(name)));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::expected<void, std::string> write_gateway_line(GatewayHandle& handle,
                                                    const nlohmann::json& value) {
  // The lock is held until the write is over, so lines from different threads cannot mix.
  auto guard = handle.stdin_.lock();
  if (!guard) return std::unexpected(std::string("kapı kilidi zehirlendi"));
  if (**guard < 0) return std::unexpected(std::string("kapı kapalı"));
  std::string line;
  line.reserve(128);
  try {
    line = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  line.push_back('\n');
  if (auto w = write_all_to_pipe(**guard, line); !w) return std::unexpected(errno_text(w.error()));
  return {};
}

std::expected<void, std::string> send_gateway_keys(GatewayHandle& handle,
                                                   const std::vector<PhoneKeyEntry>& keys) {
  nlohmann::json phones = nlohmann::json::array();
  for (const auto& key : keys) phones.push_back({{"id", key.id}, {"psk", hex_encode(key.psk)}});
  nlohmann::json line = {{"komut", "anahtarlar"}, {"telefonlar", std::move(phones)}};
  // The result is kept until after the loop, so the keys in this JSON value are overwritten even
  // when the write fails.
  auto result = write_gateway_line(handle, line);
  // The line held every key in clear text.
  for (auto& phone : line["telefonlar"]) {
    auto& psk = phone["psk"].get_ref<std::string&>();
    wipe({reinterpret_cast<std::uint8_t*>(psk.data()), psk.size()});
  }
  return result;
}

void stop_gateway(GatewayHandle& handle) {
  (void)write_gateway_line(handle, {{"komut", "cik"}});
  // The -1 makes later writes fail with an error and keeps the descriptor from being closed twice.
  // The guard ends with this block, before the wait begins.
  if (auto guard = handle.stdin_.lock(); guard && **guard >= 0) {
    ::close(**guard);
    **guard = -1;
  }
  for (int i = 0; i < 20; ++i) {
    auto ended = handle.child_.try_wait();
    if (ended && *ended) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  handle.child_.kill();
  (void)handle.child_.wait();
}

GatewayHandle::~GatewayHandle() {
  if (!child_.reaped()) {
    auto ended = child_.try_wait();
    if (!ended || !*ended) stop_gateway(*this);
  }
  // Needed when the child ended by itself: stop_gateway was then skipped and the input is still
  // open.
  if (auto guard = stdin_.try_lock(); guard && **guard >= 0) {
    ::close(**guard);
    **guard = -1;
  }
}

std::expected<std::pair<std::unique_ptr<GatewayHandle>, GatewayEvents>, std::string> start_gateway(
    const std::string& program, const std::string& mac_id, const std::string& service_name,
    std::uint16_t main_port, std::uint16_t pairing_port, const std::vector<PhoneKeyEntry>& keys) {
  auto child = ChildProcess::spawn(Command{program, {}},
                                   SpawnOptions{Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  if (!child) return std::unexpected(child.error());
  auto channel = std::make_shared<GatewayChannel>();
  // Made before the threads: on an early return its destructor marks the receiver as gone, which
  // lets the readers stop.
  GatewayEvents events(channel);
  const int out = child->release_stdout();
  const int err = child->release_stderr();
  try {
    std::thread([out, channel] {
      name_thread("eslik-kapi-cikti");
      read_lines(out, [&](std::string line) { return channel->send(gateway_event_of_line(line)); });
      (void)channel->send({GatewayEvent::Kind::Ended, {}});
    }).detach();
    std::thread([err, channel] {
      name_thread("eslik-kapi-hata");
      read_lines(err, [&](std::string line) {
        return channel->send({GatewayEvent::Kind::Note, std::move(line)});
      });
    }).detach();
  } catch (const std::system_error& e) {
    // Closing its input ends the program; it is not waited for.
    child->close_stdin();
    return std::unexpected(std::string(e.what()));
  }
  const int in = child->release_stdin();
  // From here on the handle owns the child and its input, so a failed write below drops it and
  // thereby stops the program.
  std::unique_ptr<GatewayHandle> handle(new GatewayHandle(std::move(*child), in));
  nlohmann::json start = {{"ad", service_name},
                          {"ic_ana", main_port},
                          {"ic_eslesme", pairing_port},
                          {"komut", "basla"},
                          {"mac", mac_id}};
  CORVAK_TRY(write_gateway_line(*handle, start));
  CORVAK_TRY(send_gateway_keys(*handle, keys));
  return std::pair{std::move(handle), std::move(events)};
}

}  // namespace corvak::eslik

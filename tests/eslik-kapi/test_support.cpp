/*
 * Drives a gateway, or a child process, from a test and lets the test wait for what comes out.
 * Gecit runs the event loop on its own thread; commands and queries reach Kapi as tasks posted to
 * that loop, and its events come back through OlayKaydi, where the test thread waits for them. The
 * scripted advertiser answers through the same loop. Gateway time moves only by hand, while the
 * waits in these helpers run on real time. The socket and process helpers stand apart from the
 * loop and report failure or timeout through their return values.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include "support/test_paths.h"

extern char** environ;

namespace corvak::tools::eslik_kapi::test {

void OlayKaydi::gonder(const nlohmann::json& olay) {
  std::lock_guard lock(mutex_);
  olaylar_.push_back(olay);
  // Wakes every waiter, since each may be looking for a different event.
  cv_.notify_all();
}

// Each wake-up rescans from `from`, so events that arrived before the call count too. pred runs
// with mutex_ held and must not call back into this object.
std::optional<nlohmann::json> OlayKaydi::bekle(
    const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout,
    std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  cv_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < olaylar_.size(); ++i)
      if (pred(olaylar_[i])) {
        // Copied while locked, because a later push_back may move the stored events.
        found = olaylar_[i];
        return true;
      }
    return false;
  });
  return found;
}

std::optional<nlohmann::json> OlayKaydi::bekle_m(const std::string& m_prefix,
                                                 std::chrono::milliseconds timeout) {
  return bekle(
      [&](const nlohmann::json& o) {
        // Operator[] on a const object needs an existing key, hence contains first. rfind with
        // position 0 can match only at the start, so this is a prefix test.
        return o.contains("m") && o["m"].get<std::string>().rfind(m_prefix, 0) == 0;
      },
      timeout);
}

std::vector<nlohmann::json> OlayKaydi::hepsi() {
  std::lock_guard lock(mutex_);
  return olaylar_;
}

std::size_t OlayKaydi::sayi() {
  std::lock_guard lock(mutex_);
  return olaylar_.size();
}

// Its lifetime is the publication: destroying it marks the record as withdrawn and drops the
// listener. The index stays valid because kayitlar_ only grows. The owner must outlive it.
class SahteIlan final : public Ilan {
 public:
  SahteIlan(SahteIlanci& owner, std::size_t index) : owner_(owner), index_(index) {}
  ~SahteIlan() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.kayitlar_[index_].yayinda = false;
    std::erase_if(owner_.canli_, [this](const auto& c) { return c.first == index_; });
  }

 private:
  SahteIlanci& owner_;
  std::size_t index_;
};

std::expected<std::unique_ptr<Ilan>, std::string> SahteIlanci::yayinla(HizmetTanimi hizmet,
                                                                       Dinleyici dinleyici) {
  std::lock_guard lock(mutex_);
  std::size_t index = kayitlar_.size();
  kayitlar_.push_back({std::move(hizmet), true});
  auto shared = std::make_shared<Dinleyici>(std::move(dinleyici));
  canli_.emplace_back(index, shared);
  // The posted task holds no ownership, so an advertisement destroyed before the loop gets to it
  // receives no first state.
  std::weak_ptr<Dinleyici> weak = shared;
  // Copied at publication; a later ilk_durum affects only services published after it.
  IlanOlayi first = ilk_;
  // Like the daemon, the first state arrives after publishing returns.
  loop_.post([weak, first] {
    if (auto d = weak.lock()) (*d)(first);
  });
  return std::make_unique<SahteIlan>(*this, index);
}

std::vector<SahteIlanci::Kayit> SahteIlanci::kayitlar() {
  std::lock_guard lock(mutex_);
  return kayitlar_;
}

void SahteIlanci::ilk_durum(IlanOlayi olay) {
  std::lock_guard lock(mutex_);
  ilk_ = std::move(olay);
}

void SahteIlanci::hepsine_bildir(IlanOlayi olay) {
  // Listeners are called without the lock, as one may publish or destroy an advertisement, and
  // both take mutex_. The copied pointers keep each listener alive for the round, even if an
  // earlier one withdraws it.
  std::vector<std::shared_ptr<Dinleyici>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : canli_) live.push_back(c.second);
  }
  for (auto& d : live) (*d)(olay);
}

Gecit::Gecit(HatSureleri sureler, std::size_t en_fazla_hat) {
  // Process-wide: writing to a pipe whose reader has gone then fails with EPIPE instead of ending
  // the test. AltSurec::yaz relies on this, as write has no MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this] { loop_.run(); });
  // dongude blocks until the task has run, so the loop thread must already be started, and kapi_
  // is set before the constructor returns. Calling dongude from the loop thread would wait for
  // itself.
  dongude([this, sureler, en_fazla_hat] {
    kapi_ = std::make_unique<Kapi>(
        Kapi::Baglam{loop_, olaylar, ilanci, [this] { ++cik_sayisi; }, sureler, en_fazla_hat});
    return 0;
  });
}

Gecit::~Gecit() {
  // The gateway is destroyed on the loop thread, so no loop task can run alongside its destructor.
  // Only then may the loop stop; after that this task would never run.
  dongude([this] {
    kapi_.reset();
    return 0;
  });
  loop_.stop();
  thread_.join();
}

void Gecit::komut(const nlohmann::json& nesne) {
  // Captures a copy, since this returns without waiting for the command. An object without "komut"
  // is passed on with an empty name.
  loop_.post([this, nesne] { kapi_->isle(nesne.value("komut", std::string()), nesne); });
}

void Gecit::ilerlet(std::chrono::milliseconds by) {
  dongude([this, by] {
    saat.advance(by);
    return 0;
  });
}

std::size_t Gecit::hat_sayisi() {
  return dongude([this] { return kapi_->hat_sayisi(); });
}

bool Gecit::hat_bekle(const std::function<bool(std::size_t)>& pred,
                      std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred(hat_sayisi())) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, so a change during the final sleep counts and a zero timeout still checks once.
  return pred(hat_sayisi());
}

std::uint16_t kapi_no(const nlohmann::json& olay) {
  std::string m = olay.value("m", std::string());
  // Takes the last marker: "kapı 8443" gives 8443, and no marker gives 0. Both rfind and strlen
  // count bytes, so the two-byte "ı" does not shift the offset.
  auto pos = m.rfind("kapı ");
  if (pos == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(m.substr(pos + std::strlen("kapı "))));
}

UygulamaSunucusu::UygulamaSunucusu(std::function<void(int fd)> handler, Isleme isleme)
    : handler_(std::move(handler)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one; getsockname reads it back before
  // the thread starts.
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Deep enough that a flood of short lines never finds it full: a dropped
  // SYN would stall the gateway's connect for a second or more.
  listen(fd_, SOMAXCONN);
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, isleme] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll lets the loop notice stop_ within about 50 ms instead of blocking in
      // accept4.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      if (isleme == Isleme::SiraIle) {
        handler_(c);
        // The descriptor is closed here, so a handler must not close it itself: the number could
        // already belong to another connection.
        close(c);
        continue;
      }
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] {
        handler_(c);
        close(c);
      });
    }
  });
}

UygulamaSunucusu::~UygulamaSunucusu() {
  stop_ = true;
  // Joining the accept thread first means workers_ can no longer grow while it is walked. A
  // handler that never returns would block here.
  thread_.join();
  for (auto& w : workers_) w.join();
  close(fd_);
}

int baglan(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool hepsini_yaz(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // send may take only part: with 10 bytes and 4 accepted, the next pass sends 6 from offset 4.
    // MSG_NOSIGNAL turns a closed peer into a false return.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::string tam_oku(int fd, std::size_t n, std::chrono::milliseconds timeout) {
  std::string data;
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (data.size() < n) {
    // The deadline covers the whole read, not each chunk. A remainder below 1 ms truncates to zero
    // and ends it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    // Never asks for more than is missing, so bytes beyond n stay in the socket for the next read.
    ssize_t got = recv(fd, buf, std::min(sizeof buf, n - data.size()), 0);
    if (got <= 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  return data;
}

std::string sonuna_kadar_oku(int fd, std::chrono::milliseconds timeout) {
  return tam_oku(fd, SIZE_MAX, timeout);
}

std::string rastgele_baytlar(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// A dropped connection leaks as a socket; files a library opens once on first
// use (a random device, locale data) stay open by design and are not counted.
std::size_t acik_fd_sayisi() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may vanish between listing and reading its link; the error code makes that a
    // skipped entry, not an exception.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.native().starts_with("socket:")) ++n;
  }
  return n;
}

AltSurec::AltSurec(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env) {
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the executed program; the dup2 copies on 0, 1 and 2
  // lack the flag and survive. If a pipe fails, pid_ stays -1 and basladi() is false.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    // A failed exec therefore shows up as exit status 127, not through basladi(). _exit skips the
    // exit handlers and stream buffers inherited from the test.
    _exit(127);
  }
  close(in[0]);
  // If the parent kept this write end, out_ would never reach EOF.
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

AltSurec::~AltSurec() {
  girdiyi_kapat();
  if (out_ >= 0) close(out_);
  // bekle resets pid_ after reaping, so a number the system may have reused is not signalled.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool AltSurec::yaz(const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(in_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

void AltSurec::girdiyi_kapat() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::optional<std::string> AltSurec::satir(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come before the EOF and time checks. One read of "a\nb\nc" yields "a", then
    // "b"; "c" waits for its newline, and after EOF only cikti_sonuna_kadar returns it.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (eof_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[8192];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string AltSurec::cikti_sonuna_kadar(std::chrono::milliseconds timeout) {
  // The timeout applies to each line, so the total can be longer.
  std::string all;
  while (auto line = satir(timeout)) all += *line + "\n";
  all += buffer_;
  buffer_.clear();
  return all;
}

int AltSurec::bekle(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // Death by signal maps to 128 plus its number, so SIGKILL (9) gives 137. On timeout pid_ is
      // kept and the destructor still kills and reaps.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

std::string gecit_yolu() { return std::string(CORVAK_BINARY_DIR) + "/bin/corvak-eslik-kapi"; }

}  // namespace corvak::tools::eslik_kapi::test

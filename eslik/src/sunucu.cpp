#include "eslik/src/sunucu.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>
#include <unordered_map>

#include <microhttpd.h>

#include "eslik/src/eslesme.h"
#include "eslik/src/geri_bildirim.h"
#include "eslik/src/imza.h"
#include "eslik/src/paketler.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {

using ojson = nlohmann::ordered_json;

std::string SocketAddress::text() const {
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

namespace {

Headers json_headers() {
  return {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
}

ApiError not_found() { return {"böyle bir uç yok", "yok", 404}; }

}  // namespace

HttpAnswer json_answer(const ojson& value) {
  auto body = write_compact_json(value);
  return {200, json_headers(), body ? std::move(*body) : std::string("{}"), nullptr};
}

HttpAnswer error_answer(const ApiError& error) {
  ojson body;
  body["hata"] = error.code;
  body["mesaj"] = error.message;
  auto text = write_compact_json(body);
  return {error.status, json_headers(), text ? std::move(*text) : std::string("{}"), nullptr};
}

HttpAnswer catalogue_answer(const Katalog& katalog) {
  auto body = write_catalogue(katalog);
  return {200, json_headers(), body ? std::move(*body) : std::string("{}"), nullptr};
}

HttpAnswer file_answer(const FileAnswer& file) {
  HttpAnswer answer{file.status,
                    {{"Content-Type", "application/octet-stream"},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-store"}},
                    {},
                    file.body};
  if (file.status == 206) {
    const std::uint64_t start = file.body->offset;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(start + file.body->length - 1) +
                                                     "/" + std::to_string(file.size));
  }
  return answer;
}

std::expected<void, ApiError> check_version_header(const Headers& headers) {
  const std::string* value = find_header(headers, "x-corvak-surum");
  std::optional<std::uint64_t> version;
  if (value) {
    std::string_view digits(*value);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && digits.size() <= 10 &&
        std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t v = 0;
      for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v <= 0xFFFFFFFFu) version = v;
    }
  }
  if (!version) return std::unexpected(ApiError{"x-corvak-surum başlığı eksik", "bicim", 400});
  if (*version != kApiVersion)
    return std::unexpected(ApiError{"telefon ve Mac farklı sürümde", "surum_uyusmuyor", 426});
  return {};
}

std::vector<std::string_view> path_segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    auto slash = path.find('/', at);
    out.push_back(
        path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

namespace {

bool is_merhaba(const HttpRequest& request, const std::vector<std::string_view>& segments) {
  return request.method == "GET" && segments.size() == 2 && segments[0] == "v1" &&
         segments[1] == "merhaba";
}

std::expected<HttpAnswer, ApiError> merhaba(CompanionContext& context, ListenerKind kind) {
  bool eslesme_acik = false, gonderim_acik = false;
  std::optional<SendWindow> gonderim;
  {
    auto state = lock_companion_state(context);
    if (!state) return std::unexpected(state.error());
    eslesme_acik = check_pairing_window((*state)->pairing, context.clock()).has_value();
    gonderim_acik = (*state)->send_open;
    if (kind == ListenerKind::Main && gonderim_acik && (*state)->send) gonderim = (*state)->send;
  }
  ojson out;
  out["surum"] = kApiVersion;
  out["mac"] = context.mac_id;
  out["mac_adi"] = context.host->mac_display_name();
  out["eslesme_acik"] = eslesme_acik;
  out["gonderim_acik"] = gonderim_acik;
  if (gonderim) out["gonderim"] = send_window_json(*gonderim);
  return json_answer(out);
}

using Segments = std::vector<std::string_view>;

bool matches(const Segments& s, std::initializer_list<std::string_view> pattern) {
  if (s.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view p : pattern) {
    if (p != "*" && s[i] != p) return false;
    ++i;
  }
  return true;
}

std::expected<HttpAnswer, ApiError> answer_of(std::expected<ojson, ApiError> result) {
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

std::expected<HttpAnswer, ApiError> served(std::expected<std::filesystem::path, ApiError> path,
                                           const HttpRequest& request) {
  if (!path) return std::unexpected(path.error());
  auto file = serve_file(*path, range_header_value(request.headers));
  if (!file) return std::unexpected(file.error());
  return file_answer(*file);
}

std::expected<HttpAnswer, ApiError> route_package(CompanionContext& context,
                                                  const HttpRequest& request, const Segments& s,
                                                  const std::string& phone) {
  if (s.size() == 2) {
    auto katalog = request_package(context, phone, request.body);
    if (!katalog) return std::unexpected(katalog.error());
    return catalogue_answer(*katalog);
  }
  const std::string_view id = s[2];
  if (s.size() == 3) {
    auto katalog = serve_package_catalogue(context, phone, id);
    if (!katalog) return std::unexpected(katalog.error());
    return catalogue_answer(*katalog);
  }
  if (s.size() == 4 && s[3] == "kapat") {
    CORVAK_TRY(close_package_route(context, phone, id));
    return json_answer(ojson::object());
  }
  if (s.size() == 4) {
    auto makbuz = receipt_route(context, phone, id, request.body);
    if (!makbuz) return std::unexpected(makbuz.error());
    return json_answer(makbuz_json(*makbuz));
  }
  if (s.size() == 5) return served(resolve_data_file(context, phone, id, s[4]), request);
  auto clip = parse_clip_id(s[4]);
  if (!clip) return std::unexpected(bad_request("klip kimliği sayı değil"));
  if (s[5] != "kopya" && s[5] != "resim") return std::unexpected(not_found());
  return served(resolve_clip_file(context, phone, id, *clip, s[5] == "resim"), request);
}

std::expected<HttpAnswer, ApiError> route_main(CompanionContext& context,
                                               const HttpRequest& request, const Segments& s,
                                               bool* signed_by_phone) {
  const std::string& m = request.method;
  enum class Route { None, Birak, Paket, GeriBildirim };
  Route route = Route::None;
  if (m == "POST" && matches(s, {"v1", "eslesme", "birak"}))
    route = Route::Birak;
  else if (m == "POST" && matches(s, {"v1", "geri-bildirim"}))
    route = Route::GeriBildirim;
  else if ((m == "POST" &&
            (matches(s, {"v1", "paket"}) || matches(s, {"v1", "paket", "*", "sonuc"}) ||
             matches(s, {"v1", "paket", "*", "kapat"}))) ||
           (m == "GET" && (matches(s, {"v1", "paket", "*"}) ||
                           matches(s, {"v1", "paket", "*", "klip", "*", "*"}) ||
                           matches(s, {"v1", "paket", "*", "veri", "*"}))))
    route = Route::Paket;
  if (route == Route::None) return std::unexpected(not_found());

  auto phone =
      check_signed_request(context, request.headers, request.method, request.target, request.body);
  if (!phone) return std::unexpected(phone.error());
  if (signed_by_phone) *signed_by_phone = true;
  std::expected<HttpAnswer, ApiError> result = std::unexpected(not_found());
  switch (route) {
    case Route::Birak:
      result = answer_of(forget_paired_phone(context, *phone));
      break;
    case Route::GeriBildirim:
      result = answer_of(receive_problem_report(context, *phone, request.body));
      break;
    case Route::Paket:
      result = route_package(context, request, s, phone->id);
      break;
    default:
      break;
  }
  wipe(phone->anahtar);
  return result;
}

}  // namespace

std::expected<HttpAnswer, ApiError> route_request(CompanionContext& context, ListenerKind kind,
                                                  const HttpRequest& request,
                                                  bool* signed_by_phone) {
  const Segments segments = path_segments(request.target);
  if (is_merhaba(request, segments)) return merhaba(context, kind);
  CORVAK_TRY(check_version_header(request.headers));
  if (request.body_too_big || request.body.size() > kBodyLimit)
    return std::unexpected(ApiError{"istek gövdesi çok büyük", "cok_buyuk", 413});
  if (kind == ListenerKind::Pairing) {
    if (request.method == "POST" && segments.size() == 3 && segments[0] == "v1" &&
        segments[1] == "eslesme" &&
        (segments[2] == "bir" || segments[2] == "taahhut" || segments[2] == "acikla" ||
         segments[2] == "son"))
      return answer_of(pairing_request(context, segments[2], request.body));
    return std::unexpected(ApiError{"bu kapıdan yalnız eşleşme yapılır", "yok", 404});
  }
  return route_main(context, request, segments, signed_by_phone);
}

// One listener: libmicrohttpd accepts, parses and frames on an epoll thread
// of its own; each finished request is suspended, handed to a named worker
// through the queue and resumed with its answer, so an idle keep-alive
// phone costs no worker.
class HttpListener {
 public:
  struct Job {
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    bool merhaba = false;
    bool queued = false;
    std::optional<HttpAnswer> answer;
    bool answer_sent = false;
  };

  static std::expected<std::unique_ptr<HttpListener>, ApiError> bind(const SocketAddress& address,
                                                                     LogSink log) {
    auto refuse = [] {
      return ApiError{"eşlik sunucusu yalnız 127.0.0.1'de dinleyebilir", "ic_hata", 500};
    };
    sockaddr_storage storage{};
    socklen_t length = 0;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.ip.c_str(), &v4) == 1) {
      if ((ntohl(v4.s_addr) >> 24) != 127) return std::unexpected(refuse());
      auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
      sa->sin_family = AF_INET;
      sa->sin_addr = v4;
      sa->sin_port = htons(address.port);
      length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.ip.c_str(), &v6) == 1) {
      if (std::memcmp(&v6, &in6addr_loopback, sizeof v6) != 0) return std::unexpected(refuse());
      auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = v6;
      sa->sin6_port = htons(address.port);
      length = sizeof(sockaddr_in6);
    } else {
      return std::unexpected(refuse());
    }
    auto failed = [](int fd) {
      std::string why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return ApiError{"eşlik sunucusu açılamadı: " + why, "ic_hata", 500};
    };
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(failed(fd));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
      return std::unexpected(failed(fd));
    std::unique_ptr<HttpListener> listener(
        new HttpListener(fd, storage.ss_family == AF_INET6, std::move(log)));
    if (!listener->start()) return std::unexpected(failed(-1));
    return listener;
  }

  ~HttpListener() {
    close_queue();
    {
      std::lock_guard lock(guard_mutex_);
      guard_stop_ = true;
    }
    guard_cv_.notify_all();
    if (guard_.joinable()) guard_.join();
    // A suspended connection must be resumed before the daemon stops; it is
    // then closed without an answer.
    std::deque<Job*> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(queue_);
    }
    for (Job* job : left) MHD_resume_connection(job->connection);
    if (daemon_)
      MHD_stop_daemon(daemon_);
    else if (fd_ >= 0)
      ::close(fd_);
  }

  std::optional<SocketAddress> local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
      return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
      auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
      inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
      return SocketAddress{text, ntohs(sa->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
      inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
      return SocketAddress{text, ntohs(sa->sin6_port)};
    }
    return std::nullopt;
  }

  // The next finished request, or nothing once the listener is closing.
  Job* next() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return nullptr;
    Job* job = queue_.front();
    queue_.pop_front();
    return job;
  }

  // signed_by_phone: the request carried a paired phone's valid signature,
  // so its connection keeps a place no unsigned connection can take.
  void finish(Job* job, HttpAnswer answer, bool signed_by_phone) {
    if (signed_by_phone) {
      std::lock_guard lock(guard_mutex_);
      if (auto it = tracked_.find(job->connection); it != tracked_.end()) it->second.phone = true;
    }
    job->answer = std::move(answer);
    MHD_resume_connection(job->connection);
  }

  void close_queue() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  HttpListener(int fd, bool v6, LogSink log) : fd_(fd), v6_(v6), log_(std::move(log)) {}

  // The link's own bounds. Every peer is 127.0.0.1 (the gateway relays each
  // phone from there), so nothing is counted per address; what tells a phone
  // from any local program is the signature. Connections that have not yet
  // carried a request signed by a paired phone share kUnsigned places: a new
  // one beyond that closes the one of them idle longest since its answer, so
  // no local program can hold the places by keeping answered connections
  // open. One still waiting for its first head goes only after kGrace (a
  // burst of arrivals can come before the daemon reads a head that is
  // already there, and a phone's new connection is one of those) until
  // kUnsignedMost; past that bound even one inside a request goes rather
  // than the newcomer. The places above kUnsignedMost are only ever taken by
  // signed connections.
  // A connection gets kFirstHead for its first head, however it trickles
  // its bytes; between two requests a kept-alive one may idle kNextHead,
  // head included. During a request the inactivity time-out keeps a slow
  // download going.
  static constexpr auto kFirstHead = std::chrono::seconds(10);
  static constexpr auto kNextHead = std::chrono::seconds(60);
  static constexpr unsigned int kIdleSeconds = 60;
  static constexpr std::size_t kUnsigned = 256;
  static constexpr std::size_t kUnsignedMost = 384;
  static constexpr auto kGrace = std::chrono::seconds(1);
  static constexpr unsigned int kConnections = 512;

  bool start() {
    unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (v6_) flags |= MHD_USE_IPv6;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpListener::on_request, this, MHD_OPTION_LISTEN_SOCKET, fd_,
        // An oversized header cannot exhaust memory: 512 × 32 KiB at most.
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_LIMIT, kConnections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(32 * 1024),
        MHD_OPTION_URI_LOG_CALLBACK, &HttpListener::on_uri, this, MHD_OPTION_UNESCAPE_CALLBACK,
        &HttpListener::keep_escapes, this, MHD_OPTION_NOTIFY_COMPLETED, &HttpListener::on_completed,
        this, MHD_OPTION_NOTIFY_CONNECTION, &HttpListener::on_connection, this, MHD_OPTION_END);
    if (daemon_ == nullptr) return false;
    guard_ = std::thread([this] { guard_heads(); });
    return true;
  }

  struct Tracked {
    int fd = -1;
    bool in_request = false;
    bool served = false;  // it has had a request: the longer wait for the next head
    bool phone = false;   // it carried a request signed by a paired phone
    std::chrono::steady_clock::time_point
        since;  // when it began waiting for a head, or its request began
  };

  // Shutting the socket down makes the daemon see the end and close it; the
  // entry goes (under the lock) before the daemon closes the descriptor, so
  // a descriptor is never shut down after it was reused.
  static void cut(const Tracked& t) { ::shutdown(t.fd, SHUT_RDWR); }

  static void on_connection(void* cls, MHD_Connection* connection, void**,
                            MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<HttpListener*>(cls);
    std::lock_guard lock(self->guard_mutex_);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      self->tracked_.erase(connection);
      return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    self->tracked_[connection] = Tracked{info->connect_fd, false, false, false, now};
    self->make_room_for(connection, now);
  }

  // Whether bytes the daemon has not read yet wait on the connection: its
  // next head (or its first) is already there, so it is not idle, only
  // behind a daemon busy with a burst of arrivals.
  static bool has_unread_bytes(const Tracked& t) {
    int n = 0;
    return ::ioctl(t.fd, FIONREAD, &n) == 0 && n > 0;
  }

  // Closes one unsigned connection when the newcomer takes their share past
  // its bound: the one idle longest since its answer, else the one waiting
  // longest for its first head, else (past kUnsignedMost) the oldest
  // request, else the newcomer itself. One whose bytes wait unread counts
  // as inside a request: under a flood of arrivals a phone's new connection
  // (its signed request already sent) would otherwise be the oldest waiting
  // one before the daemon had read it.
  void make_room_for(MHD_Connection* newcomer, std::chrono::steady_clock::time_point now) {
    std::size_t unsigned_count = 0;
    for (auto& [c, t] : tracked_)
      if (!t.phone && t.fd >= 0) ++unsigned_count;
    if (unsigned_count <= kUnsigned) return;
    std::vector<Tracked*> answered, waiting;
    Tracked* busy = nullptr;
    auto take_busy = [&](Tracked* t) {
      if (!busy || t->since < busy->since) busy = t;
    };
    for (auto& [c, t] : tracked_) {
      if (t.phone || t.fd < 0 || c == newcomer) continue;
      if (t.in_request)
        take_busy(&t);
      else
        (t.served ? answered : waiting).push_back(&t);
    }
    // The oldest of a kind with nothing unread; those passed over are busy.
    auto oldest_idle = [&](std::vector<Tracked*>& kind) -> Tracked* {
      std::ranges::sort(kind, {}, &Tracked::since);
      for (Tracked* t : kind) {
        if (!has_unread_bytes(*t)) return t;
        take_busy(t);
      }
      return nullptr;
    };
    Tracked* victim = oldest_idle(answered);
    Tracked* first_head = oldest_idle(waiting);
    if (!victim && first_head && now - first_head->since >= kGrace) victim = first_head;
    if (!victim && unsigned_count > kUnsignedMost)
      victim = first_head ? first_head : busy ? busy : &tracked_[newcomer];
    if (!victim) return;
    cut(*victim);
    victim->fd = -1;
  }

  void mark(MHD_Connection* connection, bool in_request) {
    std::lock_guard lock(guard_mutex_);
    auto it = tracked_.find(connection);
    if (it == tracked_.end()) return;
    it->second.in_request = in_request;
    it->second.since = std::chrono::steady_clock::now();
    if (!in_request) it->second.served = true;
  }

  void guard_heads() {
    std::unique_lock lock(guard_mutex_);
    while (!guard_stop_) {
      guard_cv_.wait_for(lock, std::chrono::milliseconds(200));
      const auto now = std::chrono::steady_clock::now();
      for (auto& [c, t] : tracked_) {
        if (t.in_request || t.fd < 0) continue;
        if (now - t.since >= (t.served ? kNextHead : kFirstHead)) {
          cut(t);
          t.fd = -1;
        }
      }
    }
  }

  // The request target exactly as received: the router splits it and the
  // signature covers it, escapes and query included.
  static void* on_uri(void*, const char* uri, MHD_Connection*) {
    auto* job = new Job;
    job->request.target = uri ? uri : "";
    return job;
  }
  static std::size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

  static MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Headers*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
  }

  static MHD_Result queue(MHD_Connection* connection, const HttpAnswer& answer) {
    MHD_Response* response = nullptr;
    if (answer.file && answer.file->fd >= 0) {
      // The body streams from the descriptor at the range's offset; the
      // response owns and closes it from here on.
      response = MHD_create_response_from_fd_at_offset64(
          answer.file->length, answer.file->fd, static_cast<std::int64_t>(answer.file->offset));
      if (response) answer.file->release();
    } else {
      response = MHD_create_response_from_buffer(
          answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return MHD_NO;
    for (const auto& [k, v] : answer.headers)
      MHD_add_response_header(response, k.c_str(), v.c_str());
    MHD_Result r = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return r;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*,
                               const char* method, const char*, const char* upload_data,
                               std::size_t* upload_size, void** con_cls) {
    auto* self = static_cast<HttpListener*>(cls);
    auto* job = static_cast<Job*>(*con_cls);
    if (!job) return MHD_NO;
    if (job->connection == nullptr) {
      // Headers complete: refuse a bad version or a declared oversized body
      // before any of the body is read (no "100 Continue" goes out then).
      job->connection = connection;
      self->mark(connection, true);
      std::string m = method ? method : "";
      for (char& c : m)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      job->request.method = std::move(m);
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &HttpListener::collect_header,
                                &job->request.headers);
      job->merhaba = is_merhaba(job->request, path_segments(job->request.target));
      if (!job->merhaba) {
        if (auto v = check_version_header(job->request.headers); !v)
          return self->answer_now(job, error_answer(v.error()));
        if (const std::string* length = find_header(job->request.headers, "content-length")) {
          if (std::strtoull(length->c_str(), nullptr, 10) > kBodyLimit)
            return self->answer_now(job,
                                    error_answer({"istek gövdesi çok büyük", "cok_buyuk", 413}));
        }
      }
      return MHD_YES;
    }
    if (*upload_size > 0) {
      // Kept only up to the limit: a longer body is never held whole.
      if (!job->merhaba && !job->request.body_too_big) {
        if (job->request.body.size() + *upload_size > kBodyLimit) {
          job->request.body_too_big = true;
          std::string().swap(job->request.body);
        } else {
          job->request.body.append(upload_data, *upload_size);
        }
      }
      *upload_size = 0;
      return MHD_YES;
    }
    if (job->answer) {
      job->answer_sent = true;
      return queue(connection, *job->answer);
    }
    if (job->queued) return MHD_NO;  // resumed without an answer: the service is stopping
    {
      // Suspended only while the queue is open, under its lock: once it is
      // closed, every suspended request is in the queue or a worker's hand,
      // and all of them are resumed before the daemon stops (the library
      // aborts the process on one left suspended).
      std::lock_guard lock(self->mutex_);
      if (self->closed_) return MHD_NO;
      job->queued = true;
      MHD_suspend_connection(connection);
      self->queue_.push_back(job);
    }
    self->cv_.notify_one();
    return MHD_YES;
  }

  MHD_Result answer_now(Job* job, HttpAnswer answer) {
    job->answer = std::move(answer);
    job->answer_sent = true;
    return queue(job->connection, *job->answer);
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                           MHD_RequestTerminationCode toe) {
    auto* self = static_cast<HttpListener*>(cls);
    self->mark(connection, false);
    auto* job = static_cast<Job*>(*con_cls);
    if (!job) return;
    if (job->answer_sent && toe != MHD_REQUEST_TERMINATED_COMPLETED_OK && self->log_ &&
        *self->log_) {
      const char* why = toe == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ? "zaman aşımı"
                        : toe == MHD_REQUEST_TERMINATED_CLIENT_ABORT
                            ? "karşı taraf bağlantıyı kapattı"
                            : "bağlantı hatası";
      (*self->log_)("eşlik " + job->request.method + " " + job->request.target +
                    ": cevap yarıda kaldı: " + why);
    }
    delete job;
    *con_cls = nullptr;
  }

  int fd_ = -1;
  bool v6_ = false;
  LogSink log_;
  MHD_Daemon* daemon_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  bool closed_ = false;
  std::mutex guard_mutex_;
  std::condition_variable guard_cv_;
  std::unordered_map<MHD_Connection*, Tracked> tracked_;
  bool guard_stop_ = false;
  std::thread guard_;
};

namespace {

void run_request_loop(std::shared_ptr<std::atomic<bool>> stop, HttpListener* server,
                      std::shared_ptr<CompanionContext> context, ListenerKind kind) {
  while (!stop->load()) {
    HttpListener::Job* job = server->next();
    if (!job) return;
    bool signed_by_phone = false;
    auto result = route_request(*context, kind, job->request, &signed_by_phone);
    if (!result) {
      if (result.error().status >= 500)
        context->log("eşlik " + job->request.method + " " + job->request.target + ": " +
                     result.error().text());
      server->finish(job, error_answer(result.error()), signed_by_phone);
    } else {
      server->finish(job, std::move(*result), signed_by_phone);
    }
  }
}

// Whole file, nothing when it does not exist, the system's text otherwise.
std::expected<std::optional<std::string>, std::string> read_if_present(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(why);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

std::expected<std::string, ApiError> read_or_create_mac_id(const std::filesystem::path& folder) {
  const auto path = folder / "mac.json";
  auto content = read_if_present(path);
  if (!content) return std::unexpected(internal_error("Mac kimliği açılamadı: " + content.error()));
  if (!*content) {
    auto bytes = random_bytes16();
    if (!bytes) return std::unexpected(internal_error(bytes.error()));
    std::string id = hex_encode(*bytes);
    ojson kayit;
    kayit["mac"] = id;
    if (auto w = replace_companion_file(path, kayit.dump()); !w)
      return std::unexpected(internal_error("Mac kimliği yazılamadı: " + w.error()));
    return id;
  }
  auto value = read_strict_json(**content);
  std::expected<std::string, std::string> id =
      std::unexpected(value ? std::string() : value.error());
  if (value) {
    auto record = StrictRecord::of(*value, "struct Kayit");
    id = record ? record->required<std::string>("mac") : std::unexpected(record.error());
  }
  if (!id)
    return std::unexpected(
        internal_error("Mac kimliği okunamadı (" + path.string() + "): " + id.error()));
  return *id;
}

std::expected<std::optional<PaketKaydi>, ApiError> read_open_package(
    const std::filesystem::path& folder) {
  const auto path = folder / "paket.json";
  auto content = read_if_present(path);
  if (!content) return std::unexpected(internal_error("paket kaydı açılamadı: " + content.error()));
  if (!*content) return std::optional<PaketKaydi>();
  auto durum = read_diskte_durum(**content);
  if (!durum)
    return std::unexpected(
        internal_error("paket kaydı okunamadı (" + path.string() + "): " + durum.error()));
  if (durum->acik && durum->surum != kPaketSurumu)
    return std::unexpected(internal_error("paket kaydı başka sürümden (" +
                                          std::to_string(durum->surum) + "), bu sürüm " +
                                          std::to_string(kPaketSurumu)));
  return std::move(durum->acik);
}

// Folders of packages that are no longer open; errors leave an entry as it is.
void remove_stale_packages(const std::filesystem::path& folder,
                           const std::optional<PaketKaydi>& open) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder / "paketler", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (open && it->path().filename() == open->id) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

}  // namespace

CompanionService::~CompanionService() {
  if (!stop_ || stop_->exchange(true)) return;
  for (auto& server : servers_) server->close_queue();
  for (pthread_t worker : workers_) pthread_join(worker, nullptr);
  servers_.clear();
  context_.reset();
}

namespace {

struct WorkerStart {
  std::string name;
  std::function<void()> body;
};

void* worker_main(void* arg) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  start->body();
  return nullptr;
}

// A named, joinable thread with a 2 MiB stack.
std::optional<pthread_t> spawn_worker_thread(std::string name, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  // The kernel keeps 15 bytes of the name; the longest here has 15.
  const std::string kernel_name = name.substr(0, 15);
  auto* start = new WorkerStart{std::move(name), std::move(body)};
  pthread_t thread;
  const int r = pthread_create(&thread, &attr, &worker_main, start);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete start;
    return std::nullopt;
  }
  // Named by the starter, so the name is there before the thread first runs.
  pthread_setname_np(thread, kernel_name.c_str());
  return thread;
}

}  // namespace

std::expected<std::unique_ptr<CompanionService>, ApiError> start_companion_service(
    CompanionConfig config, std::shared_ptr<CompanionHost> host,
    std::shared_ptr<PhoneRegistry> registry) {
  auto open = read_open_package(config.folder);
  if (!open) return std::unexpected(open.error());
  remove_stale_packages(config.folder, *open);
  auto mac_id = read_or_create_mac_id(config.folder);
  if (!mac_id) return std::unexpected(mac_id.error());

  auto main_server = HttpListener::bind(config.main_address, config.log_sink);
  if (!main_server) return std::unexpected(main_server.error());
  auto pairing_server = HttpListener::bind({config.main_address.ip, 0}, config.log_sink);
  if (!pairing_server) return std::unexpected(pairing_server.error());
  auto main_address = (*main_server)->local_address();
  auto pairing_address = (*pairing_server)->local_address();
  if (!main_address || !pairing_address)
    return std::unexpected(internal_error("sunucu adresi okunamadı"));

  std::unique_ptr<CompanionService> service(new CompanionService);
  service->main_address_ = *main_address;
  service->pairing_address_ = *pairing_address;
  auto context = std::make_shared<CompanionContext>();
  context->mac_id = std::move(*mac_id);
  context->host = std::move(host);
  context->registry = std::move(registry);
  context->clock = config.clock ? config.clock : Clock(&unix_now_secs);
  context->log_sink = config.log_sink;
  {
    auto state = context->state.lock();
    if (state) {
      (*state)->store.folder = config.folder;
      (*state)->store.acik = std::move(*open);
      if ((*state)->store.acik) context->host->queue_phone_copies((*state)->store.acik->klipler);
    }
  }
  service->context_ = context;
  service->stop_ = std::make_shared<std::atomic<bool>>(false);
  service->servers_.push_back(std::move(*main_server));
  service->servers_.push_back(std::move(*pairing_server));
  auto spawn = [&](std::string name, HttpListener* server, ListenerKind kind) {
    auto thread =
        spawn_worker_thread(std::move(name), [stop = service->stop_, server, context, kind] {
          run_request_loop(stop, server, context, kind);
        });
    if (!thread) return false;
    service->workers_.push_back(*thread);
    return true;
  };
  bool started = true;
  for (int i = 0; i < 4 && started; ++i)
    started = spawn("eslik-" + std::to_string(i), service->servers_[0].get(), ListenerKind::Main);
  for (int i = 0; i < 2 && started; ++i)
    started = spawn("eslik-tanisma-" + std::to_string(i), service->servers_[1].get(),
                    ListenerKind::Pairing);
  // The workers already running are stopped with the handle.
  if (!started) return std::unexpected(internal_error("iş parçacığı açılamadı"));
  context->log("eşlik: ana " + main_address->text() + ", tanışma " + pairing_address->text());
  return service;
}

}  // namespace corvak::eslik

/*
 * Writes HTTP requests as text, sends them over plain TCP or TLS with a pre-shared key, and parses
 * what came back once the server has closed the connection or the read has timed out. Pairing
 * builds on this: begin, rounds and finish run in that order on one Pairing object, each using the
 * keys and the id stored there by the steps before. How a step travels is left to the post
 * function, so the protocol code never touches a socket itself. A successful finish copies id and
 * key into the simulator, and signed_headers needs both.
 */
#pragma once
// A companion phone for tests: a small HTTP/1.1 client over loopback, the
// phone's side of pairing (X25519, the twenty commit/reveal rounds, the
// confirmations) and request signing (header-only; links corvak_core).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include "eslik/src/eslesme.h"
#include "eslik/src/imza.h"
#include "eslik/src/yardimci.h"

namespace corvak::testing {

struct HttpReply {
  int status = 0;
  // A list of pairs rather than a map, so repeated headers and their order survive.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const {
    // A missing header and an empty one look the same to the caller.
    const std::string* v = eslik::find_header(headers, name);
    return v ? *v : std::string();
  }
  // With exceptions turned off, a malformed body gives a discarded value instead of throwing.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Parses one whole answer (the server closes after it: "Connection: close").
inline std::optional<HttpReply> parse_http_reply(const std::string& raw) {
  // Start of the answer being parsed; it moves past each interim answer.
  std::size_t at = 0;
  // Interim "100 Continue" answers come first.
  for (;;) {
    auto end = raw.find("\r\n\r\n", at);
    // Without the blank line the header block is incomplete, which also covers an empty answer
    // after a time-out.
    if (end == std::string::npos) return std::nullopt;
    HttpReply reply;
    std::string head = raw.substr(at, end - at);
    auto line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // "HTTP/1.1 200" is 12 characters: the status digits start at offset 9, after the version and
    // one space.
    if (status_line.size() < 12) return std::nullopt;
    reply.status = std::stoi(status_line.substr(9, 3));
    // The head was cut before its final line break, so an answer without headers has no line end
    // here and the loop is skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      std::string h = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers.emplace_back(h.substr(0, colon), value);
      }
      // The last header has no line break after it, for the same reason.
      if (next == std::string::npos) break;
      pos = next + 2;
    }
    at = end + 4;
    if (reply.status == 100) continue;
    const std::string length = reply.header("content-length");
    // Without a Content-Length the body is everything up to the close. With one, bytes beyond it
    // are dropped, while a body that was cut short is returned as it is, so a test that cares must
    // compare the lengths.
    reply.body = raw.substr(at, length.empty() ? std::string::npos : std::stoul(length));
    return reply;
  }
}

// A connected loopback socket with a one-minute read time-out, or -1. A
// source in 127/8 stands for a device of its own.
// wait_s bounds each receive on the socket.
inline int connect_loopback(std::uint16_t port, const char* source = nullptr, int wait_s = 60) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source) {
    // The port stays 0, so the kernel picks a free one and only the source address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  // A wait_s of 0 would mean no limit at all for this socket option.
  timeval timeout{wait_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a connected socket, which it closes.
inline std::optional<HttpReply> http_exchange_on(int fd, const std::string& raw_request) {
  for (std::size_t sent = 0; sent < raw_request.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process. One send may take only part of the data, hence the running
    // offset.
    ssize_t n = ::send(fd, raw_request.data() + sent, raw_request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before the whole body is in
    sent += static_cast<std::size_t>(n);
  }
  // The loop ends on the server's close, on an error and on the read time-out alike, and whatever
  // arrived by then is parsed.
  std::string raw;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return parse_http_reply(raw);
}

inline std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& raw_request) {
  int fd = connect_loopback(port);
  // Callers see the same empty result for a refused connection and for an answer that cannot be
  // parsed.
  if (fd < 0) return std::nullopt;
  return http_exchange_on(fd, raw_request);
}

inline std::string http_request_text(
    const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  // A POST with an empty body still states "Content-Length: 0", while a GET without a body sends
  // no length.
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

inline std::optional<HttpReply> http_call(
    std::uint16_t port, const std::string& method, const std::string& target,
    std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = {}) {
  return http_exchange(port, http_request_text(method, target, headers, body));
}

// One request over TLS 1.2 with a pre-shared key, as the phone reaches the
// gateway's encrypted listener. Nothing when the handshake fails.
inline std::optional<HttpReply> tls_psk_exchange(std::uint16_t port, const std::string& identity,
                                                 const eslik::Key32& psk,
                                                 const std::string& raw_request,
                                                 const char* source = nullptr, int wait_s = 60) {
  struct Psk {
    std::string identity;
    eslik::Key32 key;
  };
  // The callback below is passed as a plain function pointer and so cannot capture anything; it
  // finds identity and key here. One copy per thread keeps exchanges running in parallel from
  // mixing their keys, and SSL_connect runs the callback on the thread that filled it.
  static thread_local Psk current;
  current = {identity, psk};
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return std::nullopt;
  // The cipher list governs TLS 1.2 and older. Without this cap the handshake could settle on TLS
  // 1.3, where the list has no say.
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256");
  SSL_CTX_set_psk_client_callback(
      ctx,
      [](SSL*, const char*, char* id, unsigned int id_len, unsigned char* out,
         unsigned int out_len) -> unsigned {
        // The identity needs room for its closing zero byte. Returning 0 means no key, and the
        // handshake then fails.
        if (current.identity.size() + 1 > id_len || out_len < current.key.size()) return 0;
        std::memcpy(id, current.identity.c_str(), current.identity.size() + 1);
        std::memcpy(out, current.key.data(), current.key.size());
        return static_cast<unsigned>(current.key.size());
      });
  std::optional<HttpReply> reply;
  int fd = connect_loopback(port, source, wait_s);
  SSL* ssl = nullptr;
  // Each step runs only if the one before it succeeded. Any failure leaves the reply empty and
  // falls through to the clean-up below, which frees just what was created.
  if (fd >= 0 && (ssl = SSL_new(ctx)) && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
      SSL_write(ssl, raw_request.data(), static_cast<int>(raw_request.size())) ==
          static_cast<int>(raw_request.size())) {
    std::string raw;
    char buffer[16384];
    for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
      raw.append(buffer, static_cast<std::size_t>(n));
    reply = parse_http_reply(raw);
  }
  // SSL_set_fd does not hand over ownership of the descriptor, so it is closed separately.
  if (ssl) SSL_free(ssl);
  if (fd >= 0) ::close(fd);
  SSL_CTX_free(ctx);
  return reply;
}

// The phone's half of the companion protocol.
class PhoneSimulator {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  std::string name = "Deneme Telefonu";
  std::string id;      // after pairing
  eslik::Key32 key{};  // after pairing

  // The four signature headers (and the version header) for a request.
  Headers signed_headers(const std::string& method, const std::string& target,
                         const std::string& body, std::int64_t zaman, std::string tek = {}) const {
    // A value passed by the caller is signed and sent unchanged, so a test can send the same one
    // twice.
    if (tek.empty()) {
      auto bytes = eslik::random_bytes16();
      tek = eslik::hex_encode(*bytes);
    }
    // The MAC covers method, target, time, tek and body, so the request must go out with exactly
    // these. The version and the phone's id are not passed in.
    const auto message = eslik::signed_message(method, target, zaman, tek, body);
    const auto mac = eslik::hmac_parts(key, {eslik::as_bytes(message)});
    return {{"x-corvak-surum", "3"},
            {"x-corvak-telefon", id},
            {"x-corvak-zaman", std::to_string(zaman)},
            {"x-corvak-tek", tek},
            {"x-corvak-imza", eslik::hex_encode(mac)}};
  }

  // Sends one pairing step to `post`, a function (path, body) → reply.
  template <typename Post>
  struct Pairing {
    // A reference: the simulator must outlive its Pairing.
    PhoneSimulator& phone;
    Post post;
    eslik::Key32 secret{};
    eslik::Key32 phone_public{};
    eslik::Key32 mac_public{};
    std::string phone_id;
    // The latest reply, kept so that a caller can see why a step was refused.
    std::optional<HttpReply> last;

    std::optional<HttpReply> begin(std::optional<eslik::Key32> forced_public = std::nullopt) {
      (void)eslik::random_fill(secret);
      // A forced public key is announced in place of the one belonging to the fresh secret, which
      // finish still uses for the shared secret.
      phone_public = forced_public ? *forced_public : *eslik::x25519_public(secret);
      last =
          post("/v1/eslesme/bir",
               nlohmann::json{{"ad", phone.name}, {"telefon_acik", eslik::hex_encode(phone_public)}}
                   .dump());
      if (last && last->status == 200) {
        auto j = last->json();
        phone_id = j["telefon"];
        auto mac = eslik::hex_decode(j["mac_acik"].get<std::string>());
        std::copy(mac->begin(), mac->end(), mac_public.begin());
      }
      return last;
    }
    // Runs the rounds with this code; stops at the first refused step. Each
    // revealed Mac commitment is checked against the phone's own bits.
    int rounds(std::uint32_t code, int count = 20) {
      // The result is `count` when all rounds passed, the index of the round in which a step was
      // refused, or -1 when the Mac's commitment does not match.
      for (int r = 0; r < count; ++r) {
        std::array<std::uint8_t, 16> nonce{};
        (void)eslik::random_fill(nonce);
        // Lowest bit first: code 5 (binary 101) gives 1, 0, 1 in rounds 0 to 2 and 0 after that.
        // Twenty rounds cover bits 0 to 19.
        const auto bit = static_cast<std::uint8_t>((code >> r) & 1);
        const auto commitment = eslik::round_commitment(nonce, phone_public, mac_public,
                                                        static_cast<std::uint8_t>(r), bit);
        last =
            post("/v1/eslesme/taahhut",
                 nlohmann::json{
                     {"telefon", phone_id}, {"tur", r}, {"taahhut", eslik::hex_encode(commitment)}}
                     .dump());
        if (!last || last->status != 200) return r;
        auto mac_commitment = eslik::hex_decode(last->json()["taahhut"].get<std::string>());
        // The nonce goes out only after the Mac's own commitment has arrived, so neither side can
        // fit its bit to the other's.
        last = post(
            "/v1/eslesme/acikla",
            nlohmann::json{{"telefon", phone_id}, {"tur", r}, {"nonce", eslik::hex_encode(nonce)}}
                .dump());
        if (!last || last->status != 200) return r;
        auto mac_nonce = eslik::hex_decode(last->json()["nonce"].get<std::string>());
        std::array<std::uint8_t, 16> n{};
        std::copy(mac_nonce->begin(), mac_nonce->end(), n.begin());
        // The keys swap places here, since the Mac commits with its own key first. Its nonce
        // reproduces the commitment only if it used the same bit.
        const auto expected =
            eslik::round_commitment(n, mac_public, phone_public, static_cast<std::uint8_t>(r), bit);
        if (!eslik::same_bytes(expected, *mac_commitment)) return -1;  // the Mac's code differs
      }
      return count;
    }
    std::optional<HttpReply> finish(std::uint32_t code) {
      auto shared = eslik::x25519_shared(secret, mac_public);
      const auto onay = eslik::phone_confirmation(*shared, phone_public, mac_public, code);
      last = post("/v1/eslesme/son",
                  nlohmann::json{{"telefon", phone_id}, {"onay", eslik::hex_encode(onay)}}.dump());
      if (last && last->status == 200) {
        const auto mac_onay = eslik::mac_confirmation(*shared, phone_public, mac_public, code);
        // A wrong confirmation from the Mac gives an empty result even though `last` holds a 200,
        // and the simulator's id and key stay as they were.
        if (last->json()["onay"] != eslik::hex_encode(mac_onay)) return std::nullopt;
        phone.id = phone_id;
        phone.key = eslik::phone_key(*shared, phone_public, mac_public);
      }
      return last;
    }
  };

  template <typename Post>
  Pairing<Post> pairing(Post post) {
    return Pairing<Post>{*this, std::move(post)};
  }

  // A post function for a pairing port.
  static auto over_http(std::uint16_t port) {
    // The port is captured by value, so the function may outlive this call. A failed connection
    // comes back as an empty reply, which the pairing steps treat as a refusal.
    return [port](const std::string& path, const std::string& body) {
      return http_call(port, "POST", path,
                       {{"x-corvak-surum", "3"}, {"Content-Type", "application/json"}}, body);
    };
  }
};

}  // namespace corvak::testing

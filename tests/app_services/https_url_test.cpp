/*
 * Checks which addresses https_url_host accepts: the host comes back in lower case, cut at the
 * first "/", "?" or "#". A scheme in capitals, a user part, a port, an empty label or a letter
 * outside ASCII gives nullopt, even if the rest is well formed.
 */
#include "app_services/https_url.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

TEST(HttpsUrlHost, AcceptsOnlyPlainHttpsHosts) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"https://Example.COM/path?q#f", "example.com"},
      {"https://a-b.c", "a-b.c"},
      {"https://host?x", "host"},
      {"https://host#x", "host"},
      {"http://example.com", std::nullopt},
      {"HTTPS://example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://.example.com", std::nullopt},
      {"https://example.com.", std::nullopt},
      {"https://a..b", std::nullopt},
      {"https://user@example.com", std::nullopt},
      {"https://example.com:443/", std::nullopt},
      {"https://exämple.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_services::https_url_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace corvak

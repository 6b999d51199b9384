/*
 * Sends JSON to a server on this machine and checks both what the caller gets back and the bytes
 * that arrived. A case sets the server's reply, calls post_json, then compares the std::expected
 * result: the body on success, an error text otherwise.
 */
#include <gtest/gtest.h>

#include "../support/loopback_http.h"
#include "../support/temp_home.h"
#include "https/curl.h"

namespace corvak {
namespace {

using testing::LoopbackServer;

class PostJson : public testing::HomeTest {
 protected:
  LoopbackServer server;
};

TEST_F(PostJson, StatusesOfTheServerBecomeTheAnswer) {
  const std::string body = R"({"olay":"deneme","n":1})";
  server.answer(200, R"({"received":true})");
  auto ok = https::post_json(server.url(), body);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(https::reply_confirms_receipt(*ok));
  const std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("POST /v1/rapor HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("User-Agent: Corvak\r\n"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;

  // The 204 row expects an empty body although the server is given "x", since HTTP allows no body
  // there. Curl reports exit status 22 for 404 and 500, while 301 completes the transfer and is
  // refused by its status.
  const std::pair<int, std::expected<std::string, std::string>> rows[] = {
      {204, ""},
      {301, std::unexpected("sunucu 301 döndü")},
      {500, std::unexpected("curl error status: exit status: 22")},
      {404, std::unexpected("curl error status: exit status: 22")},
  };
  for (const auto& [status, expected] : rows) {
    server.answer(status, "x");
    EXPECT_EQ(https::post_json(server.url(), body), expected) << status;
  }
}

TEST_F(PostJson, NoServerAndRefusedAddresses) {
  // Nothing listens on port 1 of this machine: curl cannot connect.
  EXPECT_EQ(https::post_json("http://127.0.0.1:1/", "{}"),
            std::unexpected(std::string("curl error status: exit status: 7")));
  // Plain http to another host is refused with its own text, not a curl exit status.
  EXPECT_EQ(https::post_json("http://example.org/", "{}"),
            std::unexpected(std::string("yalnız https adreslerine istek gönderilir")));
}

}  // namespace
}  // namespace corvak

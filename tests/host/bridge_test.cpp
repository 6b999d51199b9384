// Which pages may call commands, decided without a window.
#include <gtest/gtest.h>

#include "app/answer_text.h"
#include "host/host_internal.h"

namespace corvak::host {
namespace {

TEST(Bridge, OnlyTheMainWindowShowingOurOwnPageMayCallCommands) {
  struct Case {
    const char* label;
    const char* uri;
    bool accepted;
  };
  const Case cases[] = {
      {"main", "corvak://localhost/index.html", true},
      {"main", "corvak://localhost/kilavuz/index.html", true},
      {"kilavuz", "corvak://localhost/kilavuz/index.html", false},
      {"kilavuz", "corvak://localhost/index.html", false},
      {"", "corvak://localhost/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"main", "corvak://localhost", false},
      {"main", "corvak://localhost.example.org/index.html", false},
      {"main", "corvak://localhostx/index.html", false},
      {"main", "https://corvak.app/index.html", false},
      {"main", "asset://localhost/index.html", false},
      {"main", "data:text/html,corvak://localhost/", false},
      {"Main", "corvak://localhost/index.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accepts_commands_from(c.label, c.uri), c.accepted) << c.label << " " << c.uri;
}

TEST(Bridge, AReadyWrittenAnswerReachesThePageAsItsOwnText) {
  // Spacing, escapes and member order of the written text stay as written;
  // a tree answer is written by nlohmann, an error as a JSON string.
  const std::string written = R"([{"b":1,"a":"\u00e7 \/"} ,2.50])";
  const std::vector<std::uint8_t> bytes(written.begin(), written.end());
  EXPECT_EQ(answer_text(app::json_text_answer(bytes)), "{\"ok\":" + written + "}");
  EXPECT_EQ(answer_text(nlohmann::ordered_json{{"b", 1}, {"a", "\xff"}}),
            "{\"ok\":{\"b\":1,\"a\":\"\xef\xbf\xbd\"}}");
  EXPECT_EQ(answer_text(std::unexpected(std::string("kilit \"zehirli\""))),
            R"({"err":"kilit \"zehirli\""})");
  // Other binary answers are bytes for the page, never text.
  EXPECT_FALSE(app::is_json_text(nlohmann::ordered_json::binary(bytes)));
  EXPECT_FALSE(app::is_json_text(nlohmann::ordered_json::binary(bytes, 0x4b)));
}

TEST(Bridge, TheReplyHandedToThePageIsTheAnswersTextWhole) {
  // Written in place and written from a copy give the same bytes; the reply
  // handed over is the text the page reads, its letters and escapes intact
  // once JavaScriptCore has read it; the driver and in-process callers see
  // the value's text alone.
  const std::string written = R"([{"ad":"ışık \"x\" \u0001","n":-1.5e300},null])";
  app::JsonTextWriter writer(4);
  writer.text().insert(writer.text().end(), written.begin(), written.end());
  nlohmann::ordered_json in_place = std::move(writer).answer();
  const std::vector<std::uint8_t> bytes(written.begin(), written.end());
  EXPECT_EQ(in_place, app::json_text_answer(bytes));
  EXPECT_EQ(app::answer_json_text(in_place), written);
  EXPECT_EQ(app::answer_value(in_place), nlohmann::ordered_json::parse(written));
  EXPECT_EQ(answer_text(in_place), "{\"ok\":" + written + "}");

  // One context for the process: the engine's own teardown is not ours to test.
  static JSCContext* const context = jsc_context_new();
  struct Case {
    const char* what;
    app::CommandResult answer;
    std::string page_reads;
  };
  const Case cases[] = {
      {"ready-written", in_place, "{\"ok\":" + written + "}"},
      {"a value", nlohmann::ordered_json{{"b", 1}, {"a", "\xff"}},
       "{\"ok\":{\"b\":1,\"a\":\"\xef\xbf\xbd\"}}"},
      {"an error", std::unexpected(std::string("kilit \"zehirli\"")),
       R"({"err":"kilit \"zehirli\""})"},
  };
  for (const Case& c : cases) {
    const HeldBytes reply = reply_text(c.answer);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(reply.get(), &size));
    EXPECT_EQ(std::string(data, size), c.page_reads) << c.what;
    JSCValue* value = jsc_value_new_string_from_bytes(context, reply.get());
    gchar* read = jsc_value_to_string(value);
    EXPECT_EQ(std::string(read), c.page_reads) << c.what;
    g_free(read);
    g_object_unref(value);
  }

  // Taken out, the text leaves the answer behind empty.
  nlohmann::ordered_json taken = in_place;
  const auto reply = app::take_json_text_reply(taken);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "{\"ok\":" + written + "}");
  EXPECT_TRUE(taken.is_null());
}

TEST(FileDialog, TheTestSwitchAnswersEachDialogWithItsOwnEntry) {
  const auto one = *read_dialog_request(DialogKind::Open,
                                        {{"options", {{"directory", true}, {"title", "Target"}}}});
  const auto many = *read_dialog_request(DialogKind::Open,
                                         {{"options", {{"directory", true}, {"multiple", true}}}});
  const auto save = *read_dialog_request(
      DialogKind::Save, {{"options", {{"multiple", true}, {"defaultPath", "/tmp/a.srt"}}}});
  struct Case {
    const DialogRequest* request;
    const char* value;
    std::size_t index;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {&one, "/t/a:/t/b", 0, "/t/a"},
      {&many, "/t/a:/t/b", 0, nlohmann::json::array({"/t/a", "/t/b"})},
      {&many, "/t/a", 0, nlohmann::json::array({"/t/a"})},
      {&one, "/t/first;/t/second", 1, "/t/second"},
      {&one, "/t/first;/t/second", 2, nullptr},
      {&one, ";/t/second", 0, nullptr},
      {&one, "", 0, nullptr},
      {&many, "::", 0, nullptr},
      // the save form never answers a list, even when the page asked for several
      {&save, "/t/out.srt:/t/other.srt", 0, "/t/out.srt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test_dialog_answer(*c.request, c.value, c.index), c.expected)
        << c.value << " #" << c.index;
  EXPECT_FALSE(save.multiple);
  EXPECT_EQ(save.default_path, "/tmp/a.srt");
  EXPECT_EQ(one.title, "Target");
}

TEST(FileDialog, OptionsOfTheWrongTypeAreRefusedAndMissingOnesTakeDefaults) {
  const auto bare = read_dialog_request(DialogKind::Open, nlohmann::json::object());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->directory);
  EXPECT_FALSE(bare->multiple);
  const auto filters = read_dialog_request(
      DialogKind::Open,
      {{"options",
        {{"filters", {{{"name", "Video"}, {"extensions", {"mov", "", 3}}}, {{"name", "None"}}}}}}});
  ASSERT_TRUE(filters);
  ASSERT_EQ(filters->filters.size(), 1u);
  EXPECT_EQ(filters->filters[0].extensions, std::vector<std::string>{"mov"});
  for (const nlohmann::json& bad :
       {nlohmann::json{{"options", 5}}, nlohmann::json{{"options", {{"multiple", "yes"}}}},
        nlohmann::json{{"options", {{"defaultPath", 7}}}}}) {
    const auto refused = read_dialog_request(DialogKind::Open, bad);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_NE(refused.error().find("plugin:dialog|open"), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace corvak::host

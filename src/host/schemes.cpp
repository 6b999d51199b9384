// The page scheme (the asset table) and the local-file scheme `asset:`.
#include <fcntl.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include "app/local_files.h"
#include "host/embedded_assets.h"
#include "host/host_internal.h"
#include "runtime/percent.h"

namespace corvak::host {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& type, GBytes* bytes,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish(request, status, "text/plain", g_bytes_new(text.data(), text.size()), {});
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && serve_held_run(request, path)) return;
  auto answer = app::serve_page_asset(embedded_asset_table(), path ? path : "", host().policy);
  std::vector<std::pair<std::string, std::string>> headers;
  if (answer.content_security_policy)
    headers.emplace_back("Content-Security-Policy", *answer.content_security_policy);
  auto* copy = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  finish(request, answer.status, answer.content_type, bytes, headers);
}

// asset://localhost/<percent-encoded absolute path>
void on_file_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view prefix = "asset://localhost";
  if (!uri.starts_with(prefix)) return finish_text(request, 403, "");
  uri.remove_prefix(prefix.size());
  if (const auto q = uri.find_first_of("?#"); q != std::string_view::npos) uri = uri.substr(0, q);
  const std::string path = percent_decode(uri);
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  }
  const auto plan = app::plan_local_file(host().file_scope, path, range);
  if (plan.status != 200 && plan.status != 206) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (plan.content_range) headers.emplace_back("Content-Range", *plan.content_range);
    return finish(request, plan.status, "text/plain", g_bytes_new(nullptr, 0), headers);
  }
  std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
  if (plan.status == 200) {
    // The whole file: streamed from disk, however large.
    GFile* file = g_file_new_for_path(plan.file.c_str());
    GError* error = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (!in) {
      g_clear_error(&error);
      return finish_text(request, 500, "");
    }
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(in), static_cast<gint64>(plan.length));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, plan.content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Accept-Ranges", "bytes");
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(in);
    return;
  }
  // A part answer is at most 1,024,000 bytes: read at once.
  const int fd = ::open(plan.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return finish_text(request, 500, "");
  auto* buffer = new std::string(plan.length, '\0');
  std::size_t got = 0;
  while (got < plan.length) {
    const ssize_t n =
        ::pread(fd, buffer->data() + got, plan.length - got, static_cast<off_t>(plan.offset + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != plan.length) {
    delete buffer;
    return finish_text(request, 500, "");
  }
  headers.emplace_back("Content-Range", *plan.content_range);
  GBytes* bytes = g_bytes_new_with_free_func(
      buffer->data(), buffer->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      buffer);
  finish(request, 206, plan.content_type, bytes, headers);
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, kFileScheme, on_file_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kPageScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace corvak::host

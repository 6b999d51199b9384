// The page scheme (the asset table) and the local-file scheme `asset:`.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <libsoup/soup.h>

#include "app/local_files.h"
#include "app/window_side.h"
#include "host/embedded_assets.h"
#include "host/file_look_lanes.h"
#include "host/host_internal.h"
#include "platform/child_process.h"
#include "platform/volume_call.h"
#include "runtime/percent.h"

namespace corvak::host {
namespace {

namespace fs = std::filesystem;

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

// What a look at a local file found, made on a worker and handed to the
// main thread, which alone may finish the request.
struct FileAnswer {
  WebKitURISchemeRequest* request = nullptr;  // held
  int status = 500;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  GBytes* bytes = nullptr;  // a part answer or an empty body
  int pipe_out = -1;        // the whole file, as it is pumped into a pipe
  std::uint64_t length = 0;
};

void finish_file_answer(std::unique_ptr<FileAnswer> answer) {
  if (answer->pipe_out >= 0) {
    GInputStream* stream = g_unix_input_stream_new(answer->pipe_out, TRUE);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->length));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer->headers)
      soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(answer->request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } else {
    finish(answer->request, answer->status, answer->content_type,
           answer->bytes ? answer->bytes : g_bytes_new(nullptr, 0), answer->headers);
  }
  g_object_unref(answer->request);
}

// Hands the answer to the main thread, unless the request was answered as
// unreadable meanwhile (then the answer is dropped, the request left alone).
// True when it was handed over.
bool deliver(std::unique_ptr<FileAnswer> answer, FileLook& look,
             const std::shared_ptr<app::WindowSide>& side) {
  if (!look.claim()) {
    if (answer->bytes) g_bytes_unref(answer->bytes);
    if (answer->pipe_out >= 0) ::close(answer->pipe_out);
    return false;
  }
  auto held = std::make_shared<std::unique_ptr<FileAnswer>>(std::move(answer));
  if (side->post_to_main([held] { finish_file_answer(std::move(*held)); })) return true;
  // No main loop to hand it to: the window is closing, nothing reads it.
  if ((*held)->bytes) g_bytes_unref((*held)->bytes);
  if ((*held)->pipe_out >= 0) ::close((*held)->pipe_out);
  return false;
}

// Copies the file into the pipe the page reads, until its end or until the
// page stops reading (the pipe's reader closed). Only a thread of the file's
// lane touches the file, so a card that stops answering halfway holds that
// thread alone; a wait for the page to read is not a wait on the volume.
void pump_file(int file, int pipe_in, FileLook& look) {
  char buffer[65536];
  for (;;) {
    look.step();
    const ssize_t n = ::read(file, buffer, sizeof buffer);
    look.rest();
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!write_all_to_pipe(pipe_in, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  }
  ::close(pipe_in);
  ::close(file);
}

// The look itself, on a thread of the file's lane: resolving, opening and
// reading the file may wait on its volume.
void answer_file_request(WebKitURISchemeRequest* request, FileLook& look,
                         const std::shared_ptr<app::WindowSide>& side,
                         const app::LocalFileScope& scope, const std::string& path,
                         const std::optional<std::string>& range) {
  auto answer = std::make_unique<FileAnswer>();
  answer->request = request;
  const auto plan = app::plan_local_file(scope, path, range);
  look.step();
  answer->status = plan.status;
  if (plan.status != 200 && plan.status != 206) {
    if (plan.content_range) answer->headers.emplace_back("Content-Range", *plan.content_range);
    deliver(std::move(answer), look, side);
    return;
  }
  answer->headers.emplace_back("Accept-Ranges", "bytes");
  const int fd = ::open(plan.file.c_str(), O_RDONLY | O_CLOEXEC);
  look.step();
  if (fd < 0) {
    answer->status = 500;
    deliver(std::move(answer), look, side);
    return;
  }
  if (plan.status == 200) {
    // The whole file, however large: streamed through a pipe, so the page's
    // reads and the stream's close never wait on the file's volume.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ::close(fd);
      answer->status = 500;
      deliver(std::move(answer), look, side);
      return;
    }
    // Read when there is something to read: the stream polls before each read.
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    answer->pipe_out = ends[0];
    answer->length = plan.length;
    answer->content_type = plan.content_type;
    if (deliver(std::move(answer), look, side))
      pump_file(fd, ends[1], look);
    else {
      ::close(ends[1]);
      ::close(fd);
    }
    return;
  }
  // A part answer is at most 1,024,000 bytes: read at once, a step a block.
  auto* buffer = new std::string(plan.length, '\0');
  constexpr std::size_t kBlock = 256 * 1024;
  std::size_t got = 0;
  while (got < plan.length) {
    const ssize_t n = ::pread(fd, buffer->data() + got, std::min(kBlock, plan.length - got),
                              static_cast<off_t>(plan.offset + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    look.step();
  }
  ::close(fd);
  if (got != plan.length) {
    delete buffer;
    answer->status = 500;
    answer->headers.clear();
    deliver(std::move(answer), look, side);
    return;
  }
  answer->headers.emplace_back("Content-Range", *plan.content_range);
  answer->content_type = plan.content_type;
  answer->bytes = g_bytes_new_with_free_func(
      buffer->data(), buffer->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      buffer);
  deliver(std::move(answer), look, side);
}

// asset://localhost/<percent-encoded absolute path>. Clips lie on cards and
// shares: the look at the file runs in the lane of its volume and the request
// is finished on the main thread once it has answered, or answered that the
// file cannot be read when its volume does not answer.
void on_file_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view prefix = "asset://localhost";
  if (!uri.starts_with(prefix)) return finish_text(request, 403, "");
  uri.remove_prefix(prefix.size());
  if (const auto q = uri.find_first_of("?#"); q != std::string_view::npos) uri = uri.substr(0, q);
  std::string path = percent_decode(uri);
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  }
  const auto side = app::installed_window_side();
  if (!side) return finish_text(request, 500, "");
  // The mount table names the volume without asking it.
  const fs::path volume = volume_of_call(path);
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  page_file_lanes().start(
      volume,
      [held, side, scope = host().file_scope, path = std::move(path), range = std::move(range)](
          FileLook& look) { answer_file_request(held, look, side, scope, path, range); },
      [held, side] {
        side->post_to_main([held] {
          finish_text(held, 500, "");
          g_object_unref(held);
        });
      });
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

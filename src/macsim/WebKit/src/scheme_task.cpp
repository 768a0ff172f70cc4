// One request of a custom scheme. WebKit wants its answer on the main thread; the handler
// may answer from anywhere, so the answer is carried there.

#include "scheme_task.h"

#include "main_thread.h"

#include <libsoup/soup.h>

#include <atomic>
#include <strings.h>

namespace macsim::webkit {
namespace {

void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error =
      g_error_new_literal(g_quark_from_static_string("macsim-webkit"), 1, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Reads the request body, at most `limit` bytes; false when it is longer or unreadable.
bool read_body(WebKitURISchemeRequest* request, std::string& body, std::size_t limit) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    return true;
  }
  bool ok = true;
  char buffer[16384];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof(buffer), nullptr, nullptr);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) {
      break;
    }
    if (body.size() + static_cast<std::size_t>(got) > limit) {
      ok = false;
      break;
    }
    body.append(buffer, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return ok;
}

class scheme_task_t final : public WKURLSchemeTask {
public:
  scheme_task_t(WebKitURISchemeRequest* request, WKURLRequest copy)
      : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), m_copy(std::move(copy)) {}

  ~scheme_task_t() override {
    WebKitURISchemeRequest* request = m_request;
    const bool answered = m_answered.load();
    on_main([request, answered] {
      if (!answered) {
        finish_error(request, "the request was dropped without an answer");
      }
      g_object_unref(request);
    });
  }

  const WKURLRequest& request() const override { return m_copy; }

  void didFinishWithResponse(int status, const WKHTTPHeaders& headers,
                             std::string body) override {
    if (m_answered.exchange(true)) {
      return;
    }
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(m_request));
    on_main([request, status, headers, body = std::move(body)]() mutable {
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
      SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "content-type") == 0) {
          webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(fields, name.c_str(), value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, fields);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  }

  void didFailWithError(const std::string& description) override {
    if (m_answered.exchange(true)) {
      return;
    }
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(m_request));
    on_main([request, description] {
      finish_error(request, description);
      g_object_unref(request);
    });
  }

private:
  WebKitURISchemeRequest* m_request;
  WKURLRequest m_copy;
  std::atomic<bool> m_answered{false};
};

} // namespace

std::shared_ptr<WKURLSchemeTask> make_scheme_task(WebKitURISchemeRequest* request) {
  WKURLRequest copy;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  copy.HTTPMethod = method != nullptr ? method : "GET";
  copy.URL = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* fields = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, fields);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      copy.allHTTPHeaderFields.emplace_back(name, value);
    }
  }
  if (!read_body(request, copy.HTTPBody, max_request_body_bytes)) {
    finish_error(request, "the request body is too large or unreadable");
    return nullptr;
  }
  return std::make_shared<scheme_task_t>(request, std::move(copy));
}

} // namespace macsim::webkit

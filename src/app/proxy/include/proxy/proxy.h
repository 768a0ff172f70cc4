#pragma once
// The app's local schemes answer a page by forwarding its request to an HTTPS origin (the
// engine, or a joined host) and turning the answer into the scheme's response; their own
// errors are small HTML pages.

#include "tls/http_client.h"
#include "webshell/types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace proxy {

struct Forwarded {
  std::optional<webshell::Response> response;
  std::optional<tls::HttpFailure> failure; // no complete answer came
};

// Sends one request to `origin` (scheme, host and port of a base URL) with the incoming
// request's method, path, query and body and its headers of a fixed list ("authorization"
// and "x-guest-id" only with `pass_credentials`), then `extra_headers`. The answer keeps its
// status, its headers but those of a fixed drop list, a same-origin "location" rewritten to
// its path and query, and its whole body; `csp`, when given, replaces its
// Content-Security-Policy. A body beyond `max_body` is a failure. Blocks: call it from a task.
Forwarded forward(const webshell::Request& request, std::string_view origin,
                  const tls::HttpClient& client, const webshell::Headers& extra_headers,
                  const std::optional<std::string>& csp, bool pass_credentials,
                  std::optional<std::size_t> max_body = std::nullopt);

// True when `text` holds anything but ASCII letters, digits, '-' and '_' (false when empty).
bool has_bad_id_char(std::string_view text);

// The gate of the engine's scheme: which window may ask the engine for what. The panel may
// ask for anything; the main window only for thumbnails, clip request previews and clip
// MP4s; every other window for nothing. None when admitted, else the 403 page to send.
std::optional<webshell::Response> admit(std::string_view window_label,
                                        const webshell::Request& request);

// A small HTML error page with `title` as its title and heading and `message` below it.
webshell::Response html_response(int status, std::string_view title, std::string_view message);

// "&" "<" ">" and the double quote as entities; the apostrophe stays.
std::string escape_html(std::string_view text);

} // namespace proxy

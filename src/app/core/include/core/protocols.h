#pragma once
// The app's two local schemes. `tfhost` serves the app's windows the engine's pages, media
// and thumbnails with the app token added; `tfjoin` serves a join window the pages of the
// host it joined, over a connection pinned to that host's certificate. Every outcome is an
// HTTP response; errors are small HTML pages.

#include "core/app_state.h"
#include "thumbnail/thumbnail.h"
#include "webshell/app.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The content security policy of every page the engine serves through `tfhost`.
inline constexpr const char* host_csp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; "
    "object-src 'none'; frame-src 'none'; worker-src 'self' blob:; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'none'";

// A joined host's answer is held in memory whole; a longer one fails as unreachable.
inline constexpr std::size_t join_body_limit = std::size_t{64} << 20;

// What the `tfhost` handler works with; set-up's states, or a test's.
struct HostProtocol {
  std::shared_ptr<AppState> state;
  std::shared_ptr<thumbnail::Cache> cache;
  thumbnail::Capture capture = thumbnail::capture_thumbnail;
};

// The thumbnail request of a "/_app/thumbnail" query; none when it is malformed (400).
std::optional<thumbnail::Key> parse_thumbnail_query(std::string_view query);

// Answers one `tfhost` request of the window `label`. Blocks: call it from a task.
webshell::Response serve_host_request(const HostProtocol& protocol, const std::string& label,
                                      const webshell::Request& request);
// Answers one `tfjoin` request of the window `label`. Blocks: call it from a task.
webshell::Response serve_join_request(AppState& state, const std::string& label,
                                      const webshell::Request& request);

// The handlers registered for the schemes: each answers from a task of the async runtime.
void handle_host_request(const webshell::App& app, const std::string& label,
                         webshell::Request request, webshell::SchemeResponder responder);
void handle_join_request(const webshell::App& app, const std::string& label,
                         webshell::Request request, webshell::SchemeResponder responder);

} // namespace core

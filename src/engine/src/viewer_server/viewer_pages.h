#pragma once
// The viewer page and its files, read from the bundle's assets folder at every request (no
// cache: a file replaced in the bundle counts at the next request).

#include <string_view>

#include "net/http_server.h"

namespace webrtc_viewer {

// Where the files live, relative to the engine's working folder (the executable's).
inline constexpr std::string_view assets_folder = "../Resources/assets/";

// Answers with one file of the assets folder; a missing or empty file gives 404.
void serve_file(const http_server::response_ptr& response, const http_server::request_t& request,
                std::string_view file_name, std::string_view content_type);

// The GET routes of the page, its scripts, style sheets, logo and WebAssembly module, and the
// redirect of the page's folder form.
void register_page_routes(http_server::server_t& server);

} // namespace webrtc_viewer

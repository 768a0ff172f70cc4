#include "viewer_server/viewer_pages.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "core/file_handler.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/viewer_guards.h"

namespace webrtc_viewer {
namespace {

constexpr std::string_view javascript_type = "text/javascript; charset=utf-8";
constexpr std::string_view css_type = "text/css; charset=utf-8";

// page: the viewer page itself, whose browser is on its way to an offer.
enum class serve_e { file, page, redirect, wasm };

struct page_file_t {
  std::string_view route;
  std::string_view file;
  std::string_view content_type;
  serve_e serve = serve_e::file;
};

// The public path and the file name differ for the page, its main script and style sheet,
// its logo and the rewind style sheet; every other route serves the file of its own name.
constexpr std::array page_files{
    page_file_t{"^/view$", "webrtc_viewer.html", "text/html; charset=utf-8", serve_e::page},
    page_file_t{"^/view/$", "", "", serve_e::redirect},
    page_file_t{"^/view\\.js$", "webrtc_viewer.js", javascript_type},
    page_file_t{"^/webrtc_viewer_state\\.js$", "webrtc_viewer_state.js", javascript_type},
    page_file_t{"^/webrtc_viewer_ui\\.js$", "webrtc_viewer_ui.js", javascript_type},
    page_file_t{"^/webrtc_viewer_wt\\.js$", "webrtc_viewer_wt.js", javascript_type},
    page_file_t{"^/webrtc_viewer_gamepad\\.js$", "webrtc_viewer_gamepad.js", javascript_type},
    page_file_t{"^/webrtc_viewer_mic\\.js$", "webrtc_viewer_mic.js", javascript_type},
    page_file_t{"^/webrtc_viewer_touch\\.js$", "webrtc_viewer_touch.js", javascript_type},
    page_file_t{"^/webrtc_viewer_touch_ui\\.js$", "webrtc_viewer_touch_ui.js", javascript_type},
    page_file_t{"^/webrtc_viewer_warp\\.js$", "webrtc_viewer_warp.js", javascript_type},
    page_file_t{"^/webrtc_viewer_squad\\.js$", "webrtc_viewer_squad.js", javascript_type},
    page_file_t{"^/webrtc_viewer_cursor\\.js$", "webrtc_viewer_cursor.js", javascript_type},
    page_file_t{"^/webrtc_viewer_coach\\.js$", "webrtc_viewer_coach.js", javascript_type},
    page_file_t{"^/webrtc_viewer_coach_ui\\.js$", "webrtc_viewer_coach_ui.js", javascript_type},
    page_file_t{"^/webrtc_viewer_rewind\\.js$", "webrtc_viewer_rewind.js", javascript_type},
    page_file_t{"^/webrtc_viewer_rewind_ui\\.js$", "webrtc_viewer_rewind_ui.js", javascript_type},
    page_file_t{"^/webrtc_viewer_clips\\.js$", "webrtc_viewer_clips.js", javascript_type},
    page_file_t{"^/webrtc_viewer_tools\\.js$", "webrtc_viewer_tools.js", javascript_type},
    page_file_t{"^/webrtc_viewer_clip_editor\\.js$", "webrtc_viewer_clip_editor.js",
                javascript_type},
    page_file_t{"^/rewind\\.css$", "webrtc_viewer_rewind.css", css_type},
    page_file_t{"^/tallowfen_warp\\.wasm$", "tallowfen_warp.wasm", "application/wasm",
                serve_e::wasm},
    page_file_t{"^/brand/tallowfen\\.css$", "brand/tallowfen.css", css_type},
    page_file_t{"^/view-logo\\.svg$", "webrtc_viewer_logo.svg", "image/svg+xml"},
    page_file_t{"^/view\\.css$", "webrtc_viewer.css", css_type},
};

// Binary and without the text files' Debug line: a missing module is just a 404.
void serve_wasm(const http_server::response_ptr& response, const http_server::request_t& request,
                std::string_view file_name) {
  if (!origin_allowed(response, request)) {
    return;
  }
  // C stdio rather than a stream: a read error (a folder in the file's place) reads as
  // nothing instead of throwing out of the handler.
  std::string bytes;
  const auto path = std::string{assets_folder} + std::string{file_name};
  if (std::unique_ptr<std::FILE, decltype(&std::fclose)> file{std::fopen(path.c_str(), "rb"),
                                                              &std::fclose}) {
    char chunk[16384];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
      bytes.append(chunk, n);
    }
    if (std::ferror(file.get())) {
      bytes.clear();
    }
  }
  if (bytes.empty()) {
    reply(response, 404, "Not Found");
    return;
  }
  response->write(200, std::move(bytes), security_headers("application/wasm"));
}

void redirect_to_page(const http_server::response_ptr& response,
                      const http_server::request_t& request) {
  if (!origin_allowed(response, request)) {
    return;
  }
  auto headers = security_headers("");
  headers.emplace_back("Location", "../view");
  response->write(301, {}, std::move(headers));
}

} // namespace

void serve_file(const http_server::response_ptr& response, const http_server::request_t& request,
                std::string_view file_name, std::string_view content_type) {
  if (!origin_allowed(response, request)) {
    return;
  }
  auto bytes = file_handler::read_file(std::string{assets_folder} + std::string{file_name});
  if (bytes.empty()) {
    reply(response, 404, "Not Found");
    return;
  }
  response->write(200, std::move(bytes), security_headers(content_type));
}

void register_page_routes(http_server::server_t& server) {
  for (const auto& entry : page_files) {
    switch (entry.serve) {
    case serve_e::file:
      server.resource("GET", entry.route, [entry](auto response, auto request) {
        serve_file(response, *request, entry.file, entry.content_type);
      });
      break;
    case serve_e::page:
      server.resource("GET", entry.route, [entry](auto response, auto request) {
        viewer_rtc::prepare_certificate();
        serve_file(response, *request, entry.file, entry.content_type);
      });
      break;
    case serve_e::redirect:
      server.resource("GET", entry.route,
                      [](auto response, auto request) { redirect_to_page(response, *request); });
      break;
    case serve_e::wasm:
      server.resource("GET", entry.route, [entry](auto response, auto request) {
        serve_wasm(response, *request, entry.file);
      });
      break;
    }
  }
}

} // namespace webrtc_viewer

// The page's routes over HTTP from a bundle laid out as the engine sees it: its working folder
// is the executable's, the files sit in ../Resources/assets/. Every route serves its file with
// its type and the security headers; the folder form redirects; missing and empty files, and a
// folder in a file's place, are 404; a refused network gets 403 before any file is looked at.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "guest/link_secret.h"
#include "net/http_server.h"
#include "testing/log_capture.h"
#include "viewer_server/viewer_pages.h"

namespace {

namespace fs = std::filesystem;

struct http_answer_t {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> header(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) {
        out.push_back(value);
      }
    }
    return out;
  }
};

std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* user) {
  std::string line{data, size * n};
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    static_cast<http_answer_t*>(user)->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

http_answer_t get(const std::string& url, const std::vector<std::string>& headers = {}) {
  http_answer_t answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), &curl_easy_cleanup};
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(list);
  return answer;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct route_t {
  std::string path;
  std::string file;
  std::string content_type;
};

const std::string js = "text/javascript; charset=utf-8";
const std::string css = "text/css; charset=utf-8";

const std::vector<route_t>& routes() {
  static const std::vector<route_t> all{
      {"/view", "webrtc_viewer.html", "text/html; charset=utf-8"},
      {"/view.js", "webrtc_viewer.js", js},
      {"/webrtc_viewer_state.js", "webrtc_viewer_state.js", js},
      {"/webrtc_viewer_ui.js", "webrtc_viewer_ui.js", js},
      {"/webrtc_viewer_wt.js", "webrtc_viewer_wt.js", js},
      {"/webrtc_viewer_gamepad.js", "webrtc_viewer_gamepad.js", js},
      {"/webrtc_viewer_mic.js", "webrtc_viewer_mic.js", js},
      {"/webrtc_viewer_touch.js", "webrtc_viewer_touch.js", js},
      {"/webrtc_viewer_touch_ui.js", "webrtc_viewer_touch_ui.js", js},
      {"/webrtc_viewer_warp.js", "webrtc_viewer_warp.js", js},
      {"/webrtc_viewer_squad.js", "webrtc_viewer_squad.js", js},
      {"/webrtc_viewer_cursor.js", "webrtc_viewer_cursor.js", js},
      {"/webrtc_viewer_coach.js", "webrtc_viewer_coach.js", js},
      {"/webrtc_viewer_coach_ui.js", "webrtc_viewer_coach_ui.js", js},
      {"/webrtc_viewer_rewind.js", "webrtc_viewer_rewind.js", js},
      {"/webrtc_viewer_rewind_ui.js", "webrtc_viewer_rewind_ui.js", js},
      {"/webrtc_viewer_clips.js", "webrtc_viewer_clips.js", js},
      {"/webrtc_viewer_tools.js", "webrtc_viewer_tools.js", js},
      {"/webrtc_viewer_clip_editor.js", "webrtc_viewer_clip_editor.js", js},
      {"/rewind.css", "webrtc_viewer_rewind.css", css},
      {"/tallowfen_warp.wasm", "tallowfen_warp.wasm", "application/wasm"},
      {"/brand/tallowfen.css", "brand/tallowfen.css", css},
      {"/view-logo.svg", "webrtc_viewer_logo.svg", "image/svg+xml"},
      {"/view.css", "webrtc_viewer.css", css},
  };
  return all;
}

class ViewerPages : public ::testing::Test {
protected:
  void SetUp() override {
    config::webrtc.webrtc_trusted_proxy = "auto";
    config::webrtc.webrtc_allowed = "pc";
    config::webrtc.link_server_url.clear();
    bundle_ = fs::temp_directory_path() / ("tf-pages-" + std::to_string(::getpid()));
    fs::remove_all(bundle_);
    fs::create_directories(bundle_ / "MacOS");
    assets_ = bundle_ / "Resources" / "assets";
    fs::create_directories(assets_);
    fs::copy(fs::path{TF_SOURCE_DIR} / "src/engine/assets", assets_, fs::copy_options::recursive);
    before_ = fs::current_path();
    fs::current_path(bundle_ / "MacOS");

    http_server::options_t options;
    options.address = "127.0.0.1";
    auto [server, error] = http_server::server_t::create(options);
    ASSERT_TRUE(server) << error;
    server_ = std::move(server);
    webrtc_viewer::register_page_routes(*server_);
    ASSERT_EQ(server_->bind(), "");
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
    thread_ = std::thread{[this] { server_->run(); }};
  }

  void TearDown() override {
    if (server_) {
      server_->stop();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    fs::current_path(before_);
    fs::remove_all(bundle_);
  }

  fs::path bundle_;
  fs::path assets_;
  fs::path before_;
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
  std::string base_;
};

TEST_F(ViewerPages, EveryRouteServesItsFileWithItsType) {
  for (const auto& r : routes()) {
    const auto answer = get(base_ + r.path);
    const auto bytes = read_bytes(assets_ / r.file);
    ASSERT_FALSE(bytes.empty()) << r.file;
    EXPECT_EQ(answer.status, 200) << r.path;
    EXPECT_EQ(answer.body, bytes) << r.path;
    EXPECT_EQ(answer.header("Content-Type"), std::vector<std::string>{r.content_type}) << r.path;
    EXPECT_EQ(answer.header("Cache-Control"), std::vector<std::string>{"no-store"}) << r.path;
    ASSERT_EQ(answer.header("Content-Security-Policy").size(), 1u) << r.path;
    EXPECT_NE(answer.header("Content-Security-Policy")[0].find("'wasm-unsafe-eval'"),
              std::string::npos)
        << r.path;
  }
  // Routes match the path alone: an invite's query still gets the page.
  const auto with_query = get(base_ + "/view?s=9f2c&g=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(with_query.status, 200);
  EXPECT_EQ(with_query.body, read_bytes(assets_ / "webrtc_viewer.html"));
  // A file that sits in the folder under its own name is not a route of its own.
  EXPECT_NE(get(base_ + "/webrtc_viewer.js").status, 200);
}

TEST_F(ViewerPages, FolderFormRedirectsToThePage) {
  const auto answer = get(base_ + "/view/");
  EXPECT_EQ(answer.status, 301);
  EXPECT_EQ(answer.header("Location"), std::vector<std::string>{"../view"});
  EXPECT_TRUE(answer.header("Content-Type").empty());
  EXPECT_EQ(answer.header("Referrer-Policy"), std::vector<std::string>{"no-referrer"});
  EXPECT_EQ(answer.body, "");
}

TEST_F(ViewerPages, MissingEmptyAndUnreadableFilesAreNotFound) {
  struct case_t {
    const char* name;
    std::string path;
    std::string file;
    enum { missing, empty, folder } kind;
    bool debug_line;
  };
  const std::vector<case_t> cases{
      {"style sheet deleted", "/view.css", "webrtc_viewer.css", case_t::missing, true},
      {"page deleted", "/view", "webrtc_viewer.html", case_t::missing, true},
      {"empty script", "/view.js", "webrtc_viewer.js", case_t::empty, false},
      {"brand style sheet deleted", "/brand/tallowfen.css", "brand/tallowfen.css", case_t::missing,
       true},
      {"module deleted", "/tallowfen_warp.wasm", "tallowfen_warp.wasm", case_t::missing, false},
      {"empty module", "/tallowfen_warp.wasm", "tallowfen_warp.wasm", case_t::empty, false},
      {"a folder in the module's place", "/tallowfen_warp.wasm", "tallowfen_warp.wasm",
       case_t::folder, false},
      {"a folder in the logo's place", "/view-logo.svg", "webrtc_viewer_logo.svg", case_t::folder,
       false},
  };
  for (const auto& c : cases) {
    const auto path = assets_ / c.file;
    const auto kept = read_bytes(path);
    fs::remove(path);
    if (c.kind == case_t::empty) {
      std::ofstream{path};
    } else if (c.kind == case_t::folder) {
      fs::create_directory(path);
    }
    test::log_capture_t log;
    const auto answer = get(base_ + c.path);
    log.stop();
    EXPECT_EQ(answer.status, 404) << c.name;
    EXPECT_EQ(answer.body, "Not Found") << c.name;
    EXPECT_EQ(answer.header("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"})
        << c.name;
    EXPECT_EQ(log.count_exact(debug.severity, "Missing file: ../Resources/assets/" + c.file),
              c.debug_line ? 1 : 0)
        << c.name;
    fs::remove_all(path);
    std::ofstream{path, std::ios::binary} << kept;
    // The bundle is read at every request: the file put back is served again.
    EXPECT_EQ(get(base_ + c.path).body, kept) << c.name;
  }
}

TEST_F(ViewerPages, RefusedNetworkIsForbiddenBeforeAnyFileIsRead) {
  fs::remove(assets_ / "webrtc_viewer.css");
  std::vector<std::string> paths{"/view/"};
  for (const auto& r : routes()) {
    paths.push_back(r.path);
  }
  // Requests the link client forwards for guests on the internet, one address each.
  const std::string secret(64, 'b');
  link_client::publish_secret(secret);
  int n = 0;
  for (const auto& path : paths) {
    const auto address = "203.0.113." + std::to_string(++n);
    test::log_capture_t log;
    const auto answer = get(
        base_ + path, {"X-Tallowfen-Client-IP: " + address, "X-Tallowfen-Link-Secret: " + secret});
    log.stop();
    EXPECT_EQ(answer.status, 403) << path;
    EXPECT_EQ(answer.body, "Forbidden") << path;
    EXPECT_TRUE(answer.header("Location").empty()) << path;
    EXPECT_EQ(
        log.count_exact(info.severity, "WebRTC viewer [" + address + "]: denied by webrtc_allowed"),
        1)
        << path;
    EXPECT_EQ(log.count("Missing file"), 0) << path;
  }
  link_client::publish_secret({});
}

} // namespace

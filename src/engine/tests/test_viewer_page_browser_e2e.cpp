// The viewer page against the engine as built, in the browser-room namespace (a veth pair with
// a default route beside loopback: the test program runs under run_in_room_netns.sh). A refused
// network gets 403 on every guarded route and on paths without one, while forwarding headers
// from loopback are not trusted on a host without a funnel; then headless Chromium opens two
// invite links and the desktop app's join window: it reads the invite, joins, waits while the
// host decides, shows the guest admitted, compiles the warp module, breaks no policy, and leaves
// when the page closes; a link the host does not know, and no link at all, say why in words.
// Beside it, the answers' policy once the WebTransport sidecar is ready and with a link server.
#include <curl/curl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "driver_result.h"
#include "engine_host.h"
#include "eventually.h"

using namespace std::literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct http_answer_t {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  bool has_header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) {
        return true;
      }
    }
    return false;
  }
};

std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* user) {
  const std::string line{data, size * n};
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    static_cast<http_answer_t*>(user)->headers.emplace_back(line.substr(0, colon),
                                                            line.substr(colon + 1));
  }
  return size * n;
}

// from: the local address to call from; the system's choice when empty.
http_answer_t call(const std::string& method, const std::string& url,
                   const std::vector<std::string>& headers, const std::string& body = {},
                   const std::string& from = {}) {
  http_answer_t answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), &curl_easy_cleanup};
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  }
  if (!body.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  // The engine's own self-signed identity.
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  if (!from.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, from.c_str());
  }
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(list);
  return answer;
}

json invite_record(const std::string& id, const std::string& label, const std::string& token,
                   bool approval) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return {{"id", id},
          {"label", label},
          {"token_sha256", ::test::engine_host_t::token_sha256(token)},
          {"created", now},
          {"expires", now + 3600},
          {"max_viewers", 4},
          {"role", "watch"},
          {"require_approval", approval}};
}

void write_program(const fs::path& path, const std::string& text) {
  test::write_text(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

std::string header_value(const http_answer_t& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      auto v = value;
      v.erase(0, v.find_first_not_of(' '));
      v.erase(v.find_last_not_of(" \r\n") + 1);
      return v;
    }
  }
  return {};
}

std::string quoted(const json& value) {
  return value.dump();
}

} // namespace

TEST(ViewerPageBrowser, GuardsThenAGuestJoinsWaitsAndLeavesInChromium) {
  const std::string open_token = "pT3nWq8vLz0yXc4bRf6gHk2mJs9aDe1u";
  const std::string ask_token = "Yh5tKc7nVb2xMq9wLr4sFd8gJp3aZe6u";
  test::engine_host_t host{TF_ENGINE_PATH};
  test::write_text(host.home() / "brindlow_webrtc_invites.json",
                   json{{"version", 1},
                        {"invites",
                         {invite_record("a1b2c3d4e5f60718", "Friends", open_token, false),
                          invite_record("0f1e2d3c4b5a6978", "Ask first", ask_token, true)}}}
                       .dump());
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("WebRTC browser viewer available at", 60s))
      << host.output();
  const auto base = "https://127.0.0.1:" + std::to_string(host.base_port() + 2);

  // An internet client: an address of its own on the room's network, which only this test's
  // namespace has. Outside the room the part below cannot be tried.
  const std::string internet = "203.0.113.7";
  const bool room = ::if_nametoindex("tfroom1") != 0;
  if (room) {
    ASSERT_EQ(test::shell_output("ip addr add " + internet + "/32 dev tfroom1 2>&1"), "");
  }
  if (room) {
    SCOPED_TRACE("the network filter over the routes");
    const std::string guest = "/guest/0123456789abcdef0123456789abcdef";
    struct route_t {
      std::string method;
      std::string path;
      long unrefused; // the status without the refused client's header
    };
    const std::vector<route_t> routes{
        {"GET", "/view", 200},
        {"GET", "/view/", 301},
        {"GET", "/view.js", 200},
        {"GET", "/tallowfen_warp.wasm", 200},
        {"GET", "/brand/tallowfen.css", 200},
        {"GET", "/guest/invite", 401},
        {"POST", "/guest/join", 401},
        {"GET", guest, 404},
        {"GET", guest + "/keymap", 404},
        {"DELETE", guest, 204},
        {"POST", guest + "/request", 415},
        {"POST", guest + "/inputs", 415},
        {"POST", "/guest/player-pair", 0},
        {"PATCH", "/whep/0123456789abcdef0123456789abcdef", 405},
        {"GET", "/webrtc_viewer.js", 404},
        {"GET", "/no/such/page", 404},
        {"POST", "/no/such/page", 404},
        {"PUT", "/view", 404},
        {"DELETE", "/view", 404},
        {"PATCH", "/view", 404},
        {"OPTIONS", "/view", 404},
        {"HEAD", "/view", 404},
    };
    for (const auto& r : routes) {
      const auto name = r.method + " " + r.path;
      // A client on the internet, which the default "lan" refuses.
      const auto refused = call(r.method, base + r.path, {}, {}, internet);
      EXPECT_EQ(refused.status, 403) << name;
      if (r.method != "HEAD") {
        EXPECT_EQ(refused.body, "Forbidden") << name;
      }
      EXPECT_TRUE(refused.has_header("Content-Security-Policy")) << name;
      EXPECT_TRUE(refused.has_header("Permissions-Policy")) << name;
      const auto direct = call(r.method, base + r.path, {});
      if (r.unrefused != 0) {
        EXPECT_EQ(direct.status, r.unrefused) << name;
      } else {
        EXPECT_NE(direct.status, 403) << name;
      }
      EXPECT_TRUE(direct.has_header("Content-Security-Policy")) << name;
      EXPECT_TRUE(direct.has_header("X-Content-Type-Options")) << name;
    }
    // No funnel serves this host, so a forwarded-for from loopback names nobody: the request
    // is this computer's, and the page is served.
    const auto forwarded = call("GET", base + "/view", {"X-Forwarded-For: 203.0.113.9"});
    EXPECT_EQ(forwarded.status, 200);
    EXPECT_TRUE(host.process()->wait_for_output(
        "WebRTC viewer [203.0.113.7]: denied by webrtc_allowed", 5s));
    EXPECT_EQ(host.output().find("WebRTC viewer [203.0.113.9]"), std::string::npos);
    // A local process that names a client address is this computer all the same.
    const auto claimed = call("GET", base + "/view", {"X-Tallowfen-Client-IP: 203.0.113.8"});
    EXPECT_EQ(claimed.status, 200);
    EXPECT_EQ(host.output().find("WebRTC viewer [203.0.113.8]"), std::string::npos);
  }

  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/viewer_page_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_VIEWER_URL=" + base, "TF_OPEN_TOKEN=" + open_token, "TF_ASK_TOKEN=" + ask_token},
      host.home() / "page.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + host.output(); };
  ASSERT_TRUE(page.wait(180s).has_value()) << failed();
  const auto out = page.output();
  // Not const: a member the page never reported reads as null and fails its check plainly.
  auto result = test::driver_result(out);
  ASSERT_TRUE(result.is_object()) << failed();

  const std::vector<std::string> views{"open_invite", "open_joined", "ask_invite", "ask_waiting",
                                       "app_window",  "wrong_link",  "no_link"};
  for (const auto& view : views) {
    EXPECT_EQ(result[view]["violations"], json::array()) << view;
    EXPECT_EQ(result[view]["warp"], "ready") << view;
  }
  for (const auto* problems : {"open_problems", "ask_problems", "app_problems"}) {
    EXPECT_EQ(result[problems], json::array()) << problems << "\n" << failed();
  }

  EXPECT_EQ(result["open_invite"]["state"], "invite");
  EXPECT_NE(result["open_invite"]["invite"].get<std::string>().find("invites you to watch."),
            std::string::npos)
      << quoted(result["open_invite"]);
  EXPECT_EQ(result["open_joined"]["state"], "admitted") << quoted(result["open_joined"]);
  EXPECT_EQ(result["open_joined"]["status"], "You're in, Wren.");
  const auto& open_requests = result["open_requests"];
  for (const auto* sent : {"GET /guest/invite", "POST /guest/join", "GET /tallowfen_warp.wasm"}) {
    EXPECT_NE(std::find(open_requests.begin(), open_requests.end(), sent), open_requests.end())
        << sent << " " << quoted(open_requests);
  }
  const auto open_guest = result["open_guest"].get<std::string>();
  ASSERT_EQ(open_guest.size(), 32u) << quoted(open_requests);
  // Closing the page left: the guest's status now says so.
  EXPECT_EQ(result["open_after_close"]["status"], 200);
  EXPECT_EQ(result["open_after_close"]["body"],
            (json{{"id", open_guest}, {"state", "ended"}, {"reason", "left"}}));

  EXPECT_EQ(result["ask_invite"]["note"], "The host lets you in after you join.");
  EXPECT_EQ(result["ask_waiting"]["state"], "pending") << quoted(result["ask_waiting"]);
  EXPECT_EQ(result["ask_waiting"]["status"], "Waiting for the host to let you in, Juniper.");

  // The join window's page goes straight to the status: no invite read, no second join.
  EXPECT_EQ(result["app_window"]["state"], "admitted") << quoted(result["app_window"]);
  EXPECT_EQ(result["app_window"]["status"], "You're in, Larkspur.");
  const auto& app_requests = result["app_requests"];
  for (const auto* unsent : {"GET /guest/invite", "POST /guest/join"}) {
    EXPECT_EQ(std::find(app_requests.begin(), app_requests.end(), unsent), app_requests.end())
        << unsent << " " << quoted(app_requests);
  }
  EXPECT_EQ(result["app_after_close"]["body"]["reason"], "left");

  EXPECT_EQ(result["wrong_link"]["state"], "error") << quoted(result["wrong_link"]);
  EXPECT_EQ(result["wrong_link"]["error"], "This invite link is invalid, expired or revoked.");
  EXPECT_EQ(result["no_link"]["state"], "error") << quoted(result["no_link"]);
  EXPECT_EQ(result["no_link"]["error"], "Open the invite link your host sent you.");
  const auto& bare_requests = result["no_link_requests"];
  EXPECT_EQ(std::count_if(bare_requests.begin(), bare_requests.end(),
                          [](const json& r) {
                            return r.get<std::string>().find(" /guest/") != std::string::npos;
                          }),
            0)
      << quoted(bare_requests);
  host.stop();
}

// With the WebTransport sidecar ready and a link server configured, every answer's policy names
// the sidecar's port for connections and the link server's origin as a frame ancestor. The
// engine runs from a copy of the bundle with the suite's sidecar and a link client that only
// waits, in place of the real programs beside it.
TEST(ViewerHeaders, ThePolicyNamesTheReadySidecarAndTheLinkServer) {
  const fs::path engine_path{TF_ENGINE_PATH};
  const test::bundle_copy_t copy{engine_path.parent_path().parent_path().parent_path()};
  const auto macos = copy.bundle() / "Contents" / "MacOS";
  fs::remove(macos / "tallowfen-link-client");
  fs::remove(macos / "tallowfen-wt");
  write_program(macos / "tallowfen-link-client",
                "#!/bin/sh\nwhile IFS= read -r line; do :; done\n");
  fs::copy_file(fs::path{TF_SOURCE_DIR} / "src/testsupport/wt_sidecar/fake_wt.py",
                macos / "tallowfen-wt");
  fs::permissions(macos / "tallowfen-wt", fs::perms::owner_exec, fs::perm_options::add);
  test::write_text(
      macos / "tallowfen-wt.json",
      json{{"runs",
            {{{"ready", {{"cert_sha256", std::string(64, 'e')}, {"not_after", 1798761600}}}}}}}
          .dump());

  test::engine_host_t host{(macos / "tallowfen-engine").string()};
  const auto key_file = host.home() / "host.key";
  test::write_text(key_file, "host key\n");
  const int sidecar_port = host.base_port() + 7;
  host.add_option("link_server_url=https://Link.Crane-Lake.example:8443/hosts");
  host.add_option("link_host_key=" + key_file.string());
  host.add_option("webtransport=enabled");
  host.add_option("webtransport_port=" + std::to_string(sidecar_port));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("WebRTC browser viewer available at", 60s))
      << host.output();
  const auto base = "https://127.0.0.1:" + std::to_string(host.base_port() + 2);

  const std::string policy =
      "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; connect-src "
      "'self' https://*:" +
      std::to_string(sidecar_port) +
      "; img-src 'self' data:; media-src 'self' blob:; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'self' https://Link.Crane-Lake.example:8443";
  // The sidecar reports ready a moment after the engine starts it.
  http_answer_t page;
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        page = call("GET", base + "/view", {});
        return header_value(page, "Content-Security-Policy") == policy;
      },
      30s))
      << header_value(page, "Content-Security-Policy") << "\n"
      << host.output();
  // The same policy on a refusal, a redirect and an answer of the default handler.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/view/"}, {"GET", "/guest/invite"}, {"PUT", "/nothing"}}) {
    EXPECT_EQ(header_value(call(method, base + path, {}), "Content-Security-Policy"), policy)
        << method << " " << path;
  }
  host.stop();
}

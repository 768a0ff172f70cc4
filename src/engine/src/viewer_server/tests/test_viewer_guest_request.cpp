// A browser guest asking to point and draw, over the guest routes on a server of the test's
// own and a stand-in coach hub: every answer of the hub and what the guest is told, what its
// status then shows, and the guests the hub is never asked about.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "coach/coach.h"
#include "guest/guest_session.h"
#include "net/http_server.h"
#include "testing/http_call.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_server/viewer_guest_routes.h"

namespace {

using nlohmann::json;
using test::http_call;

// What the stand-in hub answers next, and the keys it was asked about.
struct asked_t {
  std::mutex mutex;
  std::uint8_t answer = 4;
  std::vector<std::string> keys;
};

asked_t& asked() {
  static asked_t a;
  return a;
}

const coach::service_t& answering_coach() {
  static const coach::service_t service = [] {
    coach::service_t s;
    s.request_draw = [](const std::string& key) {
      auto& a = asked();
      std::lock_guard lg{a.mutex};
      a.keys.push_back(key);
      return a.answer;
    };
    return s;
  }();
  return service;
}

class viewer_guest_request : public ::testing::Test {
protected:
  void SetUp() override {
    coach::set_service(&answering_coach());
    {
      auto& a = asked();
      std::lock_guard lg{a.mutex};
      a.keys.clear();
    }
    http_server::options_t options;
    options.address = "127.0.0.1";
    options.io_threads = 1;
    auto [server, error] = http_server::server_t::create(options);
    ASSERT_TRUE(server) << error;
    server_ = std::move(server);
    webrtc_viewer::register_guest_routes(*server_);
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
    guest_session::registry().clear(guest_session::end_reason_e::ended);
    coach::set_service(nullptr);
  }

  static std::string add_guest(const guest_session::permissions_t& permissions, bool waiting,
                               bool watch_only = false) {
    guest_session::ticket_binding_t binding;
    binding.watch_only = watch_only;
    auto added = guest_session::registry().add("Wren", "inv-1", "Crane room", "192.0.2.40",
                                               permissions, waiting, 16, 32,
                                               webrtc_viewer::guest_now(), {}, binding);
    const auto* guest = std::get_if<guest_session::guest_t>(&added);
    EXPECT_TRUE(guest);
    return guest ? guest->id : std::string{};
  }

  test::http_answer_t ask(const std::string& id, const std::string& body) const {
    return http_call("POST", base_ + "/guest/" + id + "/request",
                     {"Content-Type: application/json"}, body);
  }

  json status_of(const std::string& id) const {
    return json::parse(http_call("GET", base_ + "/guest/" + id).body, nullptr, false);
  }

  static std::vector<std::string> keys_asked() {
    auto& a = asked();
    std::lock_guard lg{a.mutex};
    return a.keys;
  }
  static void answer_next(std::uint8_t answer) {
    auto& a = asked();
    std::lock_guard lg{a.mutex};
    a.answer = answer;
  }

  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
  std::string base_;
};

TEST_F(viewer_guest_request, the_hubs_answer_decides_the_reply_and_only_an_ask_waits_for_the_host) {
  struct case_t {
    std::uint8_t answer;
    long status;
    std::string body;
    std::string coach_request; // the guest's status afterwards
  };
  const case_t cases[] = {
      {0, 202, R"({"result":"pending"})", "pending"},
      {1, 200, R"({"result":"applied"})", "none"},
      {2, 429, R"({"result":"rate_limited","retry_ms":10000})", "none"},
      {3, 403, R"({"result":"not_allowed"})", "none"},
      {4, 503, R"({"result":"unavailable"})", "none"},
      {9, 503, R"({"result":"unavailable"})", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    const auto id = add_guest({}, false);
    answer_next(c.answer);
    for (const char* body : {R"({"coach":"draw"})", R"({"coach":"point_draw"})"}) {
      const auto answer = ask(id, body);
      EXPECT_EQ(answer.status, c.status) << answer.body;
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.header("content-type"), "application/json");
    }
    EXPECT_EQ(keys_asked().back(), coach::browser_key(id));
    EXPECT_EQ(status_of(id).value("coach_request", ""), c.coach_request);
  }
}

TEST_F(viewer_guest_request, guests_the_hub_need_not_be_asked_about) {
  answer_next(0);
  guest_session::permissions_t pointing;
  pointing.point_draw = true;
  struct case_t {
    const char* what;
    std::string id;
    long status;
    std::string body;
  };
  const case_t cases[] = {
      {"already allowed", add_guest(pointing, false), 200, R"({"result":"applied"})"},
      {"joined to watch only", add_guest({}, false, true), 403, R"({"result":"not_allowed"})"},
      {"waiting for the host", add_guest({}, true), 409, R"({"result":"not_admitted"})"},
      {"nobody has the id", "0123456789abcdef0123456789abcdef", 409,
       R"({"result":"not_admitted"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = ask(c.id, R"({"coach":"draw"})");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_TRUE(keys_asked().empty());
  // A body that is no object is refused before anyone is looked up.
  EXPECT_EQ(ask(add_guest({}, false), "[]").status, 400);
  EXPECT_TRUE(keys_asked().empty());
}

} // namespace

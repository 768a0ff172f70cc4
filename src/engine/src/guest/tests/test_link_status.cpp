// The link client's event lines, the status JSON, the restart policy and the back-off.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "guest/link_status.h"

namespace {

using link_client::state_e;
using link_client::status_t;
using nlohmann::json;

status_t online_status() {
  status_t s;
  EXPECT_TRUE(link_client::apply_event(
      s, R"({"event":"connected","host":"desk-two","label":"Desk two",)"
         R"("public_url":"https://desk-two.link.example","cloud_key":"ck-1"})"));
  return s;
}

TEST(LinkStatus, StateNamesAndAnyOtherValueIsDisabled) {
  const struct {
    int value;
    const char* name;
  } rows[] = {{0, "disabled"}, {1, "missing_client"}, {2, "not_enrolled"}, {3, "connecting"},
              {4, "online"},   {5, "offline"},        {6, "rejected"},     {7, "stopped"},
              {8, "disabled"}, {-1, "disabled"},      {1000, "disabled"}};
  for (const auto& row : rows) {
    EXPECT_STREQ(link_client::to_string(static_cast<state_e>(row.value)), row.name) << row.value;
  }
}

TEST(LinkStatus, ConnectedTakesTheHostAndEndsThePublicUrlWithASlash) {
  status_t s;
  s.reason = "was down";
  s.retry_in_ms = 5000;
  s.update_required = true;
  const status_t online = [&] {
    EXPECT_TRUE(link_client::apply_event(
        s, R"({"event":"connected","host":"desk-two","label":"Desk two",)"
           R"("public_url":"https://desk-two.link.example","cloud_key":"ck-1"})"));
    return s;
  }();
  EXPECT_EQ(online.state, state_e::online);
  EXPECT_EQ(online.host, "desk-two");
  EXPECT_EQ(online.label, "Desk two");
  EXPECT_EQ(online.public_url, "https://desk-two.link.example/");
  EXPECT_EQ(online.cloud_key, "ck-1");
  EXPECT_EQ(online.reason, "");
  EXPECT_FALSE(online.retry_in_ms);
  EXPECT_FALSE(online.update_required);

  // A slash already there is not doubled; an empty or missing one stays empty (null in the
  // JSON); members of another type read as empty.
  EXPECT_TRUE(link_client::apply_event(
      s, R"({"event":"connected","host":7,"public_url":"https://x.example/"})"));
  EXPECT_EQ(s.public_url, "https://x.example/");
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.label, "");
  EXPECT_EQ(s.cloud_key, "");
  EXPECT_TRUE(link_client::apply_event(s, R"({"event":"connected","public_url":""})"));
  EXPECT_EQ(s.public_url, "");
  EXPECT_TRUE(link_client::to_json(s)["public_url"].is_null());
}

TEST(LinkStatus, DisconnectedTakesOnlyAnIntegerRetryAndABooleanUpdate) {
  const struct {
    const char* line;
    std::optional<std::int32_t> retry;
    bool update;
  } rows[] = {
      {R"({"event":"disconnected","reason":"gone","retry_in_ms":1500})", 1500, false},
      {R"({"event":"disconnected","reason":"gone","retry_in_ms":2250000})", 2250000, false},
      {R"({"event":"disconnected","reason":"gone","retry_in_ms":-5})", -5, false},
      {R"({"event":"disconnected","reason":"gone","retry_in_ms":1500.0})", std::nullopt, false},
      {R"({"event":"disconnected","reason":"gone","retry_in_ms":"1500"})", std::nullopt, false},
      {R"({"event":"disconnected","reason":"gone","retry_in_ms":99999999999})", std::nullopt,
       false},
      {R"({"event":"disconnected","reason":"gone","update_required":true})", std::nullopt, true},
      {R"({"event":"disconnected","reason":"gone","update_required":"yes"})", std::nullopt, false},
      {R"({"event":"disconnected","reason":"gone","update_required":1})", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    status_t s = online_status();
    s.retry_in_ms = 77;
    ASSERT_TRUE(link_client::apply_event(s, row.line));
    EXPECT_EQ(s.state, state_e::offline);
    EXPECT_EQ(s.reason, "gone");
    EXPECT_EQ(s.retry_in_ms, row.retry);
    EXPECT_EQ(s.update_required, row.update);
    // What the link server said of this host stays while the tunnel is down.
    EXPECT_EQ(s.host, "desk-two");
    EXPECT_EQ(s.public_url, "https://desk-two.link.example/");
    EXPECT_EQ(s.cloud_key, "ck-1");
  }
  status_t s = online_status();
  ASSERT_TRUE(link_client::apply_event(s, R"({"event":"disconnected"})"));
  EXPECT_EQ(s.reason, "");
}

TEST(LinkStatus, RejectedKeepsItsReasonAndClearsTheRetry) {
  status_t s = online_status();
  ASSERT_TRUE(link_client::apply_event(
      s, R"({"event":"disconnected","reason":"x","retry_in_ms":10,"update_required":true})"));
  ASSERT_TRUE(link_client::apply_event(s, R"({"event":"rejected","reason":"bad_signature"})"));
  EXPECT_EQ(s.state, state_e::rejected);
  EXPECT_EQ(s.reason, "bad_signature");
  EXPECT_FALSE(s.retry_in_ms);
  EXPECT_FALSE(s.update_required);
}

TEST(LinkStatus, LinesThatAreNoKnownEventChangeNothing) {
  const char* rows[] = {
      "{}",
      "plain text",
      "",
      "[1,2]",
      R"({"event":5})",
      R"({"event":"hello","host":"other"})",
      R"({"host":"other"})",
      R"({"event":"connected")",
      "\"connected\"",
  };
  for (const char* line : rows) {
    SCOPED_TRACE(line);
    status_t s = online_status();
    s.reason = "kept";
    EXPECT_FALSE(link_client::apply_event(s, line));
    EXPECT_EQ(s.state, state_e::online);
    EXPECT_EQ(s.host, "desk-two");
    EXPECT_EQ(s.reason, "kept");
  }
}

TEST(LinkStatus, JsonShowsTheUpdateOnlyWhileOfflineAndNeverTheCloudKey) {
  status_t s = online_status();
  ASSERT_TRUE(link_client::apply_event(
      s, R"({"event":"disconnected","reason":"old","retry_in_ms":1500,"update_required":true})"));
  EXPECT_EQ(link_client::to_json(s),
            json::parse(R"({"configured":true,"state":"offline","host":"desk-two",
                "label":"Desk two","public_url":"https://desk-two.link.example/",
                "reason":"old","retry_in_ms":1500,"update_required":true})"));
  s.state = state_e::stopped;
  EXPECT_EQ(link_client::to_json(s)["update_required"], false);
  EXPECT_EQ(link_client::to_json(status_t{}),
            json::parse(R"({"configured":false,"state":"disabled","host":"","label":"",
                "public_url":null,"reason":"","retry_in_ms":null,"update_required":false})"));
  EXPECT_EQ(link_client::to_json(s).dump().find("ck-1"), std::string::npos);
}

TEST(LinkStatus, OnlyConfigurationErrorsAndRejectionsAreNotRestarted) {
  for (int code : {2, 3}) {
    EXPECT_FALSE(link_client::should_restart(code)) << code;
  }
  for (int code : {0, 1, 4, 9, 15, 127, 255, -1}) {
    EXPECT_TRUE(link_client::should_restart(code)) << code;
  }
}

TEST(LinkStatus, BackoffDoublesToSixtySecondsSpreadTwentyPercent) {
  const struct {
    int attempt;
    double jitter;
    std::int64_t ms;
  } rows[] = {
      {1, 0, 800},
      {1, 0.5, 1000},
      {3, 1, 4800},
      {7, 0, 48000},
      {40, 1, 72000},
      {0, 0.5, 1000},
      {-3, 0.5, 1000},
      {1, -0.5, 800},
      {2, 0.5, 2000},
      {3, 0.5, 4000},
      {4, 0.5, 8000},
      {5, 0.5, 16000},
      {6, 0.5, 32000},
      {7, 0.5, 60000},
      {17, 0.5, 60000},
      {1, 7.0, 1200},
      {1, 0.999999, 1199},
      {std::numeric_limits<int>::max(), 0.5, 60000},
      {1, std::nan(""), 800},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(link_client::backoff(row.attempt, row.jitter), row.ms)
        << row.attempt << " " << row.jitter;
  }
}

TEST(LinkStatus, ClientPathIsBesideThisProgram) {
  const auto self = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(link_client::client_path(), self.parent_path() / "tallowfen-link-client");
}

} // namespace

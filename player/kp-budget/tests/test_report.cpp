#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kp_budget/lan.h"
#include "kp_budget/report.h"

using namespace kestrove_player::budget;
using nlohmann::json;

TEST(BudgetAspectName, Table) {
  const struct {
    double aspect;
    const char* name;
  } cases[] = {
      {0, ""},           {-1, ""},          {1.78, "16:9"},      {3.5555555555555554, "32:9"},
      {2.33, "21:9"},    {1.6, "16:10"},    {1.3333, "4:3"},     {1.5, "3:2"},
      {1.25, "5:4"},     {1.0, "1:1"},      {0.5625, "9:16"},    {2.1, "2.10:1"},
      {1.73, "16:9"},    {1.64, "16:10"},    {1.70, "1.70:1"},   {1e300, ""},
  };
  for (const auto& c : cases) {
    const std::string name = aspect_name(c.aspect);
    if (c.aspect > 1e100) {
      EXPECT_LE(name.size(), 31u); // an absurd ratio is cut, never overruns
      EXPECT_FALSE(name.empty());
    } else {
      EXPECT_EQ(name, c.name) << c.aspect;
    }
  }
}

TEST(BudgetAspectReason, OnlyAFittedMismatch) {
  EXPECT_EQ(aspect_reason(ViewName::fit, 3.5555555555555554, 1.7777777777777777), "Fit \u00b7 32:9 source on 16:9 screen");
  EXPECT_EQ(aspect_reason(ViewName::fill, 3.56, 1.78), "");
  EXPECT_EQ(aspect_reason(ViewName::fit, 1.78, 1.79), ""); // within 2%
  EXPECT_EQ(aspect_reason(ViewName::fit, 0, 1.78), "");
  EXPECT_EQ(aspect_reason(ViewName::none, 3.56, 1.78), "");
}

TEST(BudgetJson, PlainLanReport) {
  BudgetReport r;
  r.plan = {0, 1080, 60, 0, balanced, 1080, 60, 20000, 0, 20000, 1080, 60, 20000, true, none};
  r.view = ViewName::fit;
  r.target_width = 1920;
  r.plays_width = 1920;
  r.requested_fps = 60;
  r.source_fps = 60;
  r.effective_fps = 60;
  r.source_aspect = 1.7777777777777777;
  r.screen_aspect = 1.7777777777777777;
  const json expected = json::parse(R"({
    "goal": "balanced", "goal_source": "player", "view": "fit", "view_auto": false,
    "source_aspect": "16:9", "screen_aspect": "16:9", "limit_detail": null, "path": null,
    "limit": null, "requested_fps": 60, "source_fps": 60, "effective_fps": 60, "fps_limit": null,
    "max_kbps": null, "host_max_kbps": null, "connection_kbps": null, "upload_kbps": null,
    "reserved_kbps": null, "viable": true,
    "target": {"width": 1920, "height": 1080, "fps": 60, "bitrate_kbps": 20000},
    "plays": {"width": 1920, "height": 1080, "fps": 60, "bitrate_kbps": 20000}})");
  EXPECT_EQ(budget_json(r), expected);
}

TEST(BudgetJson, HostBudgetAndScreenLimit) {
  BudgetReport r;
  r.plan = {0, 1080, 60, 0, quality, 2160, 60, 60000, 9000, 20000, 1080, 60, 9000, false, screen};
  r.view = ViewName::fit;
  r.view_auto = true;
  r.source_aspect = 3.5555555555555554;
  r.screen_aspect = 1.7777777777777777;
  r.goal = quality;
  r.goal_from_host = true;
  r.connection_kbps = 7000;
  r.host = {9000, 1080, 30, 12000, 0, encoder, relay, quality, true};
  const json j = budget_json(r);
  EXPECT_EQ(j["goal"], "quality");
  EXPECT_EQ(j["goal_source"], "host");
  EXPECT_EQ(j["limit"], "screen");
  EXPECT_EQ(j["limit_detail"], "Fit \u00b7 32:9 source on 16:9 screen");
  EXPECT_EQ(j["path"], "relay");
  EXPECT_EQ(j["fps_limit"], "encoder");
  EXPECT_EQ(j["max_kbps"], 9000);
  EXPECT_EQ(j["host_max_kbps"], 9000);
  EXPECT_EQ(j["connection_kbps"], 7000);
  EXPECT_EQ(j["upload_kbps"], 12000);
  EXPECT_EQ(j["reserved_kbps"], 0); // present with an upload, even when 0
  EXPECT_EQ(j["requested_fps"], 0);
  EXPECT_TRUE(j["source_fps"].is_null());
  EXPECT_EQ(j["viable"], false);

  r.plan.limit = decoder;
  r.host.limit = Limit::host;
  EXPECT_EQ(budget_json(r)["limit"], "decoder");
  EXPECT_TRUE(budget_json(r)["limit_detail"].is_null());
  EXPECT_EQ(budget_json(r)["fps_limit"], "host");
  r.plan.limit = 10; // no text: null
  EXPECT_TRUE(budget_json(r)["limit"].is_null());
}

TEST(BudgetLanAddress, Table) {
  const struct {
    const char* host;
    bool lan;
  } cases[] = {
      {"192.168.1.20", true},  {"10.1.2.3", true},        {"127.0.0.1", true},       {"169.254.9.9", true},
      {"172.16.0.1", true},    {"172.31.255.255", true},  {"172.32.0.1", false},     {"100.100.1.1", false},
      {"100.64.0.1", false},   {"8.8.8.8", false},        {"::1", true},             {"fe80::1", true},
      {"febf::1", true},       {"fec0::1", false},        {"fd00::5", true},         {"fc12::1", true},
      {"fd7a:115c:a1e0::1", false}, {"fd7a:115c:a1e1::1", true}, {"::ffff:192.168.0.4", true},
      {"::ffff:8.8.8.8", false}, {"2001:db8::1", false},   {"LOCALHOST", true},       {"localhost", true},
      {"mac.local", true},     {"mac.LOCAL", false},      {"host.example.org", false}, {"", false},
      {"192.168.1.20:47989", false}, {"[::1]", false},      {"192.168.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lan_address(c.host), c.lan) << c.host;
}

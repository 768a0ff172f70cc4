// What guest lists and status replies report: stream and health JSON, recent activity, the
// pointer's age, the pointing request's state and the refusals of media.
#include <gtest/gtest.h>

#include "guest/guest_reports.h"

namespace {

using namespace guest_session;
using std::chrono::microseconds;

const time_point_t base_time{microseconds{1'700'000'000'000'000LL}};

time_point_t after(std::int64_t us) {
  return base_time + microseconds{us};
}

stream_info_t full_stream() {
  stream_info_t s;
  s.width = 1920;
  s.height = 1080;
  s.fps = 60;
  s.codec = "h264";
  s.shared = true;
  s.tier = "high";
  s.bitrate_kbps = 8000;
  s.goal = "smooth";
  s.target_height = 720;
  s.target_fps = 30;
  s.target_kbps = 3000;
  s.limit = "upload";
  s.role = "main";
  s.route = "direct";
  s.requested_fps = 120;
  s.loss_pct = 2.25;
  s.encode_ms = 4.04;
  s.sent_kbps = 7900;
  return s;
}

TEST(guest_reports, stream_json) {
  EXPECT_TRUE(stream_json(std::nullopt).is_null());
  EXPECT_EQ(stream_json(full_stream()).dump(),
            R"({"width":1920,"height":1080,"fps":60,"requested_fps":120,"codec":"h264",)"
            R"("shared":true,"tier":"high","bitrate_kbps":8000,"goal":"smooth",)"
            R"("target":{"height":720,"fps":30,"kbps":3000},"limit":"upload","role":"main",)"
            R"("route":"direct"})");
  auto bare = full_stream();
  bare.shared = false;
  bare.target_height = 0;
  bare.requested_fps.reset();
  bare.codec.clear();
  bare.goal.clear();
  bare.limit.clear();
  bare.role.clear();
  bare.route.clear();
  EXPECT_EQ(stream_json(bare).dump(),
            R"({"width":1920,"height":1080,"fps":60,"requested_fps":null,"codec":"",)"
            R"("shared":false,"tier":null,"bitrate_kbps":8000,"goal":null,"target":null,)"
            R"("limit":null,"role":null,"route":null})");
  bare.target_height = -4;
  EXPECT_TRUE(stream_json(bare)["target"].is_null());
}

TEST(guest_reports, health_json) {
  EXPECT_TRUE(health_json(std::nullopt).is_null());
  EXPECT_EQ(health_json(full_stream()).dump(),
            R"({"loss_pct":2.3,"dropped_fps":null,"encode_ms":4.0,"sent_kbps":7900})");
  struct case_t {
    double loss;
    double reported;
  } const losses[] = {{2.25, 2.3}, {2.24, 2.2}, {0, 0}, {100, 100}, {0.05, 0.1}};
  for (const auto& c : losses) {
    auto s = full_stream();
    s.loss_pct = c.loss;
    EXPECT_DOUBLE_EQ(health_json(s)["loss_pct"].get<double>(), c.reported) << c.loss;
  }
  stream_info_t empty;
  EXPECT_EQ(health_json(empty).dump(),
            R"({"loss_pct":null,"dropped_fps":null,"encode_ms":null,"sent_kbps":null})");
}

TEST(guest_reports, activity_pointer_and_pointing) {
  guest_t g;
  EXPECT_EQ(activity(g, base_time), "idle");
  g.activity = activity_e::mouse;
  g.activity_at = base_time;
  EXPECT_EQ(activity(g, after(1'999'999)), "mouse");
  EXPECT_EQ(activity(g, after(2'000'000)), "idle");
  g.activity = activity_e::controller;
  EXPECT_EQ(activity(g, base_time), "controller");
  g.activity = static_cast<activity_e>(9);
  EXPECT_EQ(activity(g, base_time), "idle");

  EXPECT_FALSE(pointer_age_ms(g, base_time)) << "never pointed";
  g.pointer_at = base_time;
  EXPECT_EQ(pointer_age_ms(g, after(10'000'000)), 10000);
  EXPECT_FALSE(pointer_age_ms(g, after(10'000'001)));
  EXPECT_EQ(pointer_age_ms(g, after(1'999)), 1);
  EXPECT_EQ(pointer_age_ms(g, base_time), 0);
  EXPECT_FALSE(pointer_age_ms(g, after(-1))) << "a pointer time after now";

  EXPECT_EQ(point_draw_state(g), "none");
  g.point_draw_answer = request_answer_e::denied;
  EXPECT_EQ(point_draw_state(g), "denied");
  g.point_draw_pending = true;
  EXPECT_EQ(point_draw_state(g), "pending");
}

TEST(guest_reports, media_denials) {
  guest_t admitted;
  admitted.invite_id = "inv-1";
  admitted.state = state_e::admitted;
  auto waiting = admitted;
  waiting.state = state_e::pending;
  struct case_t {
    const char* name;
    std::string_view guest_id;
    std::optional<guest_t> guest;
    std::string_view invite;
    std::optional<std::string_view> denial;
  } const cases[] = {
      {"no guest id", "", admitted, "inv-1", "Join from the invite page."},
      {"admitted guest of the invite", "g", admitted, "inv-1", std::nullopt},
      {"waiting guest", "g", waiting, "inv-1", "Waiting for the host to let you in."},
      {"admitted guest of another invite", "g", admitted, "inv-2", "This guest session has ended."},
      {"no such guest", "g", std::nullopt, "inv-1", "This guest session has ended."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_denial(c.guest_id, c.guest, c.invite), c.denial) << c.name;
  }
}

} // namespace

// The launch session built from a player's query, the readers it uses, and the join choice.
#include <gtest/gtest.h>

#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "gamestream/nvhttp_launch.h"
#include "stream/rtsp.h"
#include "guest/tallowfen_caps.h"

namespace {

using nvhttp::lenient_int32;
using nvhttp::lenient_int64;

const std::string key_text = "00112233445566778899AABBccddeeff";

http_server::fields_t with_key(http_server::fields_t extra) {
  http_server::fields_t args{{"rikey", key_text}, {"rikeyid", "16909060"}};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::shared_ptr<rtsp_stream::launch_session_t> build(http_server::fields_t extra,
                                                     bool host_audio = false) {
  nvhttp::stream_authorization_t auth;
  auth.status = 200;
  auth.cert = "PEM";
  auth.name = "Deck";
  auth.permissions = 0x3DF;
  return nvhttp::make_launch_session(host_audio, with_key(std::move(extra)), auth);
}

TEST(nvhttp_launch_session, lenient_numbers_read_every_character_as_a_digit) {
  struct row_t {
    std::string text;
    std::int64_t as32;
    std::int64_t as64;
  };
  const row_t rows[] = {
      {"", 0, 0},
      {"0", 0, 0},
      {"123", 123, 123},
      {"-5", -5, -5},
      {"-", 0, 0},
      {"1a", 59, 59}, // 'a' counts as 49
      {"4294967297", 1, 4294967297},
      {"2147483648", INT32_MIN, 2147483648},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lenient_int32(row.text), row.as32) << row.text;
    EXPECT_EQ(lenient_int64(row.text), row.as64) << row.text;
  }
  // The flags read "false" as a number that is not 0.
  EXPECT_NE(lenient_int64("false"), 0);
}

TEST(nvhttp_launch_session, rikey_must_be_32_hex_digits) {
  EXPECT_TRUE(nvhttp::is_valid_rikey(key_text));
  EXPECT_TRUE(nvhttp::is_valid_rikey(std::string(32, 'F')));
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string{},
                                 std::string(31, 'a') + "g", std::string(31, '0') + " "}) {
    EXPECT_FALSE(nvhttp::is_valid_rikey(bad)) << bad;
  }
}

TEST(nvhttp_launch_session, join_target_choice) {
  struct row_t {
    std::uint32_t bits;
    bool running, hosting;
    int want;
  };
  const row_t rows[] = {
      {0x1, true, false, 0}, {0x2, true, false, 0},  {0x1, false, true, 2}, {0x3, false, true, 2},
      {0x2, false, true, 1}, {0x2, false, false, 3}, {0x0, false, true, 3}, {0x4, false, false, 3},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(nvhttp::resolve_join_target(row.bits, row.running, row.hosting), row.want)
        << row.bits << ' ' << row.running << ' ' << row.hosting;
  }
}

TEST(nvhttp_launch_session, every_field_from_a_full_query) {
  auto first = build({{"mode", "1920x1080x60"},
                      {"uniqueid", "ABC"},
                      {"appid", "42"},
                      {"sops", "false"},
                      {"surroundAudioInfo", "393222"},
                      {"surroundParams", "6ab"},
                      {"CONTINUOUSAUDIO", "1"},
                      {"gcmap", "3"},
                      {"hdrMode", "1"},
                      {"tfview", "fit"},
                      {"tfcaps", "00000401"},
                      {"tfgoal", "quality"},
                      {"corever", "1"}},
                     true);
  ASSERT_TRUE(first);
  const auto& s = *first;
  EXPECT_EQ(s.stream_key, (crypto::aes_t{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                         0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(s.stream_iv,
            (crypto::aes_t{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(s.host_audio);
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.height, 1080);
  EXPECT_EQ(s.fps, 60);
  EXPECT_EQ(s.unique_id, "ABC");
  EXPECT_EQ(s.appid, 42);
  EXPECT_TRUE(s.sops);
  EXPECT_EQ(s.surround_info, 393222);
  EXPECT_EQ(s.surround_params, "6ab");
  EXPECT_TRUE(s.continuous_audio);
  EXPECT_EQ(s.gcmap, 3);
  EXPECT_TRUE(s.hdr_mode);
  EXPECT_EQ(s.view_mode, "fit");
  const auto caps = tallowfen::negotiate(0x401);
  EXPECT_EQ(s.client_caps, 0x401u);
  EXPECT_EQ(s.host_caps, caps.host);
  EXPECT_EQ(s.agreed_caps, caps.agreed);
  EXPECT_EQ(s.stream_goal, 3);
  ASSERT_TRUE(s.rtsp_cipher);
  EXPECT_EQ(s.url_scheme, "rtspenc://");
  EXPECT_EQ(s.rtsp_iv_counter, 0u);
  EXPECT_EQ(s.client_cert, "PEM");
  EXPECT_EQ(s.client_name, "Deck");
  EXPECT_EQ(s.permissions, 0x3DFu);
  EXPECT_FALSE(s.app_paused);
  ASSERT_EQ(s.ping_payload.size(), 16u);
  EXPECT_EQ(s.ping_payload.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  auto second = build({});
  EXPECT_EQ(second->id, first->id + 1);
  EXPECT_NE(second->ping_payload, first->ping_payload);
}

TEST(nvhttp_launch_session, absent_arguments_take_their_defaults) {
  auto s = build({});
  EXPECT_EQ(s->width, 0);
  EXPECT_EQ(s->height, 0);
  EXPECT_EQ(s->fps, 0);
  EXPECT_EQ(s->unique_id, "unknown");
  EXPECT_EQ(s->surround_info, 196610);
  EXPECT_FALSE(s->sops);
  EXPECT_FALSE(s->continuous_audio);
  EXPECT_FALSE(s->hdr_mode);
  EXPECT_EQ(s->gcmap, 0);
  EXPECT_TRUE(s->view_mode.empty());
  EXPECT_EQ(s->client_caps, 0u);
  EXPECT_EQ(s->stream_goal, 0);
  EXPECT_FALSE(s->rtsp_cipher);
  EXPECT_EQ(s->url_scheme, "rtsp://");
}

TEST(nvhttp_launch_session, mode_view_goal_and_corever_readings) {
  struct mode_row_t {
    std::string mode;
    int w, h, fps;
  };
  for (const auto& row : {mode_row_t{"1280x720", 1280, 720, 0},
                          {"0x0x0", 0, 0, 0},
                          {"2560x1440x120x9", 2560, 1440, 120},
                          {"abc", 0, 0, 0},
                          {"800x", 800, 0, 0},
                          {"99999999999x1x1", INT32_MAX, 1, 1}}) {
    auto s = build({{"mode", row.mode}});
    EXPECT_EQ(std::tie(s->width, s->height, s->fps), std::tie(row.w, row.h, row.fps)) << row.mode;
  }
  for (const auto& [view, want] : std::vector<std::pair<std::string, std::string>>{
           {"fill", "fill"}, {"fit", "fit"}, {"Fill", ""}, {"fits", ""}}) {
    EXPECT_EQ(build({{"tfview", view}})->view_mode, want) << view;
  }
  for (const auto& [goal, want] : std::vector<std::pair<std::string, int>>{
           {"performance", 1}, {"balanced", 2}, {"quality", 3}, {"Quality", 0}, {"fast", 0}}) {
    EXPECT_EQ(build({{"tfgoal", goal}})->stream_goal, want) << goal;
  }
  for (const auto& [corever, want] : std::vector<std::pair<std::string, std::string>>{
           {"0", "rtsp://"}, {"1", "rtspenc://"}, {"-1", "rtsp://"}, {"2", "rtspenc://"}}) {
    EXPECT_EQ(build({{"corever", corever}})->url_scheme, want) << corever;
  }
}

} // namespace

// The host's coach overlay with the engine as built on an X desktop of the test's own: a
// player's stroke, ping and pointer with its name tag show on the host screen in the palette
// colours while the frames the engine captures at the same moment show the window beneath;
// the host's hot key and drags reach the player as the host's ink, Escape ends the drawing,
// the same chord sent by a player through the engine never counts, and shutdown takes the
// panels down.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coach/coach_wire.h"
#include "coach_e2e_player.h"
#include "engine_host.h"
#include "reference_enet.h"
#include "stream/tests/stream_media_receiver.h"
#include "stream_client.h"
#include "x_picture.h"
#include "x_session.h"

using namespace std::literals;
using coach_e2e::player_t;
using tf::testsupport::rgb_image_t;

namespace {

constexpr auto start_timeout = 120s;
constexpr int screen_w = 1280;
constexpr int screen_h = 720;
// The window under the marks: a colour far from every palette colour.
constexpr std::uint32_t beneath_rgb = 0x203048;
// The participants' palette, by colour index & 7.
constexpr std::uint32_t palette[8] = {0xB7B5FF, 0x7CC4FF, 0x5FD4C4, 0xF2C66D,
                                      0xF39AD1, 0xB5E07A, 0xF4A57E, 0xC3C8DE};

int channel(std::uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

// Within a few steps of the colour on every channel.
bool near_colour(std::uint32_t got, std::uint32_t want, int tolerance = 24) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(channel(got, shift) - channel(want, shift)) > tolerance) {
      return false;
    }
  }
  return true;
}

// The colour at some opacity over black, as a panel without a compositor shows it; never the
// window beneath, which a faint enough colour would pass for.
bool faded_colour(std::uint32_t got, std::uint32_t want) {
  const double k = channel(got, 8) / static_cast<double>(channel(want, 8));
  if (k < 0.3 || k > 1.1 || near_colour(got, beneath_rgb, 12)) {
    return false;
  }
  for (int shift : {16, 0}) {
    if (std::abs(channel(got, shift) - k * channel(want, shift)) > 20) {
      return false;
    }
  }
  return true;
}

// Whether any pixel in the box around (x, y) passes the test.
template <class F> bool any_near(const rgb_image_t& image, int x, int y, int reach, F&& test) {
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const int px = x + dx;
      const int py = y + dy;
      if (px >= 0 && py >= 0 && px < image.width && py < image.height && test(image.at(px, py))) {
        return true;
      }
    }
  }
  return false;
}

// Frame coordinates (0..65535 across the player's whole frame, here the whole desktop).
coach::point_t at(double fx, double fy) {
  return {static_cast<std::uint16_t>(fx * 65535.0), static_cast<std::uint16_t>(fy * 65535.0)};
}

coach_e2e::bytes ping_at(coach::point_t point) {
  coach::ink_t ink;
  ink.kind = 1;
  ink.flags = 0x3;
  ink.points = {point};
  return coach::encode(ink);
}

// The luma plane of every picture a stream of Annex B frames decodes to, in order, each with
// the position of the frame after which it came out of the decoder.
struct lumas_t {
  struct picture_t {
    std::size_t after_frame = 0;
    std::vector<std::uint8_t> luma;
  };
  int width = 0;
  int height = 0;
  std::vector<picture_t> pictures;
  int refused = 0;
  int at(std::size_t picture, int x, int y) const {
    return pictures[picture].luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x)];
  }
};

lumas_t decode(const std::vector<media_test::video_frame_t>& frames) {
  lumas_t out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t position = 0;
  auto take = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      out.width = frame->width;
      out.height = frame->height;
      std::vector<std::uint8_t> luma(static_cast<std::size_t>(frame->width) * frame->height);
      for (int y = 0; y < frame->height; ++y) {
        std::copy_n(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    frame->width, luma.data() + static_cast<std::size_t>(y) * frame->width);
      }
      out.pictures.push_back({position, std::move(luma)});
    }
  };
  for (; position < frames.size(); ++position) {
    auto bitstream = frames[position].bitstream;
    pkt->data = bitstream.data();
    pkt->size = static_cast<int>(bitstream.size());
    out.refused += avcodec_send_packet(ctx, pkt) < 0 ? 1 : 0;
    take();
  }
  avcodec_send_packet(ctx, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// The engine as built on a desktop of its own with one window covering it, and one paired
// player that launched with the coach and whose capture runs.
class CoachOverlayE2e : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_NE(x.create_window({.x = 0,
                               .y = 0,
                               .width = screen_w,
                               .height = screen_h,
                               .rgb = beneath_rgb,
                               .title = "beneath"}),
              0u);
    // The host pointer stays out of the way of the marks.
    x.xdotool({"mousemove", std::to_string(screen_w - 4), std::to_string(screen_h - 4)});
    host.set_display(x.display());
    host.add_option("ping_timeout=120000");
    host.add_option("brindlow_name=Den");
    host.pair_client("deck");
    ASSERT_TRUE(host.start(start_timeout)) << host.output();
    ASSERT_TRUE(host.hold_lease()) << host.output();
    auto& process = *host.process();
    ASSERT_TRUE(process.wait_for_output("Coach: host overlay ready", 30s)) << process.output();
    ASSERT_TRUE(process.wait_for_output("Coach: host screen shows marks", 30s))
        << process.output();
    const auto apps = e2e_stream::https_get(host, "127.0.0.1", "/applist");
    const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
    ASSERT_FALSE(app_id.empty()) << apps;

    a = std::make_unique<player_t>(host, host.client_cert().string(),
                                   host.client_key().string(), screen_w, screen_h);
    ASSERT_EQ(a->start("launch", "00000200", app_id), "") << process.output();
    a->ping();
    ASSERT_TRUE(a->until([&] {
      return process.output().find("Start capturing Video") != std::string::npos;
    }, 60s)) << process.output();
    ASSERT_TRUE(a->until([&] { return a->roster() && a->roster()->entries.size() == 2; }))
        << process.output();
    const auto roster = *a->roster();
    for (const auto& entry : roster.entries) {
      if (entry.id == roster.you) {
        colour = palette[entry.colour & 7];
      }
    }
  }

  void TearDown() override {
    if (a) {
      a->leave();
    }
    stop_host();
  }

  std::optional<int> stop_host() {
    if (stopped || !host.process()) {
      return std::nullopt;
    }
    stopped = true;
    const auto code = host.stop(60s);
    host.release_lease();
    return code;
  }

  std::string output() { return host.process() ? host.process()->output() : std::string{}; }

  rgb_image_t screen() const { return tf::testsupport::grab_window(x.display(), 0); }

  // The host's ink that reached the player, in order.
  std::vector<coach::ink_relay_t> host_ink() const {
    std::vector<coach::ink_relay_t> found;
    for (const auto& m : a->of(coach::message_type::ink_relay)) {
      if (auto relay = coach::parse_ink_relay(m.payload); relay && relay->owner == 0) {
        found.push_back(std::move(*relay));
      }
    }
    return found;
  }

  bool marking_seen() const {
    const auto roster = a->roster();
    return roster && (roster->flags & 8) != 0;
  }

  // A drag of the host's mouse across the middle of the screen, in small steps.
  void drag(int from_x, int steps) {
    const auto y = std::to_string(screen_h / 2);
    std::vector<std::string> args{"mousemove", std::to_string(from_x), y, "mousedown", "1"};
    for (int i = 1; i <= steps; ++i) {
      args.insert(args.end(), {"mousemove", std::to_string(from_x + 4 * i), y});
    }
    args.insert(args.end(), {"mouseup", "1"});
    x.xdotool(args);
  }

  tf::testsupport::x_session_t x{{.width = screen_w, .height = screen_h}};
  test::engine_host_t host{TF_ENGINE_PATH};
  std::unique_ptr<player_t> a;
  std::uint32_t colour = 0;
  bool stopped = false;
};

TEST_F(CoachOverlayE2e, MarksShowOnTheHostScreenButNeverInTheCapture) {
  // Where the player's marks land on the desktop, which its frame covers one to one.
  const int stroke_y = 432;
  const int pointer_x = 640, pointer_y = 144;
  const int ping_x = 320, ping_y = 180;
  const auto before = screen();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(near_colour(before.at(pointer_x, stroke_y), beneath_rgb, 8));

  media_test::video_receiver_t video(1392, std::nullopt);
  a->on_video = [&](const std::string& datagram) {
    video.feed({reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()});
  };
  // The pointer keeps moving by a hair so it never idles, a ping goes out now and then, and a
  // stroke lasts only the ink hold, so a new one goes out every second however slowly the
  // screen is read, until one screenshot holds all of it.
  bool stroke_shown = false, pointer_shown = false, tag_shown = false, ping_shown = false;
  std::size_t frames_when_shown = 0;
  std::uint16_t seq = 0;
  std::uint16_t stroke = 0;
  auto stroke_sent = std::chrono::steady_clock::time_point{};
  for (auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end;) {
    ++seq;
    if (std::chrono::steady_clock::now() - stroke_sent > 1s) {
      stroke_sent = std::chrono::steady_clock::now();
      a->send(coach::message_type::ink,
              coach_e2e::stroke(++stroke, {at(0.25, 0.6), at(0.75, 0.6)}));
    }
    a->send(coach::message_type::pointer,
            coach_e2e::pointer_at(seq, static_cast<std::uint16_t>(32768 + (seq % 2) * 50),
                                  at(0.5, 0.2).y));
    if (seq % 8 == 1) {
      a->send(coach::message_type::ink, ping_at(at(0.25, 0.25)));
    }
    a->pump(50ms);
    const auto image = screen();
    if (image.empty()) {
      continue;
    }
    const auto is_colour = [&](std::uint32_t px) { return near_colour(px, colour); };
    stroke_shown = true;
    for (int sx = 400; sx <= 900; sx += 100) {
      stroke_shown = stroke_shown && any_near(image, sx, stroke_y, 2, is_colour);
    }
    // Inside the arrow below its tip; the tag's left padding, then its text.
    pointer_shown = any_near(image, pointer_x + 3, pointer_y + 11, 2, is_colour);
    tag_shown = any_near(image, pointer_x + 16, pointer_y + 33, 2, is_colour) &&
                any_near(image, pointer_x + 40, pointer_y + 33, 10, [](std::uint32_t px) {
                  return near_colour(px, 0x0C0C14, 40);
                });
    bool ring = false;
    for (int r = 8; r <= 34 && !ring; r += 2) {
      ring = any_near(image, ping_x + r, ping_y, 1,
                      [&](std::uint32_t px) { return faded_colour(px, colour); });
    }
    ping_shown = ping_shown || ring;
    if (stroke_shown && pointer_shown && tag_shown && ping_shown) {
      frames_when_shown = video.frames.size();
      break;
    }
  }
  EXPECT_TRUE(stroke_shown);
  EXPECT_TRUE(pointer_shown);
  EXPECT_TRUE(tag_shown);
  EXPECT_TRUE(ping_shown) << output();
  ASSERT_TRUE(stroke_shown && pointer_shown && tag_shown) << output();

  // A second more of the stream while the marks stay up.
  for (int i = 0; i < 20; ++i) {
    ++seq;
    a->send(coach::message_type::pointer,
            coach_e2e::pointer_at(seq, static_cast<std::uint16_t>(32768 + (seq % 2) * 50),
                                  at(0.5, 0.2).y));
    a->pump(50ms);
  }
  a->on_video = nullptr;
  ASSERT_GT(video.frames.size(), frames_when_shown + 5) << output();
  EXPECT_TRUE(video.errors.empty()) << video.errors.front();
  const auto lumas = decode(video.frames);
  ASSERT_EQ(lumas.width, screen_w);
  ASSERT_EQ(lumas.height, screen_h);
  std::size_t checked = 0;
  // The window beneath has a luma of about 56; every palette colour is far brighter.
  const std::vector<std::pair<int, int>> spots = {
      {400, stroke_y},       {650, stroke_y},          {900, stroke_y},
      {pointer_x + 3, pointer_y + 11}, {pointer_x + 16, pointer_y + 33},
      {ping_x + 20, ping_y}, {ping_x, ping_y + 20}};
  for (std::size_t p = 0; p < lumas.pictures.size(); ++p) {
    if (lumas.pictures[p].after_frame < frames_when_shown) {
      continue;
    }
    ++checked;
    for (const auto& [sx, sy] : spots) {
      const int y = lumas.at(p, sx, sy);
      EXPECT_NEAR(y, 56, 20) << "picture " << p << " at " << sx << "," << sy;
      if (std::abs(y - 56) > 20) {
        return;
      }
    }
  }
  EXPECT_GT(checked, 5u) << lumas.refused << " frames refused by the decoder";
}

// The hot key turns the host's drawing on: its drag reaches the player as the host's ink in
// the player's frame, a piece of at most 32 points at a time; Escape ends it, and the same
// chord sent by the player through the engine never counts.
TEST_F(CoachOverlayE2e, HostDrawsAfterTheHotKeyUntilEscape) {
  // Control, Option, Shift and P from the player, as the engine injects them.
  const auto key = [](bool down, std::uint8_t vk, std::uint8_t modifiers) {
    coach_e2e::bytes packet{0, 0, 0, 10, static_cast<std::uint8_t>(down ? 3 : 4), 0, 0, 0, 0,
                            vk,  0, modifiers, 0, 0};
    return packet;
  };
  const std::uint8_t chord[] = {0xA2, 0xA4, 0xA0, 0x50};
  std::uint8_t held = 0;
  const std::uint8_t mods[] = {0x02, 0x04, 0x01, 0x00};
  for (int i = 0; i < 4; ++i) {
    a->send(0x0206, key(true, chord[i], held));
    held = static_cast<std::uint8_t>(held | mods[i]);
  }
  for (int i = 3; i >= 0; --i) {
    held = static_cast<std::uint8_t>(held & ~mods[i]);
    a->send(0x0206, key(false, chord[i], held));
  }
  a->pump(1500ms);
  EXPECT_FALSE(marking_seen()) << output();
  drag(200, 20);
  a->pump(1s);
  EXPECT_TRUE(host_ink().empty()) << "injected chord counted";

  x.xdotool({"key", "ctrl+alt+shift+p"});
  ASSERT_TRUE(a->until([&] { return marking_seen(); }, 10s)) << output();
  // The roster tells of the drawing as the overlay is told; a drag before its panel holds the
  // pointer would go to the desktop under it.
  ASSERT_TRUE(a->until([&] { return x.pointer_grabbed_elsewhere(); }, 10s)) << output();
  drag(320, 70);
  ASSERT_TRUE(a->until([&] {
    const auto ink = host_ink();
    return !ink.empty() && (ink.back().flags & 2) != 0;
  }, 10s)) << output();
  const auto ink = host_ink();
  std::size_t points = 0;
  EXPECT_NE(ink.front().flags & 1, 0) << "the first piece begins the stroke";
  for (const auto& piece : ink) {
    EXPECT_EQ(piece.stroke, ink.front().stroke);
    EXPECT_LE(piece.points.size(), 32u);
    for (const auto& p : piece.points) {
      // 320..600 of 1280 across, half-way down the player's frame.
      EXPECT_GE(p.x, 320.0 / screen_w * 65535 - 60);
      EXPECT_LE(p.x, 600.0 / screen_w * 65535 + 60);
      EXPECT_NEAR(p.y, 32767.5, 80);
    }
    points += piece.points.size();
  }
  EXPECT_GE(points, 3u);
  EXPECT_GT(ink.size(), 1u) << "a drag of 70 moves comes in more than one piece";

  x.xdotool({"key", "Escape"});
  // Draw mode has ended once the roster no longer shows the host marking; what the drag sent
  // before may still be on its way for a moment.
  ASSERT_TRUE(a->until([&] { return !marking_seen(); }, 10s)) << output();
  a->pump(1s);
  const auto pieces = host_ink().size();
  drag(700, 20);
  a->pump(1s);
  EXPECT_EQ(host_ink().size(), pieces) << "drawing went on after Escape";
}

// Shutdown with marks on the screen: the engine stops cleanly and nothing of the coach stays
// on the host screen.
TEST_F(CoachOverlayE2e, ShutdownLeavesNoPanel) {
  const auto is_colour = [&](std::uint32_t px) { return near_colour(px, colour); };
  // A stroke lasts only the ink hold: a new one every second keeps one up however slowly
  // the screen is read.
  std::uint16_t stroke = 0;
  auto sent = std::chrono::steady_clock::time_point{};
  ASSERT_TRUE(a->until([&] {
    if (std::chrono::steady_clock::now() - sent > 1s) {
      sent = std::chrono::steady_clock::now();
      a->send(coach::message_type::ink,
              coach_e2e::stroke(++stroke, {at(0.25, 0.6), at(0.75, 0.6)}));
    }
    const auto image = screen();
    return !image.empty() && any_near(image, 640, 432, 2, is_colour);
  }, 30s)) << output();
  a->leave();
  a.reset();
  // The coach stops on the main thread after its loop has ended, with the panels still up.
  EXPECT_EQ(stop_host(), 0) << output();
  const auto after = screen();
  ASSERT_FALSE(after.empty());
  EXPECT_FALSE(any_near(after, 640, 432, 3, is_colour));
  EXPECT_TRUE(near_colour(after.at(640, 432), beneath_rgb, 8));
}

} // namespace

// The members of a shared encode without its threads: the copies later members get, the
// routing of a packet run by temporal layer, pauses, the capture geometry handed on, and
// the key-frame hold on a clock the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_safe.h"
#include "viewer_encodes/webrtc_encodes_members.h"
#include "viewer_encodes/webrtc_encodes_packet.h"

namespace {

using namespace std::chrono_literals;
using webrtc_encodes::member_t;
using webrtc_encodes::members_t;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string text_of(video::packet_raw_t& packet) {
  return {reinterpret_cast<const char*>(packet.data()), packet.data_size()};
}

video::packet_t packet(std::int64_t index, bool idr = false, int layer = 0, int layers = 1,
                       std::string_view text = "frame") {
  auto out = std::make_unique<video::packet_raw_generic>(bytes_of(text), index, idr);
  out->layer_id = layer;
  out->layer_count = layers;
  return out;
}

// One viewer as the viewer server makes it: its mailbox, its queue and its controls.
struct viewer_t {
  explicit viewer_t(std::string id, int wanted = webrtc_encodes::all_layers) : id{std::move(id)} {
    layer->store(wanted);
  }
  member_t member() const { return {id, mail, packets, controls, layer, {}}; }
  std::vector<video::packet_t> take() {
    std::vector<video::packet_t> out;
    while (auto p = packets->pop(0ms)) {
      out.push_back(std::move(p));
    }
    return out;
  }

  std::string id;
  std::shared_ptr<safe::mail_raw_t> mail = std::make_shared<safe::mail_raw_t>();
  video::packet_queue_t packets = mail->queue<video::packet_t>(mail::video_packets);
  std::shared_ptr<video::stream_controls_t> controls = std::make_shared<video::stream_controls_t>();
  std::shared_ptr<std::atomic<int>> layer = std::make_shared<std::atomic<int>>(3);
  safe::mail_raw_t::event_t<bool> asks_keyframe = mail->event<bool>(mail::idr);
  safe::mail_raw_t::event_t<input::touch_port_t> touch_port =
      mail->event<input::touch_port_t>(mail::touch_port);
  safe::mail_raw_t::event_t<input::touch_port_t> coach_view =
      mail->event<input::touch_port_t>(mail::coach_view);
};

// The encode's side: its mailbox with the encoder's "idr" and the capture's "touch_port".
struct encode_side_t {
  // How many key-frame requests reached the encoder since the last look.
  int idr_requests() {
    int count = 0;
    while (idr->peek()) {
      idr->pop(0ms);
      ++count;
    }
    return count;
  }
  // One packet through the members and out to their queues.
  void feed(video::packet_t p, webrtc_encodes::steady_time_t now) {
    auto deliveries = members.route(*p, now);
    webrtc_encodes::deliver(deliveries, std::move(p));
  }

  std::shared_ptr<safe::mail_raw_t> mail = std::make_shared<safe::mail_raw_t>();
  safe::mail_raw_t::event_t<bool> idr = mail->event<bool>(mail::idr);
  safe::mail_raw_t::event_t<input::touch_port_t> touch_port =
      mail->event<input::touch_port_t>(mail::touch_port);
  members_t members{idr, touch_port};
};

const webrtc_encodes::steady_time_t t0{std::chrono::hours{1}};

TEST(copy_packet, CopiesBytesAndFieldsAndRewritesOnlyKeyFrames) {
  struct case_t {
    const char* what;
    std::string data;
    bool idr;
    std::vector<std::pair<std::string, std::string>> rewrites;
    std::string expected;
  };
  const case_t cases[] = {
      {"no rewrites", "SPSxPPSxSLICE", true, {}, "SPSxPPSxSLICE"},
      {"first occurrence only", "ABxABx", true, {{"AB", "cde"}}, "cdexABx"},
      {"pairs in order", "SPS1PPS1", true, {{"SPS1", "SPS2"}, {"PPS1", "PPS22"}}, "SPS2PPS22"},
      {"old bytes absent", "SPS1", true, {{"VPS", "x"}}, "SPS1"},
      {"old bytes longer than the data", "AB", true, {{"ABC", "x"}}, "AB"},
      {"empty old prefixes", "SLICE", true, {{"", "AUD"}}, "AUDSLICE"},
      {"empty old on empty data", "", true, {{"", "AUD"}}, ""},
      {"not a key frame", "SPS1", false, {{"SPS1", "SPS2"}}, "SPS1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto strings = std::make_shared<std::vector<std::pair<std::string, std::string>>>(c.rewrites);
    auto list = std::make_shared<video::packet_raw_t::replace_list_t>();
    for (const auto& [from, to] : *strings) {
      list->push_back({from, to});
    }
    auto original = packet(41, c.idr, 1, 3, c.data);
    original->rewrites = list;
    original->capture_time = t0;
    original->submit_time = t0 + 1ms;
    original->fanout_tag = 7;
    original->after_invalidation = true;
    int session = 0;
    original->owner_session = &session;

    auto copy = webrtc_encodes::copy_packet(*original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(text_of(*copy), c.expected);
    EXPECT_EQ(text_of(*original), c.data) << "the original changed";
    EXPECT_EQ(copy->frame_index(), 41);
    EXPECT_EQ(copy->is_idr(), c.idr);
    EXPECT_EQ(copy->capture_time, t0);
    EXPECT_EQ(copy->layer_id, 1);
    EXPECT_EQ(copy->layer_count, 3);
    // The rest is the copy's own.
    EXPECT_EQ(copy->rewrites, nullptr);
    EXPECT_FALSE(copy->submit_time);
    EXPECT_FALSE(copy->fanout_tag);
    EXPECT_FALSE(copy->after_invalidation);
    EXPECT_EQ(copy->owner_session, nullptr);
  }
}

TEST(encode_members, LastMemberGetsTheEncodersPacketAndTheOthersCopies) {
  encode_side_t encode;
  // Nobody: the packet is dropped, nothing is counted against a member.
  encode.feed(packet(1, true), t0);

  viewer_t a{"a"}, b{"b"}, c{"c"};
  encode.members.add(a.member(), t0);
  auto only = packet(2);
  auto* only_raw = only.get();
  encode.feed(std::move(only), t0 + 10ms);
  auto got = a.take();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].get(), only_raw) << "a single member gets the encoder's packet itself";

  encode.members.add(b.member(), t0 + 20ms);
  encode.members.add(c.member(), t0 + 30ms);
  auto shared = packet(3);
  auto* shared_raw = shared.get();
  encode.feed(std::move(shared), t0 + 40ms);
  auto for_a = a.take();
  auto for_b = b.take();
  auto for_c = c.take();
  ASSERT_EQ(for_a.size(), 1U);
  ASSERT_EQ(for_b.size(), 1U);
  ASSERT_EQ(for_c.size(), 1U);
  EXPECT_NE(for_a[0].get(), shared_raw);
  EXPECT_NE(for_b[0].get(), shared_raw);
  EXPECT_EQ(for_c[0].get(), shared_raw) << "the last member in order gets the original";
  for (auto* p : {&for_a[0], &for_b[0], &for_c[0]}) {
    EXPECT_EQ(text_of(**p), "frame");
    EXPECT_EQ((*p)->frame_index(), 3);
  }
  // Each packet carries its member's previous index.
  EXPECT_EQ(for_a[0]->fanout_tag, 2);
  EXPECT_EQ(for_b[0]->fanout_tag, -1);
  EXPECT_EQ(for_c[0]->fanout_tag, -1);

  EXPECT_EQ(encode.members.remove("nobody"), 3U);
  EXPECT_EQ(encode.members.remove("b"), 2U);
  EXPECT_EQ(encode.members.size(), 2U);
  encode.feed(packet(4), t0 + 50ms);
  EXPECT_EQ(a.take().size(), 1U);
  EXPECT_EQ(b.take().size(), 0U);
  EXPECT_EQ(c.take().size(), 1U);
}

TEST(encode_members, RemoveTakesEveryEntryOfAnIdAndKeepsTheOrder) {
  encode_side_t encode;
  viewer_t a{"a"}, b{"b"}, c{"c"};
  encode.members.add(a.member(), t0);
  encode.members.add(b.member(), t0);
  encode.members.add(a.member(), t0);
  encode.members.add(c.member(), t0);
  EXPECT_EQ(encode.members.remove("a"), 2U);
  auto p = packet(5);
  auto* raw = p.get();
  encode.feed(std::move(p), t0 + 1s);
  auto for_b = b.take();
  auto for_c = c.take();
  ASSERT_EQ(for_b.size(), 1U);
  ASSERT_EQ(for_c.size(), 1U);
  EXPECT_EQ(for_c[0].get(), raw) << "c stays last";
  EXPECT_TRUE(a.take().empty());
}

// Layers 0..2 in the usual pattern (0 2 1 2 0 2 1 2 ...), members wanting layer 0, layer 1
// and every layer.
TEST(encode_members, RoutesALayeredRunByEachMembersLayer) {
  encode_side_t encode;
  viewer_t base{"base", 0}, middle{"middle", 1}, all{"all", 3};
  // Members start at layer 0 and climb at the first base-layer frame.
  for (auto* v : {&base, &middle, &all}) {
    encode.members.add(v->member(), t0);
  }
  const int pattern[] = {0, 2, 1, 2};
  for (int i = 0; i < 16; ++i) {
    encode.feed(packet(100 + i, i == 0, pattern[i % 4], 3), t0 + i * 16ms);
  }
  struct expect_t {
    viewer_t* viewer;
    std::vector<std::int64_t> indices;
  };
  const expect_t expected[] = {
      {&base, {100, 104, 108, 112}},
      {&middle, {100, 102, 104, 106, 108, 110, 112, 114}},
      {&all, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.viewer->id);
    auto got = e.viewer->take();
    std::vector<std::int64_t> indices;
    std::int64_t previous = -1;
    for (const auto& p : got) {
      indices.push_back(p->frame_index());
      // Each carries the index of the member's own previous packet, so the viewer sees no gap.
      EXPECT_EQ(p->fanout_tag, previous) << p->frame_index();
      EXPECT_FALSE(webrtc_encodes::frame_gap(
          previous < 0 ? std::nullopt : std::optional<std::int64_t>{previous}, *p));
      previous = p->frame_index();
    }
    EXPECT_EQ(indices, e.indices);
  }
  const auto stats = encode.members.layer_stats();
  EXPECT_EQ(stats.layer_count, 3);
  EXPECT_EQ(stats.samples, 15) << "key frames are not counted";
}

TEST(encode_members, LayerClimbWaitsForABaseFrameAndUnlayeredPacketsReachEveryone) {
  encode_side_t encode;
  viewer_t slow{"slow", 0};
  encode.members.add(slow.member(), t0);
  encode.feed(packet(1, true, 0, 3), t0);
  encode.feed(packet(2, false, 2, 3), t0 + 1ms);
  // Wants everything from here, but gets it only from the next layer-0 frame on.
  slow.layer->store(3);
  encode.feed(packet(3, false, 1, 3), t0 + 2ms);
  encode.feed(packet(4, false, 2, 3), t0 + 3ms);
  encode.feed(packet(5, false, 0, 3), t0 + 4ms);
  encode.feed(packet(6, false, 2, 3), t0 + 5ms);
  // A count below 2 means no layers: every member gets it, whatever it wants.
  slow.layer->store(0);
  encode.feed(packet(7, false, 2, 1), t0 + 6ms);
  encode.feed(packet(8, false, 1, 0), t0 + 7ms);
  std::vector<std::int64_t> indices;
  for (const auto& p : slow.take()) {
    indices.push_back(p->frame_index());
  }
  EXPECT_EQ(indices, (std::vector<std::int64_t>{1, 5, 6, 7, 8}));
}

TEST(encode_members, PausedMemberGetsNothingAndThenAGap) {
  encode_side_t encode;
  viewer_t watching{"watching"}, pausing{"pausing"};
  encode.members.add(watching.member(), t0);
  encode.members.add(pausing.member(), t0);
  encode.feed(packet(1, true), t0);
  encode.feed(packet(2), t0 + 16ms);
  pausing.controls->paused = 1;
  encode.feed(packet(3), t0 + 32ms);
  encode.feed(packet(4), t0 + 48ms);
  EXPECT_EQ(pausing.take().size(), 2U) << "before the pause";
  EXPECT_TRUE(pausing.take().empty());
  pausing.controls->paused = 0;
  encode.feed(packet(5), t0 + 64ms);
  auto after = pausing.take();
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0]->frame_index(), 5);
  EXPECT_EQ(after[0]->fanout_tag, -1);
  // Its viewer sees the gap against the last frame it had and asks for a key frame.
  EXPECT_TRUE(webrtc_encodes::frame_gap(std::int64_t{2}, *after[0]));
  EXPECT_EQ(watching.take().size(), 5U);

  // A member without controls counts as not paused.
  viewer_t bare{"bare"};
  auto m = bare.member();
  m.controls.reset();
  encode.members.add(std::move(m), t0 + 70ms);
  encode.feed(packet(6), t0 + 80ms);
  EXPECT_EQ(bare.take().size(), 1U);
}

TEST(encode_members, CaptureGeometryReachesMembersOldAndNew) {
  encode_side_t encode;
  viewer_t early{"early"};
  encode.members.add(early.member(), t0);
  EXPECT_FALSE(early.touch_port->peek()) << "nothing known yet";

  input::touch_port_t port;
  port.client_width = 1280;
  port.client_height = 720;
  port.origin_x = 40;
  encode.touch_port->raise(port);
  encode.feed(packet(1, true), t0);
  for (auto* event : {&early.touch_port, &early.coach_view}) {
    auto got = (*event)->pop(0ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->client_width, 1280);
    EXPECT_EQ(got->origin_x, 40);
  }
  EXPECT_FALSE(encode.touch_port->peek()) << "taken by the fan-out";

  // A newcomer gets it at once, without waiting for the capture to raise it again.
  viewer_t late{"late"};
  encode.members.add(late.member(), t0 + 1s);
  for (auto* event : {&late.touch_port, &late.coach_view}) {
    auto got = (*event)->pop(0ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->client_height, 720);
  }
}

// Each step: what happens at a time after t0, and how many requests reach the encoder.
struct hold_step_t {
  const char* what;
  std::chrono::milliseconds at;
  enum { join, ask, key_frame, frame, idle } action;
  int encoder_requests;
};

void run_hold(const std::vector<hold_step_t>& steps) {
  encode_side_t encode;
  std::vector<std::unique_ptr<viewer_t>> viewers;
  std::int64_t index = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto now = t0 + step.at;
    switch (step.action) {
    case hold_step_t::join:
      viewers.push_back(std::make_unique<viewer_t>("v" + std::to_string(viewers.size())));
      encode.members.add(viewers.back()->member(), now);
      break;
    case hold_step_t::ask:
      viewers.back()->asks_keyframe->raise(true);
      encode.feed(packet(index++), now);
      break;
    case hold_step_t::key_frame:
      encode.feed(packet(index++, true), now);
      break;
    case hold_step_t::frame:
      encode.feed(packet(index++), now);
      break;
    case hold_step_t::idle:
      encode.members.idle(now);
      break;
    }
    EXPECT_EQ(encode.idr_requests(), step.encoder_requests) << "at " << step.at.count() << " ms";
  }
}

TEST(encode_members, OneMembersKeyFrameRequestsPassAtOnce) {
  run_hold({
      {"first member", 0ms, hold_step_t::join, 1},
      {"its key frame", 20ms, hold_step_t::key_frame, 0},
      {"asks 100 ms later", 120ms, hold_step_t::ask, 1},
      {"key frame", 140ms, hold_step_t::key_frame, 0},
      {"asks again at once", 150ms, hold_step_t::ask, 1},
  });
}

TEST(encode_members, TwoMembersRequestsWaitFor450msAfterTheLastKeyFrame) {
  run_hold({
      {"first member", 0ms, hold_step_t::join, 1},
      {"its key frame", 20ms, hold_step_t::key_frame, 0},
      // The second member's own request comes long after the last key frame: at once.
      {"second member", 1000ms, hold_step_t::join, 1},
      {"key frame", 1020ms, hold_step_t::key_frame, 0},
      {"asks 100 ms after it", 1120ms, hold_step_t::ask, 0},
      {"a frame, still held", 1300ms, hold_step_t::frame, 0},
      {"a time-out, still held", 1469ms, hold_step_t::idle, 0},
      {"the next frame 450 ms after", 1470ms, hold_step_t::frame, 1},
      {"no second pass", 1480ms, hold_step_t::frame, 0},
  });
}

TEST(encode_members, HeldRequestsAreMergedAndPassOnATimeOut) {
  run_hold({
      {"first member", 0ms, hold_step_t::join, 1},
      {"second member joins with it", 10ms, hold_step_t::join, 0},
      {"third member", 20ms, hold_step_t::join, 0},
      {"third asks as well", 30ms, hold_step_t::ask, 0},
      {"still held at 449 ms", 449ms, hold_step_t::idle, 0},
      // The three requests after the one at 0 ms went out as one.
      {"time-out at 450 ms", 450ms, hold_step_t::idle, 1},
      {"nothing left", 2000ms, hold_step_t::idle, 0},
  });
}

} // namespace

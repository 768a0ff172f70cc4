// What the coach and the rewind recorder are handed for a browser viewer, against the page's
// end of the data channels (a bare webrtcbin on loopback that also offers "tfrw", answered by
// our own peer connection as a viewer's is) and a stand-in coach that keeps the callbacks its
// member joined with; for a viewer on a WebSocket session, against a loopback browser.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "budget/frame_timing.h"
#include "coach/coach.h"
#include "coach/coach_wire.h"
#include "core/thread_safe.h"
#include "guest/guest_session.h"
#include "input/input.h"
#include "input/input_context.h"
#include "host_end.h"
#include "page_peer.h"
#include "rewind/rewind_track.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/tests/ws_loopback.h"
#include "viewer_media/viewer_callbacks.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_record/viewer_record.h"
#include "net/webrtc_transport_media.h"

namespace viewer_callbacks_test {
namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;
using viewer_test::page_peer_t;

constexpr auto reliable = "input-reliable";
constexpr auto fast = "input-fast";
constexpr auto rewind = "tfrw";
const bytes_t marker{0xEE, 0x02};

// A coach that takes every member and keeps what the last one joined with.
struct joined_t {
  std::mutex mutex;
  std::optional<coach::identity_t> identity;
  coach::view_event_t view;
  coach::send_fn_t send;
  coach::backlog_fn_t backlog;
};

joined_t& joined() {
  static joined_t record;
  return record;
}

const coach::service_t& keeping_coach() {
  static const coach::service_t service = [] {
    coach::service_t s;
    s.member_join = [](const coach::identity_t& identity, coach::view_event_t view,
                       coach::send_fn_t send,
                       coach::backlog_fn_t backlog) -> std::optional<coach::member_ticket_t> {
      std::lock_guard lg{joined().mutex};
      joined().identity = identity;
      joined().view = std::move(view);
      joined().send = std::move(send);
      joined().backlog = std::move(backlog);
      return coach::member_ticket_t{1, 1, nullptr};
    };
    s.member_end = [](const coach::member_ticket_t&) {
      std::lock_guard lg{joined().mutex};
      joined().send = nullptr;
      joined().backlog = nullptr;
    };
    return s;
  }();
  return service;
}

class viewer_callbacks : public testing::Test {
protected:
  void SetUp() override {
    viewer_rtc::warm_up();
    page_ = std::make_unique<page_peer_t>(false, true);
    const auto offer = page_->offer(10s);
    ASSERT_TRUE(offer);

    viewer_rtc::settings_t settings;
    settings.bind_address = "127.0.0.1";
    auto made = viewer_rtc::peer_connection_t::create(*offer, settings, host_.callbacks());
    ASSERT_TRUE(made.pc) << made.error;
    pc_ = std::move(made.pc);
    ASSERT_NO_FATAL_FAILURE(host_.open(*page_, *pc_, 3));
    viewer_ = std::make_shared<webrtc_viewer::viewer_t>();
    viewer_->guest.address = "127.0.0.1";
    viewer_->guest.guest_id = "0123456789abcdef0123456789abcdef";
    viewer_->media.pc = pc_;
    coach::set_service(&keeping_coach());
  }

  void TearDown() override {
    if (viewer_) {
      viewer_->guest.coach_member.end();
      if (viewer_->input.input) {
        input::reset(viewer_->input.input);
      }
    }
    coach::set_service(nullptr);
    if (pc_) {
      pc_->close();
    }
  }

  std::shared_ptr<viewer_rtc::data_channel_t> host_channel(const std::string& label) {
    return host_.channel(label);
  }
  void give_channels(const std::vector<std::string>& labels) { host_.give(*viewer_, labels); }

  // The coach's send callback as begin_coach handed it over.
  coach::send_fn_t join_coach() {
    webrtc_viewer::viewer_t& viewer = *viewer_;
    guest_session::guest_t guest;
    guest.id = viewer.guest.guest_id;
    guest.name = "Wren";
    EXPECT_TRUE(webrtc_viewer::begin_coach(viewer, guest));
    std::lock_guard lg{joined().mutex};
    EXPECT_TRUE(joined().identity);
    if (joined().identity) {
      EXPECT_EQ(joined().identity->key, coach::browser_key(viewer.guest.guest_id));
      EXPECT_EQ(joined().identity->name, "Wren");
    }
    // The capture tells the coach what the viewer's picture shows through this event.
    EXPECT_EQ(joined().view, viewer.media.mail->event<input::touch_port_t>(mail::coach_view));
    joined().view.reset();
    return joined().send;
  }

  // Everything on a channel up to the marker sent on it last, without the marker. The page's
  // channels are ordered, so whatever the calls sent is in front of it once it has arrived.
  std::vector<bytes_t> until_marker(const char* label, std::size_t before) {
    const auto channel = host_channel(label);
    EXPECT_TRUE(channel);
    if (!channel) {
      return {};
    }
    channel->send(marker);
    return page_->before_marker(label, before, marker);
  }

  std::unique_ptr<page_peer_t> page_;
  viewer_test::host_end_t host_; // before the connection whose callbacks reach it
  std::shared_ptr<viewer_rtc::peer_connection_t> pc_;
  std::shared_ptr<webrtc_viewer::viewer_t> viewer_;
};

TEST_F(viewer_callbacks, coach_messages_reach_the_page_with_their_code_on_the_channel_asked) {
  give_channels({fast, reliable});
  const auto send = join_coach();
  ASSERT_TRUE(send);
  struct case_t {
    std::uint16_t type;
    bool reliable;
    std::uint8_t code; // 0: never forwarded
  };
  const case_t cases[] = {
      {coach::message_type::roster, false, 0x90},
      {coach::message_type::roster, true, 0x90},
      {coach::message_type::pointers, false, 0x91},
      {coach::message_type::ink_relay, false, 0x92},
      {coach::message_type::clear, true, 0x93},
      // Only towards the host: a player's pointer and ink, a mode, a request.
      {coach::message_type::pointer, false, 0},
      {coach::message_type::ink, true, 0},
      {coach::message_type::mode, false, 0},
      {coach::message_type::request, true, 0},
  };
  std::vector<bytes_t> want_fast;
  std::vector<bytes_t> want_reliable;
  std::uint8_t fill = 1;
  for (const auto& c : cases) {
    const bytes_t payload{fill, std::uint8_t(fill + 1)};
    send(c.type, c.reliable, payload);
    if (c.code != 0) {
      (c.reliable ? want_reliable : want_fast).push_back({c.code, fill, std::uint8_t(fill + 1)});
    }
    fill += 2;
  }
  EXPECT_EQ(until_marker(fast, want_fast.size()), want_fast);
  EXPECT_EQ(until_marker(reliable, want_reliable.size()), want_reliable);
}

TEST_F(viewer_callbacks, without_a_fast_channel_unreliable_coach_messages_go_reliably) {
  give_channels({reliable});
  const auto send = join_coach();
  ASSERT_TRUE(send);
  send(coach::message_type::pointers, false, {0x11});
  send(coach::message_type::roster, true, {0x22});
  EXPECT_EQ(until_marker(reliable, 2), (std::vector<bytes_t>{{0x91, 0x11}, {0x90, 0x22}}));

  std::lock_guard lg{joined().mutex};
  ASSERT_TRUE(joined().backlog);
  // Nothing waits on an idle channel, and a viewer without one has nothing waiting either.
  EXPECT_EQ(joined().backlog(), 0u);
  give_channels({fast});
  EXPECT_EQ(joined().backlog(), 0u);
}

TEST_F(viewer_callbacks, rewinding_pauses_the_video_and_takes_the_input_rights_until_live) {
  constexpr std::uint32_t granted =
      input::permission::gamepad | input::permission::keyboard | input::permission::mouse;
  {
    std::lock_guard lg{viewer_->input.lock};
    viewer_->input.input = input::alloc(viewer_->media.mail, "guest:rewinding", granted, "");
  }
  viewer_->input.granted_mask.store(granted);
  const auto sink = webrtc_viewer::rewind_sink(viewer_);
  ASSERT_TRUE(sink.mode_changed);

  sink.mode_changed(rewind_track::mode_e::playing);
  EXPECT_TRUE(viewer_->input.rewinding.load());
  EXPECT_EQ(viewer_->media.controls->paused.load(), 1);
  EXPECT_EQ(viewer_->input.input->permissions.load(), 0u);

  // A pause within the rewind changes nothing; the rights granted meanwhile come back with live.
  sink.mode_changed(rewind_track::mode_e::paused);
  EXPECT_EQ(viewer_->input.input->permissions.load(), 0u);
  viewer_->input.granted_mask.store(input::permission::gamepad);
  sink.mode_changed(rewind_track::mode_e::live);
  EXPECT_FALSE(viewer_->input.rewinding.load());
  EXPECT_EQ(viewer_->media.controls->paused.load(), 0);
  EXPECT_EQ(viewer_->input.input->permissions.load(), input::permission::gamepad);

  // A hidden page's video stays paused after the rewind.
  viewer_->input.hidden.store(true);
  viewer_->media.controls->paused.store(1);
  sink.mode_changed(rewind_track::mode_e::paused);
  sink.mode_changed(rewind_track::mode_e::live);
  EXPECT_EQ(viewer_->media.controls->paused.load(), 1);
  EXPECT_EQ(viewer_->input.input->permissions.load(), input::permission::gamepad);

  // Live again while live leaves what the visibility handler set.
  viewer_->input.hidden.store(false);
  viewer_->media.controls->paused.store(0);
  sink.mode_changed(rewind_track::mode_e::live);
  EXPECT_EQ(viewer_->media.controls->paused.load(), 0);
}

TEST_F(viewer_callbacks, rewind_data_goes_on_tfrw_and_messages_as_host_messages) {
  give_channels({fast, reliable});
  const auto sink = webrtc_viewer::rewind_sink(viewer_);
  const bytes_t piece{0x19, 0x01, 0x02, 0x03};
  EXPECT_FALSE(sink.media(piece)) << "no rewind channel";

  {
    std::lock_guard lg{viewer_->input.lock};
    viewer_->input.rewind_channel = host_channel(rewind);
  }
  EXPECT_TRUE(sink.media(piece));
  EXPECT_EQ(until_marker(rewind, 1), std::vector<bytes_t>{piece});

  sink.message({0x19, 0x05});
  EXPECT_EQ(until_marker(reliable, 1), (std::vector<bytes_t>{{0x19, 0x05}}));

  host_channel(rewind)->close();
  EXPECT_FALSE(sink.media(piece)) << "a closed rewind channel";
}

TEST_F(viewer_callbacks,
       the_rewind_sink_reads_the_rate_and_clock_and_goes_quiet_once_the_viewer_has) {
  viewer_->media.media_epoch = std::chrono::steady_clock::now();
  viewer_->media.bitrate_kbps->store(4321);
  const auto sink = webrtc_viewer::rewind_sink(viewer_);
  EXPECT_EQ(sink.bitrate_kbps(), 4321);
  // This viewer's connection carries no video track.
  EXPECT_EQ(sink.live_clock(), (std::pair<std::uint64_t, std::uint32_t>{
                                   frame_timing::host_us(viewer_->media.media_epoch), 0u}));

  give_channels({fast, reliable});
  {
    std::lock_guard lg{viewer_->input.lock};
    viewer_->input.rewind_channel = host_channel(rewind);
  }
  viewer_.reset();
  EXPECT_FALSE(sink.media(bytes_t{0x19, 0x01}));
  EXPECT_EQ(sink.bitrate_kbps(), 0);
  EXPECT_EQ(sink.live_clock(), (std::pair<std::uint64_t, std::uint32_t>{0, 0}));
  sink.message({0x19, 0x06});
  sink.mode_changed(rewind_track::mode_e::playing);
  // Nothing went to the page after the viewer went.
  EXPECT_TRUE(until_marker(rewind, 0).empty());
  EXPECT_TRUE(until_marker(reliable, 0).empty());
}

// A session has one lane: host messages, every coach message and rewind messages go as host
// control messages, rewind data as bulk, each in the order sent and all taken.
TEST(viewer_session_callbacks, everything_for_the_page_goes_on_the_session_as_media_messages) {
  namespace wt = webrtc_transport;
  viewer_test::ws_loopback_t browser;
  ASSERT_TRUE(browser.start());
  auto viewer = std::make_shared<webrtc_viewer::viewer_t>();
  viewer->guest.address = "198.51.100.80";
  viewer->supervision.ws = browser.session();
  viewer->guest.self = viewer;

  const bytes_t host{0x40, 0x01, 0x02};
  EXPECT_TRUE(webrtc_viewer::send_host_message(*viewer, host));
  const bytes_t pointers{0x07, 0x08};
  webrtc_viewer::coach_send(*viewer, coach::message_type::pointers, false, pointers);
  webrtc_viewer::coach_send(*viewer, coach::message_type::clear, true, {});
  webrtc_viewer::coach_send(*viewer, 22113, false, pointers); // towards the host only
  const auto sink = webrtc_viewer::rewind_sink(viewer);
  const bytes_t piece{0x19, 0x01, 0x02, 0x03};
  EXPECT_TRUE(sink.media(piece));
  sink.message({0x19, 0x05});

  const auto as_text = [](const bytes_t& b) { return std::string{b.begin(), b.end()}; };
  const struct {
    wt::message_e type;
    std::string payload;
  } expected[] = {
      {wt::message_e::host_message, as_text(host)},
      {wt::message_e::host_message, "\x91" + as_text(pointers)},
      {wt::message_e::host_message, "\x93"},
      {wt::message_e::rewind_message, as_text(piece)},
      {wt::message_e::host_message, as_text({0x19, 0x05})},
  };
  const auto got = browser.media(std::size(expected));
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, static_cast<std::uint8_t>(expected[i].type));
    EXPECT_EQ(got[i].payload, expected[i].payload);
    EXPECT_FALSE(got[i].key);
    EXPECT_EQ(got[i].time_us, 0U);
  }
}

} // namespace
} // namespace viewer_callbacks_test

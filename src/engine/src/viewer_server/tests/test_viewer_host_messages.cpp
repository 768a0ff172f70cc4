// What the host sends a viewer besides its picture. Host messages, control states and gamepad
// feedback reach the page's end of the data channels (a bare webrtcbin on loopback, answered by
// our own peer connection as a viewer's is); the audio clock as a table; the viewer's own audio
// capture from a private sound server playing a tone.
#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/macos/audio_control.h"
#include "budget/frame_timing.h"
#include "coach/cursor_channel.h"
#include "coach/cursor_wire.h"
#include "coach_service/cursor_hub.h"
#include "core/thread_safe.h"
#include "guest/tallowfen_caps.h"
#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_feedback.h"
#include "input/input.h"
#include "input/input_confinement.h"
#include "input/input_context.h"
#include "host_end.h"
#include "page_peer.h"
#include "platform/input_interface.h"
#include "pulse_session.h"
#include "testing/media_leak_suppressions.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/tests/viewer_cursor_support.h"
#include "viewer_media/viewer_audio_clock.h"
#include "viewer_media/viewer_cursor.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_input/viewer_input.h"
#include "viewer_record/viewer_record.h"

namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;
using viewer_test::page_peer_t;

constexpr auto reliable = "input-reliable";
constexpr auto fast = "input-fast";
// Sent by the test after the calls it checks: the reliable channel is ordered, so whatever the
// calls sent is in front of it once it has arrived.
const bytes_t marker{0xEE, 0x01};

// Fields of a control-state message.
std::uint8_t reason_of(const bytes_t& message) {
  return message.at(3);
}
std::uint8_t flags_of(const bytes_t& message) {
  return message.at(2);
}
std::uint32_t token_of(const bytes_t& message) {
  return std::uint32_t(message.at(4)) | std::uint32_t(message.at(5)) << 8 |
         std::uint32_t(message.at(6)) << 16 | std::uint32_t(message.at(7)) << 24;
}

class host_messages : public testing::Test {
protected:
  virtual bool with_audio() const { return false; }

  void SetUp() override {
    viewer_rtc::warm_up();
    page_ = std::make_unique<page_peer_t>(with_audio());
    const auto offer = page_->offer(10s);
    ASSERT_TRUE(offer);

    viewer_rtc::settings_t settings;
    settings.bind_address = "127.0.0.1";
    auto made = viewer_rtc::peer_connection_t::create(*offer, settings, host_.callbacks());
    ASSERT_TRUE(made.pc) << made.error;
    pc_ = std::move(made.pc);
    for (const auto& section : made.sections) {
      if (section.kind == "audio") {
        ASSERT_TRUE(pc_->add_audio({section.mid, 111, false}));
      }
    }
    ASSERT_NO_FATAL_FAILURE(host_.open(*page_, *pc_, 2));
    viewer_ = std::make_shared<webrtc_viewer::viewer_t>();
    viewer_->guest.address = "127.0.0.1";
    viewer_->media.pc = pc_;
  }

  void TearDown() override {
    webrtc_viewer::app_gate_open() = true;
    input::set_guest_confinement({});
    if (viewer_ && viewer_->input.input) {
      input::reset(viewer_->input.input);
    }
    if (pc_) {
      pc_->close();
    }
  }

  std::shared_ptr<viewer_rtc::data_channel_t> host_channel(const std::string& label) {
    return host_.channel(label);
  }
  void give_channels(const std::vector<std::string>& labels) { host_.give(*viewer_, labels); }

  // A guest's input context of its own for this test.
  void give_input(std::uint32_t permissions) {
    const auto key =
        "guest:" + std::string{testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::lock_guard lg{viewer_->input.lock};
    viewer_->input.input = input::alloc(viewer_->media.mail, key, permissions, "");
  }

  // Everything on the reliable channel up to the marker, without it.
  std::vector<bytes_t> reliable_until_marker(std::size_t before) {
    EXPECT_TRUE(webrtc_viewer::send_host_message(*viewer_, marker));
    return page_->before_marker(reliable, before, marker);
  }

  std::unique_ptr<page_peer_t> page_;
  viewer_test::host_end_t host_; // before the connection whose callbacks reach it
  std::shared_ptr<viewer_rtc::peer_connection_t> pc_;
  std::shared_ptr<webrtc_viewer::viewer_t> viewer_;
};

TEST_F(host_messages, a_host_message_goes_only_on_the_open_reliable_channel) {
  struct case_t {
    std::vector<std::string> channels;
    std::size_t size;
    bool handed_over;
  };
  const case_t cases[] = {
      {{}, 8, false},
      {{fast}, 8, false},
      {{fast, reliable}, 8, true},
      {{reliable}, viewer_rtc::data_channel_t::max_message_size + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels.size() << " channels, " << c.size << " bytes");
    give_channels(c.channels);
    const bytes_t message(c.size, std::uint8_t(c.channels.size()));
    EXPECT_EQ(webrtc_viewer::send_host_message(*viewer_, message), c.handed_over);
  }
  const auto got = reliable_until_marker(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], bytes_t(8, 2));
}

TEST_F(host_messages, control_state_goes_when_it_changed_or_when_forced) {
  give_channels({fast, reliable});
  webrtc_viewer::send_control_state(*viewer_, true); // no input context: never a state
  give_input(input::permission::gamepad);
  viewer_->input.sync_token = 0x0A0B0C0D;

  webrtc_viewer::send_control_state(*viewer_, false); // the first state differs from none
  webrtc_viewer::send_control_state(*viewer_, false);
  webrtc_viewer::send_control_state(*viewer_, false);
  webrtc_viewer::send_control_state(*viewer_, true);

  const auto got = reliable_until_marker(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0].size(), guest_input::CONTROL_STATE_SIZE);
  EXPECT_EQ(token_of(got[0]), 0x0A0B0C0Du);
  EXPECT_EQ(reason_of(got[0]), input::control_reason::no_rights);
  std::lock_guard lg{viewer_->input.control_state_mutex};
  EXPECT_EQ(viewer_->input.last_control_state, got[0]);
}

TEST_F(host_messages, a_refused_control_state_is_sent_again_by_the_next_check) {
  give_input(input::permission::gamepad);
  webrtc_viewer::send_control_state(*viewer_, false); // no channel yet: not counted as sent
  give_channels({reliable});
  webrtc_viewer::send_control_state(*viewer_, false);
  const auto got = reliable_until_marker(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(reason_of(got[0]), input::control_reason::no_rights);
}

TEST_F(host_messages, with_the_app_gate_closed_only_an_unknown_source_keeps_its_reason) {
  struct case_t {
    std::uint32_t permissions;
    bool gate_open;
    bool source_unknown;
    std::uint8_t reason;
  };
  using namespace input::control_reason;
  const case_t cases[] = {
      {input::permission::gamepad, true, false, no_rights},
      {input::permission::gamepad, false, false, paused},
      {input::permission::mouse, true, false, not_confined},
      {input::permission::mouse, false, false, paused},
      {input::permission::mouse, true, true, source_unknown},
      {input::permission::mouse, false, true, source_unknown},
  };
  give_channels({reliable});
  give_input(0);
  for (const auto& c : cases) {
    input::set_permissions(viewer_->input.input, c.permissions);
    webrtc_viewer::app_gate_open() = c.gate_open;
    input::guest_confinement_t confinement;
    confinement.active = c.source_unknown; // a shared region whose bounds nobody knows
    input::set_guest_confinement(confinement);
    webrtc_viewer::send_control_state(*viewer_, true);
  }
  const auto got = reliable_until_marker(std::size(cases));
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reason_of(got[i]), cases[i].reason);
    EXPECT_EQ((flags_of(got[i]) & guest_input::CONTROL_BOUNDS_KNOWN) != 0,
              !cases[i].source_unknown);
  }
}

TEST_F(host_messages, a_rumble_waits_for_the_reliable_channel_and_goes_once_it_opens) {
  auto queue = viewer_->media.mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  std::jthread feedback([viewer = viewer_] { webrtc_viewer::feedback_send_loop(viewer); });

  platf::gamepad_feedback_msg_t rumble;
  rumble.type = platf::gamepad_feedback_e::rumble;
  rumble.controllerNumber = 1;
  rumble.data.rumble = {0x1234, 0xABCD};
  ASSERT_TRUE(queue->raise(rumble));
  for (int i = 0; i < 2000 && queue->peek(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(queue->peek());
  // Passes of the loop that find no channel: the rumble must outlive them.
  std::this_thread::sleep_for(300ms);

  give_channels({fast, reliable});
  const auto got = page_->wait_messages(reliable, 1, 20s);
  queue->stop();
  feedback.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], guest_input::encode_feedback(rumble));
}

TEST_F(host_messages, the_feedback_thread_keeps_a_synced_page_told_of_control_changes) {
  give_channels({reliable});
  give_input(input::permission::gamepad);
  viewer_->input.sync_token = 7;
  viewer_->input.input_synced = true;
  auto queue = viewer_->media.mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  std::jthread feedback([viewer = viewer_] { webrtc_viewer::feedback_send_loop(viewer); });

  auto got = page_->wait_messages(reliable, 1, 20s);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(token_of(got[0]), 7u);
  webrtc_viewer::app_gate_open() = false;
  got = page_->wait_messages(reliable, 2, 20s);
  queue->stop();
  feedback.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(reason_of(got[0]), input::control_reason::no_rights);
  EXPECT_EQ(reason_of(got[1]), input::control_reason::paused);
}

// --- Answers to the page's own messages --------------------------------------------------------

std::uint64_t le64_at(const bytes_t& m, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v |= std::uint64_t(m.at(at + i)) << (8 * i);
  }
  return v;
}

TEST_F(host_messages, pings_sync_requests_and_clock_pings_are_answered_where_the_page_waits) {
  give_channels({fast, reliable});
  give_input(input::permission::gamepad);
  const auto before = frame_timing::host_us(std::chrono::steady_clock::now());
  viewer_->media.media_epoch = std::chrono::steady_clock::now() - 2s;
  webrtc_viewer::handle_input(viewer_, bytes_t{19, 1, 2, 3, 4});
  webrtc_viewer::handle_input(viewer_, bytes_t{19, 1, 2, 3, 4, 5}); // input, never answered
  webrtc_viewer::handle_input(viewer_, bytes_t{20, 1, 0x44, 0x33, 0x22, 0x11});
  webrtc_viewer::handle_input(viewer_, guest_input::encode_clock_ping(0x0BADF00D));

  const auto got = reliable_until_marker(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (bytes_t{0x89, 1, 2, 3, 4}));
  EXPECT_EQ(got[1].size(), guest_input::CONTROL_STATE_SIZE);
  EXPECT_EQ(token_of(got[1]), 0x11223344u);
  EXPECT_TRUE(viewer_->input.input_synced.load());

  // The clock pong takes the channel that may drop: a late one is worth nothing.
  const auto pongs = page_->wait_messages(fast, 1, 20s);
  ASSERT_EQ(pongs.size(), 1u);
  const auto& pong = pongs[0];
  ASSERT_EQ(pong.size(), guest_input::CLOCK_PONG_SIZE);
  EXPECT_EQ(pong[0], guest_input::CLOCK_PONG_MESSAGE);
  const auto id = std::uint32_t(pong[4]) | std::uint32_t(pong[5]) << 8 |
                  std::uint32_t(pong[6]) << 16 | std::uint32_t(pong[7]) << 24;
  EXPECT_EQ(id, 0x0BADF00Du);
  const auto received = le64_at(pong, 8);
  const auto sent = le64_at(pong, 16);
  EXPECT_GE(received, before);
  EXPECT_GE(sent, received);
  EXPECT_EQ(le64_at(pong, 24), frame_timing::host_us(viewer_->media.media_epoch));
}

TEST_F(host_messages, without_an_open_fast_channel_the_clock_pong_goes_as_a_host_message) {
  give_channels({reliable});
  webrtc_viewer::handle_input(viewer_, guest_input::encode_clock_ping(5));
  const auto got = reliable_until_marker(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), guest_input::CLOCK_PONG_SIZE);
  EXPECT_EQ(got[0][0], guest_input::CLOCK_PONG_MESSAGE);
  EXPECT_EQ(le64_at(got[0], 24), 0u); // no media yet
}

// --- The host cursor for a page that draws it --------------------------------------------------

struct cursor_state_t {
  std::uint8_t kind = 0;
  std::uint32_t shape_id = 0;
  float x = 0;
  float y = 0;
};
cursor_state_t cursor_state_of(const bytes_t& message) {
  cursor_state_t state;
  EXPECT_EQ(message.size(), 1 + cursor_channel::state_size);
  if (message.size() < 1 + cursor_channel::state_size) {
    return state;
  }
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(message[at]) | std::uint32_t(message[at + 1]) << 8 |
           std::uint32_t(message[at + 2]) << 16 | std::uint32_t(message[at + 3]) << 24;
  };
  state.kind = message[2];
  state.shape_id = u32(5);
  state.x = std::bit_cast<float>(u32(9));
  state.y = std::bit_cast<float>(u32(13));
  return state;
}
std::uint32_t piece_shape_id(const bytes_t& message) {
  return message.size() < 1 + cursor_channel::piece_head
             ? 0
             : std::uint32_t(message[9]) | std::uint32_t(message[10]) << 8 |
                   std::uint32_t(message[11]) << 16 | std::uint32_t(message[12]) << 24;
}

class host_cursor : public host_messages {
protected:
  void SetUp() override {
    host_messages::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    tallowfen::set_cursor_hub_probe([] { return true; });
    viewer_->input.cursor_hub = hub_.get();
    link_->set_port(viewer_test::plain_port());
    give_channels({fast, reliable});
  }
  void TearDown() override {
    // The samples stop before the hub goes.
    webrtc_viewer::end_cursor(viewer_->input);
    tallowfen::set_cursor_hub_probe({});
    host_messages::TearDown();
  }

  // The reliable channel's messages after those taken before, up to the first that passes the
  // check; they count as taken.
  template <typename check_t> std::vector<bytes_t> reliable_until(check_t check) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::size_t looked = taken_;
    while (std::chrono::steady_clock::now() < until) {
      const auto got = page_->wait_messages(reliable, looked + 1, 1s);
      for (; looked < got.size(); ++looked) {
        if (check(got[looked])) {
          std::vector<bytes_t> fresh(got.begin() + std::ptrdiff_t(taken_),
                                     got.begin() + std::ptrdiff_t(looked + 1));
          taken_ = looked + 1;
          return fresh;
        }
      }
    }
    ADD_FAILURE() << "no such message on the reliable channel";
    return {};
  }

  std::size_t taken_ = 0;
  const std::unique_ptr<cursor_channel::hub_t> hub_ = viewer_test::cursor_hub(true);
  const std::shared_ptr<cursor_channel::link_t> link_ = std::make_shared<cursor_channel::link_t>();
};

bool is_state(const bytes_t& m, std::uint8_t kind) {
  return !m.empty() && m[0] == guest_input::CURSOR_STATE_MESSAGE && cursor_state_of(m).kind == kind;
}

TEST_F(host_cursor,
       a_page_with_the_cursor_bit_gets_shapes_and_states_hidden_while_the_gate_is_closed) {
  webrtc_viewer::set_cursor_link(*viewer_, link_);

  // Without the bit the page hears nothing, though the hub samples for others meanwhile.
  std::atomic<int> samples{0};
  const auto counting = hub_->subscribe([&](const cursor_channel::sample_t&) { ++samples; });
  webrtc_viewer::handle_input(viewer_, viewer_test::capabilities_message(0x200));
  webrtc_viewer::handle_input(viewer_, viewer_test::mode_message(true));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (samples.load() < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GE(samples.load(), 5);
  EXPECT_EQ(reliable_until_marker(0), std::vector<bytes_t>{});
  taken_ = 1;

  webrtc_viewer::handle_input(viewer_, viewer_test::capabilities_message(0x280));
  webrtc_viewer::handle_input(viewer_, viewer_test::mode_message(true));
  constexpr std::uint8_t drawn_inside = cursor_channel::kind::drawn | cursor_channel::kind::inside;
  auto got = reliable_until([](const bytes_t& m) { return is_state(m, drawn_inside); });
  ASSERT_GE(got.size(), 2u);
  // The shape comes in pieces before the first state that shows it.
  const auto drawing = cursor_state_of(got.back());
  EXPECT_NE(drawing.shape_id, 0u);
  // The pointer at (100, 50) on the 1920 x 1080 picture, in fractions of it.
  EXPECT_NEAR(drawing.x, 100.0 / 1920, 1e-6);
  EXPECT_NEAR(drawing.y, 50.0 / 1080, 1e-6);
  std::size_t pieces = 0;
  for (const auto& m : got) {
    ASSERT_TRUE(m[0] == guest_input::CURSOR_SHAPE_MESSAGE ||
                m[0] == guest_input::CURSOR_STATE_MESSAGE);
    if (m[0] == guest_input::CURSOR_SHAPE_MESSAGE) {
      EXPECT_EQ(piece_shape_id(m), drawing.shape_id);
      ++pieces;
    }
  }
  EXPECT_GE(pieces, 1u);

  // The page asks for the shape again and gets its pieces once more.
  webrtc_viewer::handle_input(viewer_, viewer_test::shape_request_message(drawing.shape_id));
  got = reliable_until([](const bytes_t& m) { return m[0] == guest_input::CURSOR_SHAPE_MESSAGE; });
  EXPECT_EQ(piece_shape_id(got.back()), drawing.shape_id);

  webrtc_viewer::app_gate_open() = false;
  got = reliable_until([](const bytes_t& m) { return is_state(m, 0); });
  webrtc_viewer::app_gate_open() = true;
  got = reliable_until([](const bytes_t& m) { return is_state(m, drawn_inside); });
}

// The page's mode and shape requests come on the stack's own thread while the hub's thread
// sends states on the same channel: both ways go on.
TEST_F(host_cursor, page_messages_from_the_channel_meet_the_samples_being_sent) {
  // Weakly, as the viewer's own channel callbacks hold it.
  host_channel(reliable)->on_message(
      [weak = std::weak_ptr{viewer_}](std::span<const std::uint8_t> bytes, bool) {
        if (const auto viewer = weak.lock()) {
          webrtc_viewer::handle_input(viewer, bytes);
        }
      });
  webrtc_viewer::set_cursor_link(*viewer_, link_);
  ASSERT_TRUE(page_->send(reliable, viewer_test::capabilities_message(0x80)));
  ASSERT_TRUE(page_->send(reliable, viewer_test::mode_message(true)));
  constexpr std::uint8_t drawn_inside = cursor_channel::kind::drawn | cursor_channel::kind::inside;
  const auto first = reliable_until([](const bytes_t& m) { return is_state(m, drawn_inside); });
  ASSERT_FALSE(first.empty());
  const auto shape_id = cursor_state_of(first.back()).shape_id;

  // Every switch back to drawing makes the next sample send a state, and a request within
  // the host's quarter second sends the shape's pieces: both from under the page's messages.
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(page_->send(reliable, viewer_test::mode_message(false)));
    ASSERT_TRUE(page_->send(reliable, viewer_test::mode_message(true)));
    ASSERT_TRUE(page_->send(reliable, viewer_test::shape_request_message(shape_id)));
    std::this_thread::sleep_for(1ms);
  }
  webrtc_viewer::send_host_message(*viewer_, marker);
  const auto got = reliable_until([](const bytes_t& m) { return m == marker; });
  std::size_t states = 0;
  std::size_t pieces = 0;
  for (const auto& m : got) {
    states += m[0] == guest_input::CURSOR_STATE_MESSAGE ? 1 : 0;
    pieces += m[0] == guest_input::CURSOR_SHAPE_MESSAGE ? 1 : 0;
  }
  EXPECT_GT(states, 1u);
  EXPECT_GE(pieces, 1u);
}

// --- Sending the viewer's sound ---------------------------------------------------------------

class audio_send : public host_messages {
protected:
  bool with_audio() const override { return true; }
};

TEST_F(audio_send, sound_goes_only_while_the_app_gate_is_open_and_the_viewer_not_rewinding) {
  for (int i = 0; i < 2000 && pc_->state() != viewer_rtc::state_e::connected; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(pc_->state(), viewer_rtc::state_e::connected);
  viewer_->media.media_epoch = std::chrono::steady_clock::now();
  auto packets = viewer_->media.mail->queue<audio::packet_t>(mail::audio_packets);
  std::jthread sender([viewer = viewer_] { webrtc_viewer::audio_send_loop(viewer); });

  // Packets of one phase carry its tag; a phase ends once the thread took all of them.
  const auto feed = [&](std::uint8_t tag, int count) {
    for (int n = 0; n < count; ++n) {
      util::buffer_t<std::uint8_t> packet(24);
      std::fill(packet.begin(), packet.end(), tag);
      ASSERT_TRUE(packets->raise(nullptr, std::move(packet)));
    }
    for (int i = 0; i < 2000 && packets->peek(); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(packets->peek());
    std::this_thread::sleep_for(100ms); // the last one taken is through the checks
  };
  webrtc_viewer::app_gate_open() = false;
  feed(0xA1, 10);
  webrtc_viewer::app_gate_open() = true;
  viewer_->input.rewinding = true;
  feed(0xB2, 10);
  viewer_->input.rewinding = false;
  // The shared window closed or minimised: its picture is held, and its sound must go too.
  const auto share = webrtc_viewer::share_crop_handle();
  const auto set_shown = [&](bool shown, bool unavailable) {
    std::lock_guard lg{share->mutex};
    share->shown = shown;
    share->window_unavailable = unavailable;
  };
  set_shown(false, false);
  feed(0xD4, 10);
  set_shown(true, true);
  feed(0xE5, 10);
  set_shown(true, false);
  feed(0xC3, 20);

  // One stream in order: a dropped phase's packets would have come first.
  const auto got = page_->wait_audio(20, 20s);
  packets->stop();
  sender.join();
  ASSERT_GE(got.size(), 20u);
  for (const auto& payload : got) {
    EXPECT_EQ(payload, bytes_t(24, 0xC3));
  }
}

// The stamps keep the spacing of the media times given: one far ahead of the pipeline's clock
// (a caller whose first packet was late) must still go out at once, not at its stamp's time.
TEST_F(audio_send, a_packet_stamped_ahead_of_the_clock_goes_out_at_once) {
  for (int i = 0; i < 2000 && pc_->state() != viewer_rtc::state_e::connected; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(pc_->state(), viewer_rtc::state_e::connected);
  const bytes_t now(24, 0x11), ahead(24, 0x22);
  ASSERT_TRUE(pc_->send_audio(now, 1'000));
  ASSERT_TRUE(pc_->send_audio(ahead, 1'000 + 3'600'000'000ull)); // an hour later
  const auto got = page_->wait_audio(2, 30s);
  ASSERT_EQ(got.size(), 2u) << "the packet an hour ahead waits for its time";
  EXPECT_EQ(got[0], now);
  EXPECT_EQ(got[1], ahead);
}

// --- The audio clock ------------------------------------------------------------------------

TEST(audio_clock, follows_its_packets_and_jumps_to_the_media_time_when_far_off) {
  struct step_t {
    double elapsed; // media time when the packet is sent
    double stamp;   // the packet's stamp
  };
  // One run of packets, each a step; the clock moves on 0.01 s after each.
  const step_t steps[] = {
      {5.000, 5.000},                 // the first packet takes the media time
      {5.004, 5.010},                 // close enough: the clock keeps its even steps
      {5.050, 5.020},                 // 0.03 behind
      {5.120, 5.030},                 // 0.09 behind: still kept
      {5.250, 5.250},                 // 0.21 behind (the gate was closed): jumps
      {5.255, 5.260}, {5.100, 5.100}, // 0.17 ahead (a burst of packets that waited): set back
      {5.101, 5.110},
  };
  webrtc_viewer::audio_clock_t clock;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.elapsed);
    EXPECT_NEAR(clock.next(step.elapsed), step.stamp, 1e-9);
  }
}

TEST(audio_clock, microseconds_are_truncated_and_never_before_the_start) {
  struct case_t {
    double seconds;
    std::uint64_t micros;
  };
  const case_t cases[] = {
      {0.0, 0}, {-0.5, 0}, {std::nan(""), 0}, {1.0000019, 1'000'001}, {5.25, 5'250'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(webrtc_viewer::to_micros(c.seconds), c.micros);
  }
}

// --- The viewer's own audio capture ---------------------------------------------------------

class viewer_audio : public testing::Test {
protected:
  void SetUp() override {
    pulse_ = std::make_unique<tf::testsupport::pulse_session_t>();
    ASSERT_TRUE(pulse_->ok()) << pulse_->error();
    pulse_->use_as_default();
    ASSERT_GT(pulse_->keep_sink_awake(), 0);
  }
  std::unique_ptr<tf::testsupport::pulse_session_t> pulse_;
};

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (const float s : samples) {
    sum += double(s) * s;
  }
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

struct decoded_t {
  std::vector<float> pcm; // after the first half second
  bool all_ten_ms = true;
  bool all_without_session = true;
};

// A second and a half of a viewer's packets, decoded as the page's stereo Opus decoder does.
decoded_t decode_packets(audio::packet_queue_t& packets) {
  decoded_t out;
  int error = 0;
  auto* decoder =
      opus_multistream_decoder_create(48000, 2, 1, 1, platf::speaker::map_stereo, &error);
  EXPECT_EQ(error, OPUS_OK);
  for (int n = 0; decoder != nullptr && n < 150; ++n) {
    auto packet = packets->pop(10s);
    if (!packet) {
      break;
    }
    out.all_without_session = out.all_without_session && packet->first == nullptr;
    std::vector<float> frame(5760 * 2);
    const int got = opus_multistream_decode_float(
        decoder, packet->second.data(), opus_int32(packet->second.size()), frame.data(), 5760, 0);
    out.all_ten_ms = out.all_ten_ms && got == 480;
    if (n >= 50 && got > 0) {
      out.pcm.insert(out.pcm.end(), frame.begin(), frame.begin() + 2 * got);
    }
  }
  if (decoder != nullptr) {
    opus_multistream_decoder_destroy(decoder);
  }
  return out;
}

// Two viewers at once, each with its own audio control, as guests of one host watch.
TEST_F(viewer_audio, each_viewer_captures_the_host_sound_into_its_own_queue) {
  const pid_t tone = pulse_->play_tone(880, 8, 0.5);
  ASSERT_GT(tone, 0);
  std::vector<std::shared_ptr<webrtc_viewer::viewer_t>> viewers;
  std::vector<std::thread> captures;
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    auto viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.address = address;
    captures.emplace_back([viewer] { webrtc_viewer::audio_capture_loop(viewer); });
    viewers.push_back(std::move(viewer));
  }
  std::vector<decoded_t> decoded;
  for (const auto& viewer : viewers) {
    auto packets = viewer->media.mail->queue<audio::packet_t>(mail::audio_packets);
    decoded.push_back(decode_packets(packets));
  }
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    viewers[i]->media.shutdown_event->raise(true);
    captures[i].join();
  }
  pulse_->stop(tone);

  for (const auto& d : decoded) {
    EXPECT_TRUE(d.all_ten_ms);
    EXPECT_TRUE(d.all_without_session);
    ASSERT_EQ(d.pcm.size(), std::size_t(100) * 480 * 2);
    // The tone's amplitude is 0.5 (0.35 RMS); silence and encoder noise stay far below 0.05.
    EXPECT_GT(rms(d.pcm), 0.2);
  }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif

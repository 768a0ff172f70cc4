// The listener's hand-over of the host cursor's and the microphone's messages, fed in where
// the connection hands extension messages to it.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "kp_mic/control.h"
#include "live_listener.h"

using namespace kestrove_player;
using namespace kestrove_player::live;

namespace {

std::vector<std::uint8_t> state_message(std::uint16_t seq, std::uint8_t flags, std::uint32_t shape, float x, float y) {
  std::vector<std::uint8_t> m(32, 0);
  m[0] = 1;
  m[1] = flags;
  m[2] = static_cast<std::uint8_t>(seq);
  m[3] = static_cast<std::uint8_t>(seq >> 8);
  std::memcpy(&m[4], &shape, 4);
  std::memcpy(&m[8], &x, 4);
  std::memcpy(&m[12], &y, 4);
  const float scale = 1;
  std::memcpy(&m[16], &scale, 4);
  return m;
}

struct Lines final : status::StatusSink {
  std::mutex mutex;
  std::vector<std::string> lines;
  void line(std::string_view bytes) override {
    const std::lock_guard lock(mutex);
    lines.emplace_back(bytes);
  }
};

struct NoBackend final : mic::MicBackend {
  mic::Opened open(const std::optional<std::string>&, mic::SamplesFn) override { return {nullptr, "none"}; }
};

} // namespace

TEST(LiveListenerCursor, CursorMessagesReachTheClientAndOneUpdateIsPending) {
  auto [sender, receiver] = channel::make<session::Input>();
  auto cursor = std::make_shared<cursor::Client>();
  std::vector<std::uint16_t> sent;
  cursor->start(true, [&](std::uint16_t type, std::span<const std::uint8_t>) { sent.push_back(type); });
  Listener listener(sender, false, nullptr, ListenerTakers{window::VideoSurface::create(), cursor, nullptr, true});

  testing::internal::CaptureStderr();
  listener.tallowfen_message(0x5641, state_message(1, 0x5, 0xAB, 0.25f, 0.5f));
  listener.tallowfen_message(0x5641, state_message(1, 0x5, 0xAB, 0.25f, 0.5f)); // not newer
  listener.tallowfen_message(0x5640, std::vector<std::uint8_t>(12, 1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "cursor: state seq 1 flags 0x5 shape 0xab at 0.2500,0.5000 scale 1 changed true\n"
            "cursor: state seq 1 flags 0x5 shape 0xab at 0.2500,0.5000 scale 1 changed false\n"
            "cursor: 0x5640 12 bytes, changed false\n");
  ASSERT_TRUE(cursor->host_state());
  EXPECT_EQ(cursor->host_state()->shape_id, 0xABu);
  EXPECT_EQ(sent, (std::vector<std::uint16_t>{0x5643})) << "the missing shape is asked for";
  // The listener set the pending flag when it posted: a second change posts nothing more.
  EXPECT_FALSE(cursor->request_update());
  cursor->clear_update_request();

  // Without a cursor client the messages go nowhere, and not to the stream tools either.
  Listener bare(sender, false);
  bare.tallowfen_message(0x5641, state_message(2, 0x5, 1, 0, 0));
}

TEST(LiveListenerMic, AcknowledgementsReachTheMicrophone) {
  auto [sender, receiver] = channel::make<session::Input>();
  auto sink = std::make_shared<Lines>();
  auto mic = mic::MicControl::create("", false, sink, std::make_shared<NoBackend>(), [] { return std::uint64_t{0}; });
  Listener listener(sender, false, nullptr, ListenerTakers{nullptr, nullptr, mic->acks(), false});
  std::vector<std::uint8_t> ack(13, 0);
  ack[0] = 1;
  ack[10] = 0x1;
  listener.tallowfen_message(0x5612, ack);
  ASSERT_EQ(sink->lines.size(), 1u);
  const auto line = nlohmann::json::parse(sink->lines[0]);
  EXPECT_EQ(line["event"], "mic");
  EXPECT_EQ(line["virtual_mic"], true);
}

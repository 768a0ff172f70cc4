// The microphone of a run: commands before and during a stream, the host's acceptance, the
// status lines.

#include <gtest/gtest.h>

#include "kp_mic/control.h"
#include "mic_fixture.h"

namespace {

using namespace kp_mic_tests;
namespace cmd = kestrove_player::control::cmd;

struct Fixture {
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  std::shared_ptr<MicControl> mic;
  explicit Fixture(bool muted = false) {
    mic = MicControl::create("", muted, sink, backend, [] { return std::uint64_t{1'000'000}; });
  }
};

TEST(MicControl, MutedBeforeTheStreamStartsCapturesMuted) {
  Fixture f;
  testing::internal::CaptureStderr();
  f.mic->command(cmd::MicMute{});
  EXPECT_TRUE(f.sink->states().empty()) << "nothing runs yet";
  f.mic->connected(f.transport, true);
  EXPECT_EQ(f.sink->states(), (std::vector<std::string>{"muted"}));
  f.backend->push(960);
  auto m = f.transport->take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].bytes[1], 2);
  f.mic->command(cmd::MicUnmute{});
  f.mic->command(cmd::MicUnmute{}); // unchanged: no line
  EXPECT_EQ(f.sink->states(), (std::vector<std::string>{"muted", "live"}));
  f.backend->push(960);
  m = f.transport->take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].type, 0x5611);
  EXPECT_EQ(m[0].bytes[1], 1);
  EXPECT_EQ(m[1].type, 0x5610);

  f.mic->command(cmd::MicOn{}); // running: nothing
  EXPECT_EQ(f.backend->opens, 1);
  f.mic->command(cmd::MicOff{});
  f.mic->command(cmd::MicOff{}); // stopped: nothing
  EXPECT_EQ(f.sink->states(), (std::vector<std::string>{"muted", "live", "stopped"}));
  EXPECT_EQ(f.transport->take().back().bytes[1], 0);
  f.mic->command(cmd::MicOn{});
  EXPECT_EQ(f.backend->opens, 2);
  f.mic->session_ending();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.sink->states(), (std::vector<std::string>{"muted", "live", "stopped", "live", "stopped"}));
  const auto line = f.sink->lines.back();
  EXPECT_EQ(line["event"], "mic");
  EXPECT_TRUE(line["virtual_mic"].is_null());
}

TEST(MicControl, AHostWithoutMicrophonesRefusesAtOnceAndARefusalInAnAckComesOnce) {
  Fixture f;
  f.mic->connected(f.transport, false);
  EXPECT_EQ(f.sink->states(), (std::vector<std::string>{"refused"}));
  EXPECT_EQ(f.backend->opens, 0);
  f.mic->command(cmd::MicOn{});
  EXPECT_EQ(f.backend->opens, 0) << "the host does not take it";
  EXPECT_TRUE(f.transport->take().empty());

  Fixture g;
  testing::internal::CaptureStderr();
  g.mic->connected(g.transport, true);
  g.mic->acks()->on_ack(ack(0x8));
  g.mic->acks()->on_ack(ack(0x8));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.sink->states(), (std::vector<std::string>{"live", "refused"}));
  EXPECT_FALSE(g.mic->running());
  EXPECT_EQ(g.sink->lines.back()["virtual_mic"], false);

  // Off before the stream: nothing starts when it does; the quit at the end says nothing.
  Fixture h;
  h.mic->command(cmd::MicOff{});
  h.mic->connected(h.transport, true);
  h.mic->session_ending();
  EXPECT_TRUE(h.sink->states().empty());
  // Other commands are not the microphone's.
  h.mic->command(cmd::Quit{});
  EXPECT_EQ(h.backend->opens, 0);
}

} // namespace

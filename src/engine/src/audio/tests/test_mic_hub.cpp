#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/logging.h"
#include "audio/mic_hub.h"
#include "audio/mic_mixer.h"

namespace {

using mic_input::hub_t;
using bytes = std::vector<std::uint8_t>;

const bytes silk20{0x08, 0x00}; // configuration 1: 20 ms, no LBRR

hub_t make_hub() {
  return hub_t{mic_jitter::config_t::standard()};
}

TEST(MicHub, IdsGrowAndAreNeverReused) {
  hub_t hub{mic_jitter::config_t::standard()};
  EXPECT_EQ(hub.open("a"), 1u);
  EXPECT_EQ(hub.open("b"), 2u);
  hub.close(1);
  hub.close(1); // unknown now: nothing happens
  EXPECT_EQ(hub.open("c"), 3u);
  EXPECT_EQ(hub.status().senders, 2u);
}

TEST(MicHub, NoVirtualMicrophoneOnThisHost) {
  auto& h = mic_input::hub();
  EXPECT_FALSE(platf::virtual_mic_supported());
  const auto id = h.open("Kestrove Player");
  const auto st = h.status();
  EXPECT_FALSE(st.supported);
  EXPECT_FALSE(st.rendering);
  EXPECT_TRUE(st.device.empty());
  EXPECT_TRUE(st.record_device.empty());
  EXPECT_EQ(st.problem, "This computer can't render a virtual microphone (Windows only)");
  EXPECT_FALSE(h.renderer_running());
  // Audio is still taken and acknowledged, without the rendering flag.
  EXPECT_TRUE(h.audio(id, 1, 0, silk20, mic_input::now_us()));
  EXPECT_EQ(h.ack(id, 0).flags, 0);
  h.close(id);
}

TEST(MicHub, BadPayloadsChangeNothing) {
  hub_t hub{mic_jitter::config_t::standard()};
  const auto id = hub.open("a");
  hub.touch(id, 1000);
  bytes too_long(1276, 0x08);
  bytes too_many_samples{(3 << 3) | 3, 3};
  EXPECT_FALSE(hub.audio(id, 1, 0, too_long, 50'000'000));
  EXPECT_FALSE(hub.audio(id, 1, 0, too_many_samples, 50'000'000));
  EXPECT_FALSE(hub.audio(id, 1, 0, bytes{}, 50'000'000));
  EXPECT_FALSE(hub.audio(99, 1, 0, silk20, 50'000'000));
  EXPECT_EQ(hub.source_stats(id)->received, 0u);
  EXPECT_EQ(hub.ack(id, 0).last_seq, 0);
  // last_seen is still the touch, so the source has been quiet for more than 15 s.
  EXPECT_EQ(hub.expire(1000 + hub_t::EXPIRE_US), std::vector<std::uint64_t>{});
  EXPECT_EQ(hub.expire(1001 + hub_t::EXPIRE_US), std::vector<std::uint64_t>{id});
  EXPECT_EQ(hub.status().senders, 0u);
}

TEST(MicHub, SpeakingAndMuting) {
  hub_t hub{mic_jitter::config_t::standard()};
  const auto a = hub.open("Ann");
  const auto b = hub.open("Bob");
  const auto c = hub.open("Cy");
  const auto now = mic_input::now_us();
  hub.audio(a, 1, 0, silk20, now - 900'000);
  hub.audio(b, 1, 0, silk20, now - 1'000'000 - 1000);
  hub.audio(c, 1, 0, silk20, now);
  hub.set_muted(c, true, now);
  EXPECT_EQ(hub.status().speaking, std::vector<std::string>{"Ann"});
  EXPECT_EQ(hub.ack(c, now).flags, mic_input::ACK_MUTED);

  struct observed_t {
    std::vector<std::string> lines;
  } seen;
  logging::set_observer([](int, const std::string& m,
                           void* user) { static_cast<observed_t*>(user)->lines.push_back(m); },
                        &seen);
  hub.set_muted(a, true, now);
  hub.set_muted(a, true, now);
  hub.set_muted(a, false, now);
  logging::set_observer(nullptr, nullptr);
  const auto count = [&](const std::string& line) {
    return std::count(seen.lines.begin(), seen.lines.end(), line);
  };
  if (logging::enabled(info.severity)) {
    EXPECT_EQ(count("Owner mic: Ann muted"), 1);
    EXPECT_EQ(count("Owner mic: Ann unmuted"), 1);
  }
}

TEST(MicHub, AcknowledgementFields) {
  hub_t hub = make_hub();
  EXPECT_EQ(hub.ack(42, 0), mic_input::refused_ack());

  struct {
    std::uint64_t transit_step;
    std::uint8_t jitter;
  } cases[] = {{39984, 2}, {40000, 3}, {4'800'000, 255}}; // jitter = step / 16
  for (const auto& c : cases) {
    const auto id = hub.open("j");
    hub.audio(id, 65535, 0, silk20, 1'000'000);
    hub.audio(id, 0, 0, silk20, 1'000'000 + c.transit_step);
    const auto ack = hub.ack(id, 0);
    EXPECT_EQ(ack.jitter, c.jitter) << c.transit_step;
    EXPECT_EQ(ack.last_seq, 0);                 // 0 follows 65535
    hub.audio(id, 65534, 0, silk20, 1'000'000); // older: last_seq stays
    EXPECT_EQ(hub.ack(id, 0).last_seq, 0);
    EXPECT_EQ(ack.fec, 0x8A);
    hub.close(id);
  }

  hub.set_device("Out", "In", "");
  const auto id = hub.open("r");
  EXPECT_EQ(hub.ack(id, 0).flags, mic_input::ACK_RENDERING);
}

TEST(MicHub, LostCoversTheLastTwoIntervals) {
  hub_t hub = make_hub();
  mic_input::player_t player{hub, 48000};
  const auto id = hub.open("a");
  std::uint16_t seq = 1;
  const std::uint64_t now = 10'000'000;
  for (; seq <= 3; ++seq) {
    hub.audio(id, seq, 0, silk20, now);
  }
  for (int i = 0; i < 6; ++i) { // plays 1, 2, 3 (each 20 ms packet spans two chunks)
    player.produce_chunk(now);
  }
  // Leaves `missing` packets out before the next one and plays through them.
  const auto lose = [&](int missing) {
    seq = std::uint16_t(seq + missing);
    hub.audio(id, seq++, 0, silk20, now);
    for (int i = 0; i < 2 * (missing + 1); ++i) {
      player.produce_chunk(now);
    }
  };
  std::vector<std::uint16_t> reports;
  reports.push_back(hub.ack(id, now).lost); // totals 0
  lose(4);
  reports.push_back(hub.ack(id, now).lost); // totals 4
  lose(5);
  reports.push_back(hub.ack(id, now).lost); // totals 9
  lose(6);
  reports.push_back(hub.ack(id, now).lost); // totals 15
  EXPECT_EQ(reports, (std::vector<std::uint16_t>{0, 4, 9, 11}));
  EXPECT_EQ(hub.source_stats(id)->concealed, 15u);
  EXPECT_EQ(hub.ack(id, now).fec, mic_input::fec_hint(hub.source_stats(id)->loss_pct()));
}

TEST(MicHub, LatencyMeter) {
  mic_input::meters_t m;
  m.push_latency(1000);
  EXPECT_EQ(m.latency, 1000u);
  m.push_latency(2600);
  EXPECT_EQ(m.latency, 1100u);
  mic_input::meters_t big;
  big.push_latency(std::uint64_t(1) << 40);
  EXPECT_EQ(big.latency, 0xFFFFFFFFu);
}

// A renderer guard that counts how often it was made and released.
struct counting_renderer_t : platf::deinit_t {
  explicit counting_renderer_t(int& released, hub_t& hub) : released_{released}, hub_{hub} {}
  ~counting_renderer_t() override {
    ++released_;
    hub_.status(); // a renderer may use the hub while it stops
  }
  int& released_;
  hub_t& hub_;
};

TEST(MicHub, RendererFollowsTheSources) {
  hub_t hub = make_hub();
  int made = 0;
  int released = 0;
  bool fail = true;
  hub.set_renderer_factory([&](hub_t& h) -> std::unique_ptr<platf::deinit_t> {
    ++made;
    if (fail) {
      h.set_device({}, {}, "no device");
      return nullptr;
    }
    h.set_device("Out", "In", {}); // calling back into the hub while starting
    return std::make_unique<counting_renderer_t>(released, h);
  });
  const auto a = hub.open("a");
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(hub.renderer_running());
  EXPECT_EQ(hub.status().problem, "no device");
  fail = false;
  const auto b = hub.open("b"); // tried again while none runs
  EXPECT_EQ(made, 2);
  EXPECT_TRUE(hub.renderer_running());
  EXPECT_TRUE(hub.status().rendering);
  hub.open("c"); // one is running: not tried
  EXPECT_EQ(made, 2);
  hub.close(a);
  hub.close(b);
  EXPECT_EQ(released, 0);
  hub.close(3);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(hub.renderer_running());
  const auto d = hub.open("d");
  EXPECT_EQ(made, 3);
  EXPECT_TRUE(hub.renderer_running());
  (void)d;
  // Replacing the factory neither starts nor stops anything.
  hub.set_renderer_factory({});
  EXPECT_TRUE(hub.renderer_running());
}

TEST(MicHub, DestructorStopsTheRenderer) {
  int released = 0;
  {
    hub_t hub = make_hub();
    hub.set_renderer_factory([&](hub_t& h) -> std::unique_ptr<platf::deinit_t> {
      return std::make_unique<counting_renderer_t>(released, h);
    });
    hub.open("a");
  }
  EXPECT_EQ(released, 1);
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "audio/mic_jitter_buffer.h"

namespace {

using namespace mic_jitter;

constexpr std::uint64_t FRAME_US = 20000;

slot_t slot(std::uint64_t arrival, bool fec = false, std::uint32_t samples = 960,
            std::uint8_t tag = 0) {
  return slot_t{{0x08, tag}, arrival, samples, fec};
}

// A compact name for a playout unit, so traces read as strings.
std::string name_of(const unit_t& u) {
  switch (u.index()) {
  case 0:
    return "S";
  case 1:
    return "D" + std::to_string(std::get<decode_t>(u).payload[1]);
  case 2:
    return "F" + std::to_string(std::get<fec_t>(u).payload[1]);
  case 3:
    return "P";
  case 4:
    return std::get<underrun_t>(u).conceal ? "Uc" : "U";
  default:
    return "T";
  }
}

TEST(MicJitter, PacketSamples) {
  struct {
    std::vector<std::uint8_t> packet;
    std::optional<std::uint32_t> samples;
  } cases[] = {
      {{}, std::nullopt},
      {{31 << 3}, 960},                  // CELT 20 ms, one frame
      {{(1 << 3) | 1}, 1920},            // SILK 20 ms, two frames
      {{(3 << 3) | 2}, 5760},            // SILK 60 ms, two frames
      {{(3 << 3) | 3, 3}, std::nullopt}, // 8640 samples: longer than 120 ms
      {{(16 << 3) | 3, 48}, 5760},       // 48 frames of 2.5 ms
      {{(16 << 3) | 3, 0}, std::nullopt},
      {{(16 << 3) | 3}, std::nullopt},
      {{13 << 3}, 960}, // hybrid 20 ms
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packet_samples_48k(c.packet), c.samples) << testing::PrintToString(c.packet);
  }
}

TEST(MicJitter, ConfigsAndLossPercentage) {
  EXPECT_EQ(mic_jitter::config_t::standard().initial_target, 60u);
  EXPECT_EQ(mic_jitter::config_t::low_latency().min_target, 20u);
  const auto lowered = mic_jitter::config_t::standard().with_initial_target(25);
  EXPECT_EQ(lowered.initial_target, 25u);
  EXPECT_EQ(lowered.min_target, 25u);
  EXPECT_EQ(mic_jitter::config_t::standard().with_initial_target(0).initial_target, 1u);
  EXPECT_EQ(mic_jitter::config_t::standard().with_initial_target(900).initial_target, 200u);
  EXPECT_EQ(mic_jitter::config_t::standard().with_initial_target(900).min_target, 40u);

  stats_t s;
  EXPECT_EQ(s.loss_pct(), 0.0);
  s.played = 90;
  s.rebuilt = 5;
  s.concealed = 5;
  EXPECT_DOUBLE_EQ(s.loss_pct(), 10.0);
}

TEST(MicJitter, SequenceExtensionAndJumps) {
  buffer_t b{mic_jitter::config_t::standard()};
  EXPECT_EQ(b.insert(100, slot(0)), INSERT_STORED);
  EXPECT_EQ(b.highest_seq(), 100);
  EXPECT_EQ(b.stats().expected, 1u);

  buffer_t w{mic_jitter::config_t::standard()};
  w.insert(65535, slot(0));
  EXPECT_EQ(w.insert(0, slot(1)), INSERT_STORED);
  EXPECT_EQ(w.current_span(), 2u); // 0 follows 65535 directly

  buffer_t j{mic_jitter::config_t::standard()};
  j.insert(10, slot(0));
  EXPECT_EQ(j.insert(60, slot(1)), INSERT_STORED);     // 50 frames: still the same stream
  EXPECT_EQ(j.insert(111, slot(2)), INSERT_RESTARTED); // 51 frames: a new stream
  EXPECT_EQ(j.stats().resets, 1u);
  EXPECT_EQ(j.current_span(), 1u);

  // A long silence between packets also restarts a buffer that was not idle.
  buffer_t g{mic_jitter::config_t::standard()};
  g.insert(1, slot(0));
  EXPECT_EQ(g.insert(2, slot(1000001)), INSERT_RESTARTED);
}

TEST(MicJitter, StartOfPlayback) {
  buffer_t b{mic_jitter::config_t::standard()};
  b.insert(1, slot(0, false, 960, 1));
  b.insert(2, slot(1, false, 960, 2));
  EXPECT_EQ(b.state(), state_e::buffering);
  EXPECT_EQ(name_of(b.pull(5)), "S");
  b.insert(3, slot(2, false, 960, 3));
  EXPECT_EQ(b.state(), state_e::playing);
  EXPECT_EQ(b.next(), buffer_t::SEQ_BASE + 1);

  buffer_t gap{mic_jitter::config_t::standard()};
  gap.insert(1, slot(0));
  gap.insert(6, slot(1));
  EXPECT_EQ(gap.state(), state_e::playing);
  EXPECT_EQ(gap.next(), buffer_t::SEQ_BASE + 4);
  EXPECT_EQ(gap.stats().discarded, 1u);
}

TEST(MicJitter, UnderrunsRebufferAndRestart) {
  buffer_t b{mic_jitter::config_t::standard()};
  for (std::uint16_t s = 1; s <= 3; ++s) {
    b.insert(s, slot(0, false, 960, std::uint8_t(s)));
  }
  std::string trace;
  for (int i = 0; i < 8; ++i) {
    trace += name_of(b.pull(FRAME_US * std::uint64_t(i))) + " ";
  }
  // Three packets, two concealments, two silences, then the fifth underrun rebuffers.
  EXPECT_EQ(trace, "D1 D2 D3 Uc Uc U U U ");
  EXPECT_EQ(b.state(), state_e::buffering);
  EXPECT_EQ(b.stats().underruns, 0u); // not yet followed by audio
  EXPECT_EQ(b.stats().tail_underruns, 5u);
  EXPECT_EQ(b.next(), buffer_t::SEQ_BASE + 4);

  // Packet n + 10 alone restarts playback at n + 8.
  EXPECT_EQ(b.insert(14, slot(1, false, 960, 14)), INSERT_STORED);
  EXPECT_EQ(b.state(), state_e::playing);
  EXPECT_EQ(b.next(), buffer_t::SEQ_BASE + 12);
  const auto st = b.stats();
  EXPECT_EQ(st.underruns, 5u);
  EXPECT_EQ(st.rebuffers, 1u);
  EXPECT_EQ(st.tail_underruns, 0u);
}

TEST(MicJitter, UnderrunsAtTheEndCountAsTail) {
  buffer_t b{mic_jitter::config_t::standard()};
  for (std::uint16_t s = 1; s <= 3; ++s) {
    b.insert(s, slot(0));
  }
  for (int i = 0; i < 5; ++i) {
    b.pull(0);
  }
  b.reset();
  const auto st = b.stats();
  EXPECT_EQ(st.underruns, 0u);
  EXPECT_EQ(st.tail_underruns, 2u);
  EXPECT_EQ(st.resets, 1u);
  EXPECT_EQ(st.expected, 3u);
}

TEST(MicJitter, LateAndDuplicatePackets) {
  buffer_t b{mic_jitter::config_t::standard()};
  b.insert(1, slot(0, false, 960, 1));
  b.insert(3, slot(0, false, 960, 3)); // three frames span: starts at 1
  ASSERT_EQ(b.next(), buffer_t::SEQ_BASE + 1);
  EXPECT_EQ(b.insert(4, slot(1)), INSERT_STORED);
  EXPECT_EQ(b.insert(4, slot(1)), INSERT_DUPLICATE); // still waiting, arrives twice
  EXPECT_EQ(name_of(b.pull(0)), "D1");
  EXPECT_EQ(name_of(b.pull(0)), "P"); // 2 missing, 3 has no FEC: concealed
  EXPECT_EQ(name_of(b.pull(0)), "D3");
  EXPECT_EQ(b.insert(2, slot(2)), INSERT_LATE);      // its turn was concealed
  EXPECT_EQ(b.insert(3, slot(2)), INSERT_DUPLICATE); // already played
  EXPECT_EQ(b.insert(1, slot(2)), INSERT_DUPLICATE);
  const auto st = b.stats();
  EXPECT_EQ(st.duplicates, 3u);
  EXPECT_EQ(st.late, 1u);
  EXPECT_EQ(st.concealed, 1u);
  EXPECT_EQ(st.played, 2u);
  EXPECT_EQ(st.received, 3u);
}

TEST(MicJitter, ForwardErrorCorrectionRebuildsAndStillPlaysTheNext) {
  buffer_t b{mic_jitter::config_t::standard()};
  b.insert(1, slot(0, false, 960, 1));
  b.insert(3, slot(0, true, 960, 3));
  b.insert(4, slot(0, false, 960, 4));
  std::string trace;
  for (int i = 0; i < 4; ++i) {
    trace += name_of(b.pull(0)) + " ";
  }
  EXPECT_EQ(trace, "D1 F3 D3 D4 ");
  EXPECT_EQ(b.stats().rebuilt, 1u);
  EXPECT_EQ(b.stats().played, 3u);
}

TEST(MicJitter, SlotLimitDropsTheOldest) {
  // A target of 20 s keeps the buffer filling without ever starting.
  buffer_t c{mic_jitter::config_t{20000, 40, 20000, 10, 100000000, 5000}};
  for (std::uint16_t s = 0; s < 512; ++s) {
    c.insert(s, slot(0));
  }
  EXPECT_EQ(c.stored(), 512u);
  EXPECT_EQ(c.stats().discarded, 0u);
  c.insert(512, slot(0));
  EXPECT_EQ(c.stored(), 512u);
  EXPECT_EQ(c.stats().discarded, 1u);
  EXPECT_EQ(c.insert(0, slot(0)), INSERT_STORED); // the dropped one may come back
}

TEST(MicJitter, PullWhileNotPlayingLeavesTheWindowAlone) {
  buffer_t b{mic_jitter::config_t::standard()};
  EXPECT_EQ(name_of(b.pull(0)), "S");
  EXPECT_EQ(std::get<silence_t>(b.pull(0)).samples, 960u);
  b.insert(1, slot(0, false, 480));
  EXPECT_EQ(std::get<silence_t>(b.pull(10 * FRAME_US)).samples, 480u);
  // The window never started, so nothing adapted.
  EXPECT_EQ(b.stats().target, 60u);
}

TEST(MicJitter, IdleOutputResetsOnlyWhilePlaying) {
  buffer_t b{mic_jitter::config_t::standard()};
  b.insert(1, slot(0));
  for (int i = 0; i < 300; ++i) {
    b.note_output(true, 960); // buffering: never resets
  }
  EXPECT_EQ(b.state(), state_e::buffering);
  b.insert(2, slot(0));
  b.insert(3, slot(0));
  ASSERT_EQ(b.state(), state_e::playing);
  b.note_output(false, 960); // an audible unit starts the count again
  for (int i = 0; i < 249; ++i) {
    b.note_output(true, 960);
  }
  EXPECT_EQ(b.state(), state_e::playing);
  b.note_output(true, 960); // 250 × 20 ms = 5 s
  EXPECT_EQ(b.state(), state_e::idle);
  EXPECT_EQ(b.stats().resets, 1u);
}

TEST(MicJitter, TransitJitterAndPercentiles) {
  transit_t t{500};
  EXPECT_EQ(t.relative_delay_percentiles({50, 100}), (std::vector<std::int64_t>{0, 0}));
  for (std::uint64_t transit : {5, 9, 7, 5}) {
    t.observe(1000 + transit, 1000);
  }
  EXPECT_EQ(t.relative_delay_percentiles({50, 100}), (std::vector<std::int64_t>{0, 4}));
  EXPECT_EQ(t.relative_delay_percentiles({0}), (std::vector<std::int64_t>{0}));
  // 4/16, then (2 − 0.25)/16 more, then (2 − ...)/16.
  const double j1 = 4.0 / 16;
  const double j2 = j1 + (2 - j1) / 16;
  const double j3 = j2 + (2 - j2) / 16;
  EXPECT_DOUBLE_EQ(t.jitter(), j3);

  transit_t small{2};
  small.observe(10, 0);
  small.observe(20, 0);
  small.observe(15, 0); // the oldest (10) falls out
  EXPECT_EQ(small.relative_delay_percentiles({100}), (std::vector<std::int64_t>{5}));
  small.reset();
  EXPECT_EQ(small.jitter(), 0.0);
  EXPECT_EQ(small.relative_delay_percentiles({100}), (std::vector<std::int64_t>{0}));
}

// A sender that emits one 20 ms packet every 20 ms; the network decides when each arrives.
struct trace_t {
  buffer_t buffer{mic_jitter::config_t::standard()};
  std::string units;

  void pull_until(std::uint64_t until, std::uint64_t& clock) {
    for (; clock <= until; clock += FRAME_US) {
      units += name_of(buffer.pull(clock))[0];
    }
  }
};

TEST(MicJitter, TraceSteadyStreamPlaysEverythingOnce) {
  trace_t t;
  std::uint64_t clock = 0;
  for (std::uint16_t s = 0; s < 200; ++s) {
    const std::uint64_t sent = std::uint64_t(s) * FRAME_US;
    t.buffer.insert(s, slot(sent + 5000));
    t.pull_until(sent + 5000, clock);
  }
  const auto st = t.buffer.stats();
  EXPECT_EQ(st.received, 200u);
  EXPECT_EQ(st.concealed + st.rebuilt + st.late + st.duplicates, 0u);
  EXPECT_EQ(st.underruns, 0u);
  EXPECT_GE(st.played, 190u);
  EXPECT_EQ(st.expected, 200u);
}

TEST(MicJitter, TraceLossReorderDuplication) {
  trace_t t;
  std::uint64_t clock = 0;
  // Every 10th packet lost, every 7th swapped with its successor, every 13th sent twice.
  std::vector<std::uint16_t> order;
  for (std::uint16_t s = 0; s < 300; ++s) {
    order.push_back(s);
  }
  for (std::size_t i = 7; i + 1 < order.size(); i += 7) {
    std::swap(order[i], order[i + 1]);
  }
  std::size_t lost = 0;
  std::size_t dup_sent = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint16_t s = order[i];
    const std::uint64_t arrival = std::uint64_t(i) * FRAME_US + 5000;
    t.pull_until(arrival, clock);
    if (s % 10 == 5) {
      ++lost;
      continue;
    }
    t.buffer.insert(s, slot(arrival, s % 10 == 6)); // the successor of a lost one has FEC
    if (s % 13 == 0) {
      ++dup_sent;
      EXPECT_EQ(t.buffer.insert(s, slot(arrival)), INSERT_DUPLICATE);
    }
  }
  const auto st = t.buffer.stats();
  EXPECT_EQ(st.duplicates, dup_sent);
  EXPECT_EQ(st.late, 0u); // a one-place swap stays well inside the target
  // Lost packets were mostly rebuilt from their successor's FEC data, the rest concealed.
  EXPECT_GE(st.rebuilt, lost * 3 / 4);
  EXPECT_LE(st.rebuilt + st.concealed, lost);
  EXPECT_EQ(st.received, 300 - lost);
  EXPECT_EQ(st.expected, 300u);
  EXPECT_NEAR(st.loss_pct(), 10.0, 1.0);
}

TEST(MicJitter, TraceJitterBurstsRaiseTheTarget) {
  trace_t t;
  std::uint64_t clock = 0;
  // Every 25th packet is held up 150 ms, and the following ones queue behind it.
  std::uint64_t held_until = 0;
  for (std::uint16_t s = 0; s < 400; ++s) {
    const std::uint64_t sent = std::uint64_t(s) * FRAME_US;
    std::uint64_t arrival = sent + 3000;
    if (s % 25 == 0 && s > 0) {
      held_until = sent + 150000;
    }
    arrival = std::max(arrival, held_until);
    t.pull_until(arrival, clock);
    t.buffer.insert(s, slot(arrival));
  }
  const auto st = t.buffer.stats();
  EXPECT_GT(st.target, 60u); // trouble windows raised it
  EXPECT_LE(st.target, 200u);
  EXPECT_GT(st.underruns + st.late, 0u);
  // Once it has grown, the bursts are absorbed: late packets stop.
  const std::uint64_t late_before = st.late;
  for (std::uint16_t s = 400; s < 800; ++s) {
    const std::uint64_t sent = std::uint64_t(s) * FRAME_US;
    if (s % 25 == 0) {
      held_until = sent + 150000;
    }
    const std::uint64_t arrival = std::max(sent + 3000, held_until);
    t.pull_until(arrival, clock);
    t.buffer.insert(std::uint16_t(s), slot(arrival));
  }
  EXPECT_LE(t.buffer.stats().late - late_before, 4u);
}

TEST(MicJitter, TraceCalmStreamLowersTheTargetToTheFloor) {
  for (const auto& [config, floor] :
       {std::pair{mic_jitter::config_t::standard().with_initial_target(100), 40u},
        std::pair{mic_jitter::config_t::low_latency().with_initial_target(100), 20u}}) {
    trace_t t;
    t.buffer = buffer_t{config};
    std::uint64_t clock = 0;
    for (std::uint32_t s = 0; s < 5000; ++s) { // 100 s: one step per five calm windows
      const std::uint64_t arrival = std::uint64_t(s) * FRAME_US + 1000;
      t.pull_until(arrival, clock);
      t.buffer.insert(std::uint16_t(s), slot(arrival));
    }
    const auto st = t.buffer.stats();
    EXPECT_EQ(st.target, floor);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_GT(st.dropped, 0u); // the delay shrank by dropping frames
  }
}

TEST(MicJitter, TraceClockDrift) {
  // A sender whose clock runs 1 % fast: packets arrive every 19.8 ms while playout takes one
  // every 20 ms, so the buffer grows until adaptation drops frames; a 1 % slow sender makes it
  // run dry and stretch instead. Either way the delay stays bounded.
  for (const double rate : {1.01, 0.99}) {
    trace_t t;
    std::uint64_t clock = 0;
    for (std::uint32_t s = 0; s < 6000; ++s) { // 2 minutes
      const auto arrival = std::uint64_t(double(s) * FRAME_US / rate) + 2000;
      t.pull_until(arrival, clock);
      t.buffer.insert(std::uint16_t(s), slot(arrival));
      EXPECT_LE(t.buffer.depth_ms(), 300u) << "packet " << s;
    }
    const auto st = t.buffer.stats();
    if (rate > 1) {
      EXPECT_GT(st.dropped, 20u);
    } else {
      EXPECT_GT(st.stretched + st.underruns, 20u);
    }
    EXPECT_EQ(st.resets, 0u);
    EXPECT_LT(st.loss_pct(), 3.0);
  }
}

TEST(MicJitter, AdaptationSteps) {
  // An underrun followed by audio raises the target by one step at the window's end.
  buffer_t b{mic_jitter::config_t::standard()};
  for (std::uint16_t s = 1; s <= 3; ++s) {
    b.insert(s, slot(0));
  }
  b.pull(0); // opens the window
  b.pull(1);
  b.pull(2);
  b.pull(3); // underrun
  b.insert(4, slot(4));
  b.window_tick(buffer_t::WINDOW_US);
  EXPECT_EQ(b.stats().target, 70u);

  // More than 1 % late in a window is trouble too.
  buffer_t l{mic_jitter::config_t::standard()};
  for (std::uint16_t s = 10; s <= 12; ++s) {
    l.insert(s, slot(0));
  }
  l.pull(0);
  l.insert(5, slot(0)); // late
  l.window_tick(buffer_t::WINDOW_US);
  EXPECT_EQ(l.stats().target, 70u);

  // Five calm windows whose packets waited 30 ms or more lower it by a step.
  buffer_t c{mic_jitter::config_t::standard()};
  c.insert(1, slot(0));
  c.insert(2, slot(0));
  c.insert(3, slot(0));
  c.pull(30000); // played after waiting 30 ms; window starts at 30000
  for (int w = 1; w <= 4; ++w) {
    c.window_tick(30000 + buffer_t::WINDOW_US * std::uint64_t(w));
    EXPECT_EQ(c.stats().target, 60u);
    c.reset_window(30000 + buffer_t::WINDOW_US * std::uint64_t(w));
  }
  // Window counters were cleared, so their minimum wait is "none": still calm enough.
  c.window_tick(30000 + buffer_t::WINDOW_US * 5);
  EXPECT_EQ(c.stats().target, 50u);
}

} // namespace

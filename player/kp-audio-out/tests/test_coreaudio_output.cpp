// Sound output through the default output unit into a private PulseAudio server: the tone
// written to the queue is heard on the null sink's monitor.

#include "kp_audio_out/coreaudio.h"

#include "CoreAudio/macsim_pulse.h"
#include "pulse_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kp_audio_out::coreaudio::AudioOutput;
using kp_audio_out::output::AudioError;
using kp_audio_out::output::OutputConfig;

OutputConfig player_config(std::uint16_t channels) {
  OutputConfig c;
  c.channels = channels;
  return c;
}

// Frequency from the positive-going zero crossings of the loudest 200 ms, interpolated
// between samples; 0 when that stretch is too quiet to be a tone.
double loudest_frequency(const std::vector<float>& mono, double rate) {
  constexpr std::size_t window = 9'600;
  if (mono.size() < window) {
    return 0;
  }
  std::size_t best = 0;
  double best_energy = 0;
  for (std::size_t at = 0; at + window <= mono.size(); at += 480) {
    double e = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      e += double(mono[i]) * mono[i];
    }
    if (e > best_energy) {
      best_energy = e;
      best = at;
    }
  }
  if (std::sqrt(best_energy / window) < 0.05) {
    return 0;
  }
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = best + 1; i < best + window; ++i) {
    if (mono[i - 1] < 0 && mono[i] >= 0) {
      const double t = double(i - 1) + mono[i - 1] / double(mono[i - 1] - mono[i]);
      first = first < 0 ? t : first;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

TEST(KpAudioOutput, ChannelCountsOtherThanTwoSixOrEightAreRefused) {
  for (const std::uint16_t channels : {0, 1, 3, 4, 5, 7, 9}) {
    auto opened = AudioOutput::open(player_config(channels));
    EXPECT_FALSE(opened.output);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->text(),
              "unsupported channel count " + std::to_string(channels) + " (2, 6 or 8)");
  }
}

TEST(KpAudioOutput, NoServerMeansNoOutputDevice) {
  tf::testsupport::pulse_session_t pulse; // only for its environment guard
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kestrove-test/native", 1);
  auto opened = AudioOutput::open(player_config(2));
  EXPECT_FALSE(opened.output);
  ASSERT_TRUE(opened.error);
  EXPECT_EQ(opened.error->text(), "no audio output device");
}

TEST(KpAudioOutput, PlaysAToneIntoTheDefaultSink) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t awake = pulse.keep_sink_awake();
  std::this_thread::sleep_for(300ms); // the sink now runs in small blocks

  std::mutex m;
  std::vector<float> heard;
  auto recorder = macsim::pulse::capture_t::open(
      "tfsink.monitor", 48'000, 1, 480,
      [&](const float* s, std::uint32_t frames) {
        std::lock_guard lock{m};
        if (s) {
          heard.insert(heard.end(), s, s + frames);
        } else {
          heard.insert(heard.end(), frames, 0.0f);
        }
      },
      false);
  ASSERT_TRUE(recorder);

  auto opened = AudioOutput::open(player_config(2));
  ASSERT_TRUE(opened.output) << opened.error->text();
  AudioOutput& out = *opened.output;
  EXPECT_EQ(out.io_buffer_frames(), 240u);
  EXPECT_TRUE(out.has_device_listener());

  // 2 s of a 440 Hz tone in 5 ms packets at the decoder's pace.
  constexpr double hz = 440.0;
  std::vector<float> packet(480);
  std::uint64_t frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_until(start + i * 5ms);
    for (std::size_t f = 0; f < 240; ++f, ++frame) {
      const float v = 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(frame) / 48'000));
      packet[2 * f] = packet[2 * f + 1] = v;
    }
    out.queue().write(packet.data(), packet.size());
  }
  std::this_thread::sleep_for(200ms);
  const auto& st = *out.state();
  EXPECT_GT(st.callbacks.load(), 10u);
  EXPECT_GT(st.largest_callback_gap.load(), 0u);
  opened.output.reset();
  recorder.reset();
  pulse.stop(awake);

  std::lock_guard lock{m};
  const double found = loudest_frequency(heard, 48'000);
  EXPECT_NEAR(found, hz, hz * 0.01) << heard.size() << " samples recorded";
}

TEST(KpAudioOutput, SurroundLayoutsOpenAndDeviceChangesAreSignalled) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  for (const std::uint16_t channels : {6, 8}) {
    auto opened = AudioOutput::open(player_config(channels));
    ASSERT_TRUE(opened.output) << channels << ": " << opened.error->text();
  }

  auto opened = AudioOutput::open(player_config(2));
  ASSERT_TRUE(opened.output) << opened.error->text();
  auto& st = *opened.output->state();
  EXPECT_FALSE(st.device_changed.load());
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-sink", "sink_name=tfother"}), 0);
  ASSERT_EQ(pulse.run({"pactl", "set-default-sink", "tfother"}), 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!st.device_changed.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(st.device_changed.exchange(false));
  EXPECT_EQ(st.device_changes.load(), 1u);
  EXPECT_EQ(opened.output->apply_io_buffer(), 240u); // the owner's step after a change
}

} // namespace

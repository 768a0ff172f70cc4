#include <gtest/gtest.h>

#include <opus.h>

#include <CoreAudio/macsim_pulse.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/mic_hub.h"
#include "audio/mic_mixer.h"
#include "pulse_session.h"

namespace {

using namespace std::chrono_literals;
using mic_input::endpoint_t;
using mic_input::hub_t;
using mic_input::player_t;
using mic_input::resampler_t;
using bytes = std::vector<std::uint8_t>;

// 20 ms Opus packets of a sine tone (or a square wave), mono 48 kHz.
std::vector<bytes> encode_tone(double hz, double amplitude, int packets, bool square = false) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  std::vector<float> pcm(960);
  std::vector<bytes> out;
  for (int p = 0; p < packets; ++p) {
    for (int i = 0; i < 960; ++i) {
      const double s = std::sin(2 * M_PI * hz * double(p * 960 + i) / 48000.0);
      pcm[std::size_t(i)] = float(amplitude * (square ? (s >= 0 ? 1.0 : -1.0) : s));
    }
    bytes b(1500);
    const int n = opus_encode_float(enc, pcm.data(), 960, b.data(), int(b.size()));
    b.resize(std::size_t(std::max(n, 0)));
    out.push_back(std::move(b));
  }
  opus_encoder_destroy(enc);
  return out;
}

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) {
    p = std::max(p, std::fabs(x));
  }
  return p;
}

// Strength of one frequency relative to the signal's total power (Goertzel).
double tone_share(const std::vector<float>& x, double hz, double rate) {
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0, s2 = 0, total = 0;
  for (float v : x) {
    const double s = double(v) + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    total += double(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return total > 0 ? 2 * power / (double(x.size()) * total) : 0.0;
}

TEST(MicMixer, Resampler) {
  resampler_t same{48000, 48000};
  std::deque<float> in{1, 2, 3, 4};
  std::vector<float> out;
  EXPECT_EQ(same.input_needed(3), 3u);
  EXPECT_EQ(same.process(in, 3, out), 3u);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(in.size(), 1u);

  resampler_t half{48000, 24000};
  EXPECT_EQ(half.input_needed(0), 0u);
  EXPECT_EQ(half.input_needed(100), 200u);
  std::deque<float> ramp;
  for (int i = 0; i < 200; ++i) {
    ramp.push_back(float(i));
  }
  out.clear();
  EXPECT_EQ(half.process(ramp, 100, out), 200u);
  ASSERT_EQ(out.size(), 100u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], float(2 * i));
  }
  EXPECT_TRUE(ramp.empty());

  // 48 kHz to 44.1 kHz: interpolated values, and the position carries over between calls.
  resampler_t down{48000, 44100};
  std::deque<float> line;
  for (int i = 0; i < 2000; ++i) {
    line.push_back(float(i));
  }
  out.clear();
  std::size_t taken = 0;
  for (int call = 0; call < 10; ++call) {
    ASSERT_LE(down.input_needed(100), line.size());
    taken += down.process(line, 100, out);
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i], double(i) * 48000.0 / 44100.0, 1e-2) << i;
  }
  EXPECT_EQ(taken + line.size(), 2000u);
}

TEST(MicMixer, SelectDevice) {
  const auto names = [](std::initializer_list<const char*> list) {
    std::vector<endpoint_t> v;
    for (const char* n : list) {
      v.push_back(endpoint_t{n, {}, {}, 0});
    }
    return v;
  };
  using result_t = std::optional<std::pair<std::size_t, int>>;
  struct {
    std::vector<endpoint_t> endpoints;
    const char* wanted;
    result_t result;
  } cases[] = {
      {names({"Speakers", "CABLE Input (Loopback Pair)"}), "cable", result_t{{1, 0}}},
      {names({"Steam Streaming Speakers", "Speakers"}), "speakers", result_t{{1, 0}}},
      {names({"Steam Streaming Speakers"}), "steam", std::nullopt},
      {names({"Speakers", "Virtual Speakers", "CABLE Input"}), "", result_t{{2, 3}}},
      {names({"Speakers", "Virtual Speakers"}), "", result_t{{1, 4}}},
      {names({"Steam Streaming Speakers (virtual)", "Speakers"}), "", std::nullopt},
      {names({"CABLE Input", "Steam Streaming Microphone", "Tallowfen Mic Input"}), "",
       result_t{{2, 1}}},
      {names({"CABLE Input", "steam streaming microphone"}), "", result_t{{1, 2}}},
      {names({"Speakers"}), "", std::nullopt},
      {names({"Speakers", "CABLE Input"}), "nothing like it", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mic_input::select_device(c.endpoints, c.wanted), c.result) << c.wanted;
  }
}

TEST(MicMixer, CaptureTwin) {
  const std::vector<endpoint_t> recording{{"Microphone", "k1", {}, 0},
                                          {"CABLE Output", "", {}, 0},
                                          {"Tallowfen Microphone", "", {}, 0}};
  EXPECT_EQ(mic_input::capture_twin({"CABLE Input", "", {}, 0}, recording), 1u);
  EXPECT_EQ(mic_input::capture_twin({"Whatever", "k1", {}, 0}, recording), 0u);
  EXPECT_EQ(mic_input::capture_twin({"Tallowfen Mic Input", "zz", {}, 0}, recording), 2u);
  EXPECT_EQ(mic_input::capture_twin({"Steam Streaming Microphone", "", {}, 0}, recording),
            std::nullopt);
  EXPECT_EQ(mic_input::capture_twin({"Speakers", "", {}, 0}, recording), std::nullopt);
}

TEST(MicMixer, DecodeWithoutADecoderGivesBoundedSilence) {
  hub_t hub{mic_jitter::config_t::standard()};
  player_t player{hub, 48000};
  player_t::lane_t lane; // creation failed: no decoder
  std::uint64_t failures = 0;
  const auto packet = encode_tone(440, 0.5, 1)[0];
  EXPECT_EQ(player.decode(lane, packet, 5760, false, failures), 960u);
  EXPECT_EQ(player.decode(lane, {}, 960, false, failures), 960u);
  EXPECT_EQ(player.decode(lane, {}, 480, false, failures), 480u);
  EXPECT_EQ(player.decode(lane, {}, 0, false, failures), 0u);
  EXPECT_EQ(failures, 0u);

  // A garbage packet falls back to concealment and counts a failure.
  int err = 0;
  lane.decoder.reset(opus_decoder_create(48000, 1, &err));
  const bytes garbage{0xFF, 0xFF, 0xFF};
  EXPECT_EQ(player.decode(lane, garbage, 5760, false, failures), 960u);
  EXPECT_EQ(failures, 1u);
}

TEST(MicMixer, MixesTwoSourcesWithClampAndOneWithout) {
  const auto loud = encode_tone(200, 0.9, 20);
  // Playback starts at the newest packet minus the 60 ms target: packet 17 of 0..19.
  // Reference: what a fresh decoder makes of the packets from there.
  int err = 0;
  OpusDecoder* ref = opus_decoder_create(48000, 1, &err);
  std::vector<float> reference;
  for (std::size_t i = 17; i < loud.size(); ++i) {
    const auto& p = loud[i];
    std::vector<float> pcm(960);
    const int n = opus_decode_float(ref, p.data(), opus_int32(p.size()), pcm.data(), 960, 0);
    reference.insert(reference.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(ref);

  for (int sources : {1, 2}) {
    hub_t hub{mic_jitter::config_t::standard()};
    player_t player{hub, 48000};
    std::vector<std::uint64_t> ids;
    for (int s = 0; s < sources; ++s) {
      ids.push_back(hub.open("s"));
      for (std::size_t i = 0; i < loud.size(); ++i) {
        hub.audio(ids.back(), std::uint16_t(i), 0, loud[i], 1000);
      }
    }
    std::vector<float> out;
    player.render(960 * 10, out, 2000);
    ASSERT_EQ(out.size(), 9600u);
    if (sources == 1) {
      // Bit-for-bit the decoder's output for the packets it played.
      for (std::size_t i = 0; i < 960 * 3; ++i) {
        ASSERT_EQ(out[i], reference[i]) << i;
      }
    } else {
      EXPECT_EQ(peak(out), 1.0f);
    }
  }
}

TEST(MicMixer, MutedSourceIsSilentAndItsBufferResetsAfterFiveSeconds) {
  hub_t hub{mic_jitter::config_t::standard()};
  player_t player{hub, 48000};
  const auto id = hub.open("m");
  hub.set_muted(id, true, 0);
  const auto packets = encode_tone(440, 0.5, 300);
  std::vector<float> out;
  float loudest = 0;
  std::uint64_t now = 1'000'000;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    hub.audio(id, std::uint16_t(i), 0, packets[i], now);
    player.render(960, out, now);
    loudest = std::max(loudest, peak(out));
    now += 20'000;
  }
  EXPECT_EQ(loudest, 0.0f);
  const auto st = hub.source_stats(id);
  EXPECT_GE(st->resets, 1u);
  EXPECT_GT(st->played, 200u); // decoded all along, so the decoder followed the stream
}

TEST(MicMixer, LatencyAndGlitches) {
  hub_t hub{mic_jitter::config_t::standard()};
  player_t player{hub, 48000};
  const auto id = hub.open("l");
  const auto packets = encode_tone(440, 0.5, 3);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    hub.audio(id, std::uint16_t(i), 0, packets[i], 1'000'000);
  }
  std::vector<float> out;
  player.render(480, out, 1'000'000);
  player.handed_to_device(1'030'000, 0, 0); // first hand-over: no glitch
  EXPECT_EQ(hub.glitches(), 0u);
  EXPECT_EQ(hub.ack(id, 0).latency, 30'000u);
  player.handed_to_device(1'040'000, 0, 0);
  player.handed_to_device(1'050'000, 480, 0);
  player.handed_to_device(1'060'000, 0, 0);
  EXPECT_EQ(hub.glitches(), 2u);
  EXPECT_EQ(player.handovers(), 4u);
  // Closing the source between planning and hand-over just drops its entries.
  player.render(960 * 4, out, 1'070'000);
  hub.close(id);
  player.handed_to_device(1'080'000, 100, 0);
  player.render(480, out, 1'090'000);
  EXPECT_EQ(player.lanes(), 0u);
}

// The whole road: packets into the hub, the renderer plays the mix to a PulseAudio null
// sink, and the sink's monitor hears the tone.
TEST(MicMixer, PlaysToTheHostOutput) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t awake = pulse.keep_sink_awake();
  std::this_thread::sleep_for(300ms); // the sink now runs in small blocks

  std::mutex m;
  std::vector<float> heard;
  auto recorder = macsim::pulse::capture_t::open(
      "tfsink.monitor", 48000, 1, 480,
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

  hub_t hub{mic_jitter::config_t::standard()};
  hub.set_renderer_factory(mic_input::output_renderer_factory("TfNull"));
  const auto id = hub.open("Ann");
  ASSERT_TRUE(hub.renderer_running()) << hub.status().problem;
  const auto st = hub.status();
  EXPECT_TRUE(st.rendering);
  EXPECT_EQ(st.device, "TfNull");
  EXPECT_EQ(st.record_device, "Monitor of TfNull");

  const auto packets = encode_tone(440, 0.5, 100); // 2 s
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::this_thread::sleep_until(start + i * 20ms);
    hub.audio(id, std::uint16_t(i), 0, packets[i], mic_input::now_us());
  }
  std::this_thread::sleep_for(300ms);
  const auto ack = hub.ack(id, 0);
  hub.close(id);
  EXPECT_FALSE(hub.renderer_running());
  EXPECT_FALSE(hub.status().rendering);
  recorder.reset();
  pulse.stop(awake);

  EXPECT_EQ(ack.flags, mic_input::ACK_RENDERING);
  EXPECT_GT(ack.latency, 0u);
  EXPECT_LT(ack.latency, 1'000'000u);
  std::lock_guard lock{m};
  // Find the loudest 200 ms (a loaded machine's recorder may miss stretches) and check
  // that it is our tone.
  constexpr std::size_t window = 9600;
  ASSERT_GT(heard.size(), window);
  std::size_t best = 0;
  double best_energy = 0;
  for (std::size_t at = 0; at + window <= heard.size(); at += 480) {
    double e = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      e += double(heard[i]) * heard[i];
    }
    if (e > best_energy) {
      best_energy = e;
      best = at;
    }
  }
  const std::vector<float> second(heard.begin() + std::ptrdiff_t(best),
                                  heard.begin() + std::ptrdiff_t(best + window));
  const double rms = std::sqrt(best_energy / double(window));
  EXPECT_GT(rms, 0.2); // a 0.5 sine has an RMS of 0.35
  EXPECT_GT(tone_share(second, 440, 48000), 0.8);
  EXPECT_LT(tone_share(second, 1000, 48000), 0.05);
}

} // namespace

// Audio from our engine through the library: a tone played into the engine's private sound
// server comes out of decodeAndPlaySample as Opus that libopus decodes back to the tone, with
// the packets sealed (the library asks for encrypted audio), lost packets rebuilt from the
// parity and a block past repair handed on as lost-packet markers.

#include <gtest/gtest.h>

#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio_stream.h"
#include "connection_fixture.h"
#include "connection_state.h"
#include "engine_driver.h"
#include "log_capture.h"
#include "pulse_session.h"

namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<uint8_t>;
using conn_test::recorder_t;

constexpr double k_tone_hz = 1000;

struct audio_sink_t {
  std::mutex mutex;
  std::vector<bytes_t> packets; // empty: a lost-packet marker
  OPUS_MULTISTREAM_CONFIGURATION config{};
  std::size_t count() {
    std::lock_guard lock{mutex};
    return packets.size();
  }
};
audio_sink_t sink;

int on_init(int, const POPUS_MULTISTREAM_CONFIGURATION config, void*, int) {
  sink.config = *config;
  return 0;
}
void on_sample(char* data, int length) {
  std::lock_guard lock{sink.mutex};
  sink.packets.emplace_back(reinterpret_cast<uint8_t*>(data),
                            reinterpret_cast<uint8_t*>(data) + length);
}

// Drops data packets by their place after the first one seen: one per block, then two per
// block (both rebuilt from the two parity shards), then three of one block (past repair).
struct audio_loss_t {
  std::atomic<int> first{-1};
  std::atomic<int> dropped{0};

  static bool filter(const uint8_t* d, int length, void* context) {
    auto* self = static_cast<audio_loss_t*>(context);
    if (length < 12 || d[1] != 97) {
      return false;
    }
    const int seq = d[2] << 8 | d[3];
    int first = self->first;
    if (first < 0) {
      self->first = first = seq;
    }
    const int r = (seq - first + 65536) % 65536;
    const int place = seq % 4;
    bool drop = false;
    if (r >= 300 && r < 500) {
      drop = place == 1;
    } else if (r >= 500 && r < 700) {
      drop = place == 1 || place == 2;
    } else if (((seq & ~3) == ((first + 800) & ~3)) && place != 3) {
      drop = true;
    }
    self->dropped += drop ? 1 : 0;
    return drop;
  }
};

// The strongest frequency of a stretch of samples, by zero crossings of the signal.
double frequency(const std::vector<float>& samples, std::size_t from, std::size_t count) {
  int crossings = 0;
  for (std::size_t i = from; i + 1 < from + count; ++i) {
    crossings += (samples[i] < 0) != (samples[i + 1] < 0) ? 1 : 0;
  }
  return crossings / 2.0 / (static_cast<double>(count) / 48000.0);
}

} // namespace

TEST(engine_audio, tone_comes_through_repaired_and_decrypted) {
  recorder_t::get().reset();
  test_log::clear();
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default(); // the engine inherits PULSE_SERVER
  const auto tone = pulse.play_tone(k_tone_hz, 300.0, 0.5);
  ASSERT_GT(tone, 0);

  engine_test::driver_t d{TF_ENGINE_PATH};
  d.host.add_option("encoder=software");
  d.host.add_option("lan_encryption_mode=1");
  engine_test::launch_t launch;
  launch.encryption = ENCFLG_AUDIO;
  ASSERT_TRUE(d.launch(launch));
  audio_loss_t loss;
  setAudioReceiveFilter(audio_loss_t::filter, &loss);
  AUDIO_CALLBACKS audio;
  QbInitializeAudioCallbacks(&audio);
  audio.init = on_init;
  audio.decodeAndPlaySample = on_sample;
  ASSERT_EQ(d.start(nullptr, &audio), 0) << test_log::text();
  EXPECT_TRUE(AudioEncryptionEnabled) << "featureFlags 167 asks for sealed audio";
  EXPECT_EQ(sink.config.sampleRate, 48000);
  EXPECT_EQ(sink.config.channelCount, 2);
  EXPECT_EQ(sink.config.samplesPerFrame, 48 * AudioPacketDuration);

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline && sink.count() < 1000) {
    ASSERT_EQ(recorder_t::get().count_prefix("terminated"), 0) << test_log::text();
    std::this_thread::sleep_for(50ms);
  }
  QbStopConnection();
  const RTP_AUDIO_STATS stats = *QbGetRTPAudioStats(); // kept until the next connection
  setAudioReceiveFilter(nullptr, nullptr);
  pulse.stop(tone);

  std::lock_guard lock{sink.mutex};
  ASSERT_GE(sink.packets.size(), 1000u) << test_log::text();
  EXPECT_GE(stats.packetCountFecRecovered, 150u) << "dropped " << loss.dropped.load();
  EXPECT_EQ(test_log::text().find("Failed to decrypt audio packet"), std::string::npos);
  EXPECT_TRUE(test_log::contains("Unable to recover audio data block")) << test_log::text();

  int err = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<float> pcm(5760 * 2);
  std::vector<float> left;
  int markers = 0;
  for (const auto& packet : sink.packets) {
    const bool marker = packet.empty();
    markers += marker ? 1 : 0;
    // A marker is concealed by the decoder, as a renderer does.
    const int n = opus_decode_float(decoder, marker ? nullptr : packet.data(),
                                    static_cast<opus_int32>(packet.size()), pcm.data(),
                                    marker ? sink.config.samplesPerFrame : 5760, 0);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      left.push_back(pcm[static_cast<std::size_t>(i) * 2]);
    }
  }
  opus_decoder_destroy(decoder);
  EXPECT_EQ(markers, 3);
  // The last second: loud enough and the tone's pitch within 2 %.
  ASSERT_GE(left.size(), 48000u);
  const std::size_t from = left.size() - 48000;
  double energy = 0;
  for (std::size_t i = from; i < left.size(); ++i) {
    energy += left[i] * left[i];
  }
  EXPECT_GT(std::sqrt(energy / 48000), 0.05);
  EXPECT_NEAR(frequency(left, from, 48000), k_tone_hz, k_tone_hz * 0.02);
  // And across the stretch with two packets rebuilt per block.
  const std::size_t repaired = 550 * 240;
  ASSERT_GT(left.size(), repaired + 24000);
  EXPECT_NEAR(frequency(left, repaired, 24000), k_tone_hz, k_tone_hz * 0.02);
}

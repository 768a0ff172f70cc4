// The session's audio callbacks as the protocol library calls them, with Opus packets made by
// libopus and a private PulseAudio server whose sink monitor is recorded: the tone heard, the
// volume, FW_AUDIO, muting, bad packets and a sink lost mid-stream.

#include "audio_support.h"
#include "streaming/audio/sessionaudio.h"

#include <pulse_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using audiotest::SdlLogCapture;
using namespace std::chrono_literals;

class FwAudio {
public:
  explicit FwAudio(const char* value) {
    if (const char* old = std::getenv("FW_AUDIO")) {
      m_Old = old;
    }
    if (value) {
      setenv("FW_AUDIO", value, 1);
    } else {
      unsetenv("FW_AUDIO");
    }
  }
  ~FwAudio() {
    if (m_Old) {
      setenv("FW_AUDIO", m_Old->c_str(), 1);
    } else {
      unsetenv("FW_AUDIO");
    }
  }

private:
  std::optional<std::string> m_Old;
};

class SessionAudioTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_Pulse.ok()) << m_Pulse.error();
    m_Pulse.use_as_default();
    SessionAudio::setActive(&m_Audio);
  }
  void TearDown() override {
    SessionAudio::arCleanup();
    SessionAudio::setActive(nullptr);
  }

  void init(OPUS_MULTISTREAM_CONFIGURATION config = audiotest::stereoConfig()) {
    EXPECT_EQ(SessionAudio::arInit(AUDIO_CONFIGURATION_STEREO, &config, nullptr, 0), 0);
  }
  static void play(std::vector<unsigned char>& packet) {
    SessionAudio::arDecodeAndPlaySample(reinterpret_cast<char*>(packet.data()),
                                        static_cast<int>(packet.size()));
  }

  tf::testsupport::pulse_session_t m_Pulse;
  SessionAudio m_Audio;
};

TEST_F(SessionAudioTest, FillsTheLibraryCallbacks) {
  AUDIO_CALLBACKS callbacks;
  QbInitializeAudioCallbacks(&callbacks);
  const auto start = callbacks.start;
  const auto stop = callbacks.stop;
  SessionAudio::fillCallbacks(&callbacks);
  EXPECT_EQ(callbacks.init, &SessionAudio::arInit);
  EXPECT_EQ(callbacks.cleanup, &SessionAudio::arCleanup);
  EXPECT_EQ(callbacks.decodeAndPlaySample, &SessionAudio::arDecodeAndPlaySample);
  EXPECT_EQ(callbacks.start, start);
  EXPECT_EQ(callbacks.stop, stop);
  EXPECT_EQ(callbacks.capabilities, AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS);
}

TEST_F(SessionAudioTest, PlaysTheToneAtTheSessionVolume) {
  SdlLogCapture log;
  FwAudio backend{nullptr};
  init();
  ASSERT_TRUE(m_Audio.hasRenderer());
  EXPECT_TRUE(log.contains("Audio stream has 2 channels"));

  auto loud = audiotest::encodeTone(1000, 0.5, 1.2);
  auto soft = audiotest::encodeTone(500, 0.5, 1.2);
  ASSERT_FALSE(loud.empty());
  ASSERT_FALSE(soft.empty());

  m_Pulse.keep_sink_awake();
  std::this_thread::sleep_for(200ms);
  char dir[] = "/tmp/tf-audio-rec-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  audiotest::MonitorRecorder recorder(std::string(dir) + "/monitor.raw");
  ASSERT_TRUE(recorder.started());
  std::this_thread::sleep_for(300ms);

  for (auto& packet : loud) {
    play(packet);
  }
  m_Audio.setVolume(0.5f);
  for (auto& packet : soft) {
    play(packet);
  }
  std::this_thread::sleep_for(400ms);
  const auto samples = recorder.stop();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(m_Audio.packetCount(), static_cast<int>(loud.size() + soft.size()));

  // 0.5 of full scale is about 16400; halved, about 8200.
  const auto windows = audiotest::toneWindows(samples, 4000);
  std::vector<int> loudPeaks;
  std::vector<int> softPeaks;
  for (const auto& w : windows) {
    if (std::abs(w.hz - 1000) < 30) {
      loudPeaks.push_back(w.peak);
    } else if (std::abs(w.hz - 500) < 15) {
      softPeaks.push_back(w.peak);
    }
  }
  ASSERT_GE(loudPeaks.size(), 5u) << windows.size() << " steady windows";
  ASSERT_GE(softPeaks.size(), 5u) << windows.size() << " steady windows";
  std::sort(loudPeaks.begin(), loudPeaks.end());
  std::sort(softPeaks.begin(), softPeaks.end());
  const double loudPeak = loudPeaks[loudPeaks.size() / 2];
  const double softPeak = softPeaks[softPeaks.size() / 2];
  EXPECT_NEAR(loudPeak, 16384, 3000);
  EXPECT_NEAR(softPeak / loudPeak, 0.5, 0.08);
}

TEST_F(SessionAudioTest, BackendChoiceFollowsFwAudio) {
  struct Case {
    const char* value;
    bool renderer;
  };
  for (const Case c : {Case{"SDL", true}, Case{"sdl", true}, Case{"", true},
                       Case{"Pulse", false}, Case{"coreaudio", false}}) {
    SdlLogCapture log;
    FwAudio backend{c.value};
    init();
    EXPECT_EQ(m_Audio.hasRenderer(), c.renderer) << c.value;
    EXPECT_EQ(log.contains(std::string("Unknown audio backend: ") + c.value), !c.renderer)
        << c.value;
    SessionAudio::arCleanup();
    EXPECT_FALSE(m_Audio.hasRenderer());
  }
}

TEST_F(SessionAudioTest, MutedPacketsAreCountedButNeitherPlayedNorUsedToRetry) {
  SdlLogCapture log;
  FwAudio backend{"none"};
  init();
  ASSERT_FALSE(m_Audio.hasRenderer());
  ASSERT_EQ(log.count("Unknown audio backend: none"), 1);
  auto packets = audiotest::encodeTone(440, 0.3, 3.0);
  ASSERT_GE(packets.size(), 600u);

  m_Audio.setMuted(true);
  for (int i = 0; i < 400; i++) {
    play(packets[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(m_Audio.packetCount(), 400);
  EXPECT_EQ(log.count("Unknown audio backend: none"), 1);

  // Unmuted, the missing renderer is retried at the next multiple of 200 only.
  m_Audio.setMuted(false);
  for (int i = 400; i < 599; i++) {
    play(packets[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(log.count("Unknown audio backend: none"), 1);
  play(packets[599]);
  EXPECT_EQ(log.count("Unknown audio backend: none"), 2);
}

TEST_F(SessionAudioTest, BadPacketsAndLayoutsPlayNothingAndEndNothing) {
  SdlLogCapture log;
  FwAudio backend{nullptr};

  // No decoder can be made for a layout with no streams.
  auto noStreams = audiotest::stereoConfig();
  noStreams.streams = 0;
  noStreams.coupledStreams = 0;
  init(noStreams);
  EXPECT_FALSE(m_Audio.hasRenderer());
  EXPECT_FALSE(log.find("Failed to create decoder: ").empty());

  auto noChannels = audiotest::stereoConfig();
  noChannels.channelCount = 0;
  init(noChannels);
  EXPECT_FALSE(m_Audio.hasRenderer());

  init();
  ASSERT_TRUE(m_Audio.hasRenderer());
  std::vector<std::vector<unsigned char>> bad = {
      {},
      {0xFF},
      std::vector<unsigned char>(1500, 0xA5),
      {0x03, 0xFF, 0xFF, 0xFF},
  };
  for (auto& packet : bad) {
    play(packet);
  }
  SessionAudio::arDecodeAndPlaySample(nullptr, 0);
  EXPECT_TRUE(m_Audio.hasRenderer());
  EXPECT_EQ(m_Audio.packetCount(), 5);
  auto good = audiotest::encodeTone(440, 0.3, 0.05);
  for (auto& packet : good) {
    play(packet);
  }
  EXPECT_TRUE(m_Audio.hasRenderer());
}

TEST_F(SessionAudioTest, LostSinkIsRebuiltAtTheNextMultipleOf200WithADropWindow) {
  SdlLogCapture log;
  FwAudio backend{nullptr};
  init();
  ASSERT_TRUE(m_Audio.hasRenderer());
  auto packets = audiotest::encodeTone(440, 0.3, 6.0);
  size_t next = 0;
  auto playNext = [&] { play(packets[next++ % packets.size()]); };

  for (int i = 0; i < 60; i++) {
    playNext();
  }
  // The sink goes away under the playing stream.
  ASSERT_EQ(m_Pulse.run({"pactl", "unload-module", "module-null-sink"}), 0);

  for (int i = 0; i < 2000 && m_Audio.hasRenderer(); i++) {
    playNext();
    if (m_Audio.hasRenderer()) {
      std::this_thread::sleep_for(2ms);
    }
  }
  ASSERT_FALSE(m_Audio.hasRenderer());
  EXPECT_TRUE(log.contains("Reinitializing audio renderer after failure"));

  const int lostAt = m_Audio.packetCount();

  // A new sink arrives. (SDL 2.26 itself crashes when its audio starts with no sink at all,
  // so the sink is back before the retry.)
  ASSERT_EQ(m_Pulse.run({"pactl", "load-module", "module-null-sink", "sink_name=tfsink",
                         "rate=48000", "channels=2"}),
            0);
  ASSERT_EQ(m_Pulse.run({"pactl", "set-default-sink", "tfsink"}), 0);
  const int rebuildAt = (lostAt / 200 + 1) * 200;

  // A server that answers late makes the rebuild slow; that time becomes the drop window.
  const pid_t server = m_Pulse.daemon_pid();
  ASSERT_GT(server, 0);
  while (m_Audio.packetCount() < rebuildAt - 1) {
    playNext();
  }
  EXPECT_FALSE(m_Audio.hasRenderer());
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  std::thread resume([server] {
    std::this_thread::sleep_for(500ms);
    kill(server, SIGCONT);
  });
  playNext();
  resume.join();
  ASSERT_TRUE(m_Audio.hasRenderer());
  EXPECT_EQ(m_Audio.packetCount(), rebuildAt);
  const std::string took = log.find("Audio reinitialization took ");
  ASSERT_FALSE(took.empty());
  const int tookMs = std::atoi(took.c_str() + std::strlen("Audio reinitialization took "));
  EXPECT_GE(tookMs, 400) << took;
  EXPECT_NE(took.find(" ms - starting drop window"), std::string::npos) << took;
  ASSERT_NE(m_Audio.dropUntil(), 0u);

  // Packets inside the window are dropped uncounted; the first after it is counted.
  const Uint32 until = m_Audio.dropUntil();
  while (static_cast<int32_t>(until - SDL_GetTicks()) > 20) {
    playNext();
    if (static_cast<int32_t>(until - SDL_GetTicks()) > 0) {
      EXPECT_EQ(m_Audio.packetCount(), rebuildAt);
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(log.contains("Audio drop window has ended"));
  while (static_cast<int32_t>(until - SDL_GetTicks()) >= 0) {
    std::this_thread::sleep_for(5ms);
  }
  playNext();
  EXPECT_EQ(m_Audio.packetCount(), rebuildAt + 1);
  EXPECT_TRUE(log.contains("Audio drop window has ended"));
  EXPECT_EQ(m_Audio.dropUntil(), 0u);
  EXPECT_TRUE(m_Audio.hasRenderer());
}

TEST(SessionAudioVolume, ScalesSamplesTowardZero) {
  int16_t s16[] = {1001, -1001, 32767, -32768, 1};
  scaleAudioSamples(s16, 5, IAudioRenderer::AudioFormat::Sint16NE, 0.5f);
  EXPECT_EQ(s16[0], 500);
  EXPECT_EQ(s16[1], -500);
  EXPECT_EQ(s16[2], 16383);
  EXPECT_EQ(s16[3], -16384);
  EXPECT_EQ(s16[4], 0);
  float f[] = {0.8f, -0.25f};
  scaleAudioSamples(f, 2, IAudioRenderer::AudioFormat::Float32NE, 0.5f);
  EXPECT_FLOAT_EQ(f[0], 0.4f);
  EXPECT_FLOAT_EQ(f[1], -0.125f);
}

} // namespace

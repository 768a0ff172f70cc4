// The SDL audio renderer on a private PulseAudio server: the device buffer it asks for, the
// drop rule on the library's queue, and the bound on its own SDL queue.

#include "audio_support.h"
#include "streaming/audio/renderers/sdlaud.h"
#include "streaming/audio/sessionaudio.h"

#include <pulse_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using audiotest::SdlLogCapture;

// The library's queue as the test sets it, and the device the renderer opened.
class ProbedSdlRenderer : public SdlAudioRenderer {
public:
  int pending = 0;
  Uint32 queuedBytes() const { return SDL_GetQueuedAudioSize(m_AudioDevice); }
  Uint32 packetBytes() const { return m_FrameSize; }
  // Held still, the queue changes only by what is submitted.
  void pause() { SDL_PauseAudioDevice(m_AudioDevice, 1); }

protected:
  int pendingAudioDuration() override { return pending; }
};

class SdlAudioRendererTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_Pulse.ok()) << m_Pulse.error();
    m_Pulse.use_as_default();
    unsetenv("FW_AUDIO");
  }
  tf::testsupport::pulse_session_t m_Pulse;
};

TEST_F(SdlAudioRendererTest, DeviceBufferFollowsPacketLength) {
  struct Case {
    int samples;
    int channels;
    const char* desired;
  };
  const Case cases[] = {
      {240, 2, "Desired audio buffer: 720 samples (5760 bytes)"},
      {120, 2, "Desired audio buffer: 480 samples (3840 bytes)"},
      {480, 2, "Desired audio buffer: 1440 samples (11520 bytes)"},
      {240, 6, "Desired audio buffer: 720 samples (17280 bytes)"},
  };
  for (const auto& c : cases) {
    SdlLogCapture log;
    auto config = audiotest::stereoConfig(c.samples);
    config.channelCount = c.channels;
    SdlAudioRenderer renderer;
    ASSERT_TRUE(renderer.prepareForPlayback(&config)) << c.samples;
    EXPECT_TRUE(log.contains(c.desired)) << c.desired;
    EXPECT_TRUE(log.contains("SDL audio driver: pulseaudio"));
    EXPECT_EQ(log.find("Obtained audio buffer: ").empty(), false);
    EXPECT_EQ(renderer.getAudioBufferFormat(), IAudioRenderer::AudioFormat::Float32NE);
  }
}

TEST_F(SdlAudioRendererTest, DeviceTestOpensTheConfiguredChannelCount) {
  SdlLogCapture log;
  EXPECT_TRUE(SessionAudio::testAudio(AUDIO_CONFIGURATION_71_SURROUND));
  // 8 channels of 720 float samples.
  EXPECT_TRUE(log.contains("Desired audio buffer: 720 samples (23040 bytes)"));
  EXPECT_TRUE(SessionAudio::testAudio(AUDIO_CONFIGURATION_STEREO));

  setenv("FW_AUDIO", "none", 1);
  EXPECT_FALSE(SessionAudio::testAudio(AUDIO_CONFIGURATION_STEREO));
  unsetenv("FW_AUDIO");
}

TEST_F(SdlAudioRendererTest, RefusesLayoutsItCannotPlay) {
  const OPUS_MULTISTREAM_CONFIGURATION bad[] = {
      {48000, 0, 1, 1, 240, {0, 1}},
      {48000, 9, 1, 1, 240, {0, 1}},
      {0, 2, 1, 1, 240, {0, 1}},
      {48000, 2, 1, 1, 0, {0, 1}},
      {48000, 2, 1, 1, 100000, {0, 1}},
  };
  for (const auto& config : bad) {
    SdlLogCapture log;
    SdlAudioRenderer renderer;
    EXPECT_FALSE(renderer.prepareForPlayback(&config));
    EXPECT_FALSE(log.find("Failed to open audio device: ").empty());
  }
}

TEST_F(SdlAudioRendererTest, DropsPacketsWhileTheLibraryIsBehind) {
  const auto config = audiotest::stereoConfig();
  ProbedSdlRenderer renderer;
  ASSERT_TRUE(renderer.prepareForPlayback(&config));
  int size = static_cast<int>(renderer.packetBytes());
  void* buffer = renderer.getAudioBuffer(&size);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(size, 240 * 2 * 4);
  std::memset(buffer, 0, static_cast<size_t>(size));
  renderer.pause();

  struct Case {
    int pendingMs;
    bool queued;
  };
  for (const Case c : {Case{35, false}, Case{31, false}, Case{30, true}, Case{0, true}}) {
    renderer.pending = c.pendingMs;
    const Uint32 before = renderer.queuedBytes();
    EXPECT_TRUE(renderer.submitAudio(size)) << c.pendingMs;
    EXPECT_EQ(renderer.queuedBytes(), before + (c.queued ? static_cast<Uint32>(size) : 0u))
        << c.pendingMs;
  }
  renderer.pending = 0;
  EXPECT_TRUE(renderer.submitAudio(0));
}

TEST_F(SdlAudioRendererTest, KeepsItsQueueShort) {
  // Submitted as fast as the renderer takes them, two seconds of 5 ms packets would queue two
  // seconds; the renderer waits instead, so the queue stays near 50 ms.
  const auto config = audiotest::stereoConfig();
  ProbedSdlRenderer renderer;
  ASSERT_TRUE(renderer.prepareForPlayback(&config));
  int size = static_cast<int>(renderer.packetBytes());
  void* buffer = renderer.getAudioBuffer(&size);
  std::memset(buffer, 0, static_cast<size_t>(size));
  // The first second a fresh stream may not drain at all while the server starts it; each of
  // those packets waits its 100 ms and is queued anyway.
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(renderer.submitAudio(size));
  }
  Uint32 maxQueued = 0;
  for (int i = 0; i < 400; i++) {
    ASSERT_TRUE(renderer.submitAudio(size));
    maxQueued = std::max(maxQueued, renderer.queuedBytes());
  }
  const Uint32 maxQueuedMs = maxQueued / renderer.packetBytes() * 5;
  // Below 51 ms before the last packet, plus that packet; slack for a device that a loaded
  // machine starves for longer than the renderer's 100 waits.
  EXPECT_LE(maxQueuedMs, 100u);
  EXPECT_GE(maxQueuedMs, 5u);
}

} // namespace

// The microphone sender capturing through SDL from a private PulseAudio server's source that
// hears a tone: what it sends decodes back to the tone; muting, the host's acknowledgements
// with a refusal, and a device that does not exist.

#include "audio_support.h"
#include "mic_test_support.h"
#include "streaming/audio/micsender.h"

#include <pulse_session.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using mictest::Message;
using namespace std::chrono_literals;

struct Report {
  MicSender::Status status;
  bool hasAck;
  MicProtocol::Ack ack;
};

class MicSenderTest : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_Pulse.ok()) << m_Pulse.error();
    m_Pulse.use_as_default();
    unsetenv("SDL_AUDIODRIVER");
    m_Awake = m_Pulse.keep_sink_awake();
  }
  void TearDown() override
  {
    m_Sender.stop();
    m_Pulse.stop(m_Awake);
  }

  std::vector<Report> reports()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Reports;
  }
  std::vector<MicSender::Status> statuses()
  {
    std::vector<MicSender::Status> out;
    for (const Report& r : reports()) {
      out.push_back(r.status);
    }
    return out;
  }
  // Waits up to ten seconds for the condition on what was sent so far.
  bool waitFor(const std::function<bool(const std::vector<Message>&)>& done)
  {
    for (int i = 0; i < 200; ++i) {
      if (done(m_Out.all())) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool waitForAudio(std::size_t frames)
  {
    return waitFor([frames](const std::vector<Message>& sent) { return mictest::audioOf(sent).size() >= frames; });
  }

  tf::testsupport::pulse_session_t m_Pulse;
  pid_t m_Awake = -1;
  mictest::Outbox m_Out;
  std::mutex m_Mutex;
  std::vector<Report> m_Reports;
  MicSender m_Sender{[this](MicSender::Status status, const MicProtocol::Ack* ack) {
                       std::lock_guard<std::mutex> lock(m_Mutex);
                       m_Reports.push_back({status, ack != nullptr, ack != nullptr ? *ack : MicProtocol::Ack{}});
                     },
                     m_Out.sender()};
};

TEST_F(MicSenderTest, SendsTheSourcesToneAsOpusFrames) {
  const pid_t tone = m_Pulse.play_tone(660, 30, 0.5);
  audiotest::SdlLogCapture log;
  ASSERT_TRUE(m_Sender.start("TfMic", false));
  EXPECT_TRUE(m_Sender.isRunning());
  EXPECT_TRUE(log.contains("Microphone: capturing from TfMic")) << testing::PrintToString(log.lines());
  EXPECT_EQ(statuses(), std::vector<MicSender::Status>{MicSender::Live});

  EXPECT_TRUE(waitFor([](const std::vector<Message>& sent) {
    return std::abs(mictest::frequency(mictest::decode(sent)) - 660) < 5;
  })) << mictest::frequency(mictest::decode(m_Out.all()));
  m_Sender.stop();
  m_Pulse.stop(tone);
  EXPECT_FALSE(m_Sender.isRunning());
  EXPECT_EQ(statuses(), (std::vector<MicSender::Status>{MicSender::Live, MicSender::Stopped}));

  const auto sent = m_Out.all();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front().type, MicProtocol::k_StateType);
  EXPECT_EQ(sent.front().bytes.at(1), MicProtocol::MicStateOn);
  EXPECT_FALSE(sent.front().unreliable);
  EXPECT_EQ(sent.back().type, MicProtocol::k_StateType);
  EXPECT_EQ(sent.back().bytes.at(1), MicProtocol::MicStateOff);
  const auto audio = mictest::audioOf(sent);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    EXPECT_TRUE(audio[i].unreliable);
    EXPECT_EQ(mictest::sequenceOf(audio[i]), i);
    if (i > 0) {
      EXPECT_GE(mictest::timeOf(audio[i]), mictest::timeOf(audio[i - 1]));
    }
  }
  EXPECT_EQ(mictest::decode(sent).size(), audio.size() * 960);
}

TEST_F(MicSenderTest, MutingStopsTheAudioAndTellsTheHost) {
  const pid_t tone = m_Pulse.play_tone(440, 30, 0.5);
  ASSERT_TRUE(m_Sender.start("TfMic", false));
  ASSERT_TRUE(waitForAudio(5));
  // Muted just after a periodic state, so that only the mute's own request can send the next
  // state within the second.
  const std::size_t states = mictest::statesOf(m_Out.all()).size();
  ASSERT_TRUE(waitFor([states](const std::vector<Message>& sent) { return mictest::statesOf(sent).size() > states; }));

  m_Sender.setMuted(true);
  m_Sender.setMuted(true); // no change, no report
  EXPECT_EQ(statuses(), (std::vector<MicSender::Status>{MicSender::Live, MicSender::Muted}));
  ASSERT_TRUE(waitFor([](const std::vector<Message>& sent) {
    const auto states = mictest::statesOf(sent);
    return !states.empty() && states.back() == MicProtocol::MicStateMuted;
  }));
  std::this_thread::sleep_for(300ms);
  {
    const auto sent = m_Out.all();
    std::size_t mutedAt = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].type == MicProtocol::k_StateType && sent[i].bytes.at(1) == MicProtocol::MicStateMuted) {
        mutedAt = i;
        break;
      }
    }
    for (std::size_t i = mutedAt; i < sent.size(); ++i) {
      EXPECT_NE(sent[i].type, MicProtocol::k_AudioType) << i;
    }
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < mutedAt; ++i) {
      if (sent[i].type == MicProtocol::k_StateType) {
        before = mictest::timeOf(sent[i]);
      }
    }
    EXPECT_LT(mictest::timeOf(sent[mutedAt]) - before, 1000000u);
  }

  m_Out.take();
  m_Sender.setMuted(false);
  ASSERT_TRUE(waitForAudio(5));
  const auto sent = m_Out.all();
  EXPECT_EQ(sent.front().type, MicProtocol::k_StateType);
  EXPECT_EQ(sent.front().bytes.at(1), MicProtocol::MicStateOn);
  m_Pulse.stop(tone);
  EXPECT_EQ(statuses(), (std::vector<MicSender::Status>{MicSender::Live, MicSender::Muted, MicSender::Live}));
}

TEST_F(MicSenderTest, StartedMutedSendsOnlyItsState) {
  ASSERT_TRUE(m_Sender.start("", true));
  EXPECT_TRUE(m_Sender.start("", true)); // already running: nothing more
  EXPECT_EQ(statuses(), std::vector<MicSender::Status>{MicSender::Muted});
  ASSERT_TRUE(waitFor([](const std::vector<Message>& sent) { return !sent.empty(); }));
  std::this_thread::sleep_for(300ms);
  const auto sent = m_Out.all();
  EXPECT_TRUE(mictest::audioOf(sent).empty());
  EXPECT_EQ(mictest::statesOf(sent).front(), MicProtocol::MicStateMuted);
}

TEST_F(MicSenderTest, AcknowledgementsReportChangesAndARefusalSilencesTheMicrophone) {
  ASSERT_TRUE(m_Sender.start("TfMic", false));
  ASSERT_TRUE(waitForAudio(2));

  // Twelve bytes, or version 0, are not acknowledgements.
  m_Sender.onAck(mictest::ack(0x01, 0x85, 12345, 12).data(), 12);
  m_Sender.onAck(mictest::ack(0x01, 0x85, 12345, 13, 0).data(), 13);
  m_Sender.onAck(nullptr, 13);
  EXPECT_EQ(reports().size(), 1u);

  m_Sender.onAck(mictest::ack(0x01, 0x85, 12345).data(), 13);
  ASSERT_EQ(reports().size(), 2u);
  Report r = reports().back();
  EXPECT_EQ(r.status, MicSender::Live);
  ASSERT_TRUE(r.hasAck);
  EXPECT_EQ(r.ack.flags, 0x01);
  EXPECT_EQ(r.ack.fecHint, 0x85);
  EXPECT_EQ(r.ack.hostDelayUs, 12345u);
  EXPECT_EQ(r.ack.value1, 0x1234);

  // The same flags again: nothing to report.
  m_Sender.onAck(mictest::ack(0x01, 0x00, 999).data(), 13);
  EXPECT_EQ(reports().size(), 2u);
  // Muted, a change of flags reports the muted state.
  m_Sender.setMuted(true);
  m_Sender.onAck(mictest::ack(0x00).data(), 13);
  EXPECT_EQ(statuses(), (std::vector<MicSender::Status>{MicSender::Live, MicSender::Live, MicSender::Muted,
                                                         MicSender::Muted}));
  m_Sender.setMuted(false);

  m_Sender.onAck(mictest::ack(0x08 | 0x01).data(), 13);
  r = reports().back();
  EXPECT_EQ(r.status, MicSender::Refused);
  EXPECT_TRUE(r.hasAck);
  // A block already past the check may still finish; after that nothing leaves.
  std::this_thread::sleep_for(100ms);
  m_Out.take();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(m_Out.size(), 0u);
  const std::size_t before = reports().size();
  m_Sender.stop();
  EXPECT_EQ(reports().size(), before);
  EXPECT_EQ(m_Out.size(), 0u);

  // A new start clears the refusal.
  ASSERT_TRUE(m_Sender.start("TfMic", false));
  EXPECT_EQ(reports().back().status, MicSender::Live);
  ASSERT_TRUE(waitForAudio(2));
  EXPECT_EQ(mictest::sequenceOf(mictest::audioOf(m_Out.all()).front()), 0);
  m_Sender.stop();
  EXPECT_EQ(reports().back().status, MicSender::Stopped);
}

TEST_F(MicSenderTest, ADeviceNobodyHasIsUnavailable) {
  audiotest::SdlLogCapture log;
  EXPECT_FALSE(m_Sender.start("No Such Microphone", false));
  EXPECT_FALSE(m_Sender.isRunning());
  EXPECT_FALSE(log.find("Microphone: opening the input device failed: ").empty())
      << testing::PrintToString(log.lines());
  EXPECT_EQ(statuses(), std::vector<MicSender::Status>{MicSender::Unavailable});
  m_Sender.stop();
  m_Sender.setMuted(true);
  EXPECT_EQ(statuses(), std::vector<MicSender::Status>{MicSender::Unavailable});
  EXPECT_EQ(m_Out.size(), 0u);
}

TEST_F(MicSenderTest, NoSoundSystemIsUnavailable) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  audiotest::SdlLogCapture log;
  EXPECT_FALSE(m_Sender.start("", false));
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_FALSE(log.find("Microphone: SDL audio init failed: ").empty()) << testing::PrintToString(log.lines());
  EXPECT_EQ(statuses(), std::vector<MicSender::Status>{MicSender::Unavailable});
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  // The sound system back, the same sender starts.
  EXPECT_TRUE(m_Sender.start("", false));
  m_Sender.stop();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_EQ(statuses(), (std::vector<MicSender::Status>{MicSender::Unavailable, MicSender::Live, MicSender::Stopped}));
}

} // namespace

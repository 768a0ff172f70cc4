// The microphone sender against our engine through the protocol library. The engine as built
// does not offer the microphone, so it answers the first microphone messages with a refusing
// acknowledgement; the sender reports the refusal and sends nothing more.

#include "streaming/audio/micsender.h"

#include "engine_driver.h"
#include "pulse_session.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<MicSender*> g_Sender{nullptr};
std::atomic<int> g_Acks{0};

void onMessage(std::uint16_t type, const std::uint8_t* data, std::uint16_t length)
{
  if (type != MicProtocol::k_AckType) {
    return;
  }
  ++g_Acks;
  if (MicSender* sender = g_Sender.load()) {
    sender->onAck(data, length);
  }
}

TEST(MicEngine, TheEngineRefusesTheMicrophoneAndTheSenderFallsSilent) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t awake = pulse.keep_sink_awake();
  const pid_t tone = pulse.play_tone(440, 60, 0.5);

  engine_test::driver_t d{TF_ENGINE_PATH};
  d.host.add_option("encoder=software");
  ASSERT_TRUE(d.launch());
  // The player offers the microphone; the engine's capability list lacks it.
  QbSetTallowfenCapabilities(0x7C9);
  QbSetTallowfenMessageHandler(&onMessage);
  ASSERT_EQ(d.start(), 0) << d.host.output();
  EXPECT_EQ(QbGetTallowfenCapabilities().effective & TF_CAP_MICROPHONE, 0u);

  std::mutex mutex;
  std::vector<std::pair<MicSender::Status, bool>> reports;
  std::atomic<int> sent{0};
  std::atomic<int> refusedAt{-1};
  {
    MicSender sender(
        [&](MicSender::Status status, const MicProtocol::Ack* ack) {
          std::lock_guard<std::mutex> lock(mutex);
          reports.emplace_back(status, ack != nullptr && (ack->flags & MicProtocol::k_AckRefused) != 0);
          if (status == MicSender::Refused) {
            refusedAt = sent.load();
          }
        },
        [&](std::uint16_t type, const void* data, std::uint16_t length, bool unreliable) {
          ++sent;
          return QbSendTallowfenMessage(type, data, length, unreliable);
        });
    g_Sender = &sender;
    ASSERT_TRUE(sender.start("TfMic", false));
    for (int i = 0; i < 300 && refusedAt.load() < 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    // What was already past the check may still leave; after that nothing does.
    std::this_thread::sleep_for(200ms);
    const int settled = sent.load();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sent.load(), settled);
    sender.stop();
    EXPECT_EQ(sent.load(), settled); // no goodbye to a host that refused
    g_Sender = nullptr;
  }
  QbStopConnection();
  pulse.stop(tone);
  pulse.stop(awake);

  EXPECT_GE(g_Acks.load(), 1);
  EXPECT_GT(refusedAt.load(), 0);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(MicSender::Live, false));
  EXPECT_EQ(reports[1], std::make_pair(MicSender::Refused, true));
}

} // namespace

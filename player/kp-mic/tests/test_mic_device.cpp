// The device back-end against a private PulseAudio server: a tone played into the sink is
// heard on its microphone source, and what the sender sends decodes to that tone.

#include <gtest/gtest.h>

#include <thread>

#include "kp_mic/sender.h"
#include "mic_fixture.h"
#include "pulse_session.h"

namespace {

using namespace kp_mic_tests;
using namespace std::chrono_literals;

TEST(MicDevice, RecordsAPulseAudioSource) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t awake = pulse.keep_sink_awake();
  const pid_t tone = pulse.play_tone(660, 30, 0.5);
  auto transport = std::make_shared<Transport>();
  std::vector<MicStatus> statuses;
  MicSender sender(std::make_shared<DeviceBackend>(), [] { return std::uint64_t{0}; },
                   [&](MicStatus s, std::optional<Ack>) { statuses.push_back(s); });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sender.start(std::string("TfMic"), false, transport));
  double hz = 0;
  for (int i = 0; i < 100 && std::abs(hz - 660) > 5; ++i) {
    std::this_thread::sleep_for(100ms);
    hz = frequency(decode(transport->all()));
  }
  sender.stop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Microphone: capturing from TfMic\n"), std::string::npos) << err;
  EXPECT_NEAR(hz, 660, 5);
  EXPECT_EQ(statuses, (std::vector<MicStatus>{MicStatus::live, MicStatus::stopped}));

  // A device by a name nobody has is unavailable.
  MicSender missing(std::make_shared<DeviceBackend>(), [] { return std::uint64_t{0}; },
                    [&](MicStatus s, std::optional<Ack>) { statuses.push_back(s); });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.start(std::string("No Such Microphone"), false, transport));
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_NE(err2.find("Microphone: opening the input device failed: "), std::string::npos) << err2;
  EXPECT_EQ(statuses.back(), MicStatus::unavailable);
  pulse.stop(tone);
  pulse.stop(awake);
}

} // namespace

// Microphone capture: chunking, buffer plans and error texts without a server; device choice,
// recording and stopping against a private PulseAudio server whose sources are the inputs.

#include "kp_audio_out/capture.h"
#include "kp_audio_out/capture_coreaudio.h"

#include "CoreAudio/macsim_pulse.h"
#include "pulse_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kp_audio_out::capture::Capture;
using kp_audio_out::capture::CaptureError;
namespace cca = kp_audio_out::capture_coreaudio;

// Frequency from the positive-going zero crossings of the last second; 0 when too quiet.
double tone_frequency(const std::vector<std::int16_t>& pcm) {
  constexpr std::size_t window = 48'000;
  if (pcm.size() < window) {
    return 0;
  }
  const std::size_t begin = pcm.size() - window;
  double energy = 0;
  for (std::size_t i = begin; i < pcm.size(); ++i) {
    energy += double(pcm[i]) * pcm[i];
  }
  if (std::sqrt(energy / window) < 1000) {
    return 0;
  }
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = begin + 1; i < pcm.size(); ++i) {
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      const double t = double(i - 1) + pcm[i - 1] / double(pcm[i - 1] - pcm[i]);
      first = first < 0 ? t : first;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48'000.0 / (last - first) : 0;
}

// Collects chunks and checks each holds exactly the chunk size.
struct Recorder {
  std::mutex m;
  std::vector<std::int16_t> pcm;
  std::atomic<int> chunks{0};
  std::atomic<int> wrong_sizes{0};

  kp_audio_out::capture::ChunkCallback callback(std::size_t chunk) {
    return [this, chunk](std::span<const std::int16_t> c) {
      if (c.size() != chunk) {
        ++wrong_sizes;
      }
      std::lock_guard lg{m};
      pcm.insert(pcm.end(), c.begin(), c.end());
      ++chunks;
    };
  }
  double frequency() {
    std::lock_guard lg{m};
    return tone_frequency(pcm);
  }
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(KpCapture, BuffersAreCutIntoChunksAndLeftoversWait) {
  cca::State state;
  state.delivery.accumulator.assign(480, 0);
  std::vector<std::vector<std::int16_t>> chunks;
  state.delivery.callback = [&](std::span<const std::int16_t> c) {
    chunks.emplace_back(c.begin(), c.end());
  };
  std::vector<std::int16_t> samples(1'400);
  std::iota(samples.begin(), samples.end(), std::int16_t{0});
  AudioQueueBuffer buffer{1'400, samples.data(), 1'400, nullptr, 0, nullptr, 0};

  // No queue to hand the buffer back to: the enqueue fails quietly.
  recording_buffer_ready(&state, nullptr, &buffer);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(state.delivery.filled, 220u);
  buffer.mAudioData = samples.data() + 700;
  recording_buffer_ready(&state, nullptr, &buffer);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(state.delivery.filled, 440u);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    ASSERT_EQ(chunks[c].size(), 480u);
    for (std::size_t i = 0; i < 480; ++i) {
      ASSERT_EQ(chunks[c][i], std::int16_t(c * 480 + i)); // in order, none lost
    }
  }

  {
    std::lock_guard lg{state.mutex};
    state.stopped = true;
  }
  buffer.mAudioDataByteSize = 2'000;
  recording_buffer_ready(&state, nullptr, &buffer);
  EXPECT_EQ(chunks.size(), 2u);
  EXPECT_EQ(state.delivery.filled, 440u);
}

TEST(KpCapture, BufferPlanKeepsFifteenMillisecondsQueued) {
  struct Case {
    std::uint32_t chunk, count, bytes;
  };
  for (const Case c : {Case{480, 4, 960}, Case{960, 3, 1'920}, Case{720, 3, 1'440},
                       Case{240, 6, 480}, Case{719, 4, 1'438}, Case{48, 30, 96}}) {
    const auto plan = cca::buffer_plan(c.chunk);
    EXPECT_EQ(plan.count, c.count) << c.chunk;
    EXPECT_EQ(plan.bytes, c.bytes) << c.chunk;
  }
}

TEST(KpCapture, ErrorTexts) {
  EXPECT_EQ(CaptureError::no_device().text(), "no input device");
  EXPECT_EQ(CaptureError::no_device("Desk Mic").text(), "no input device named \"Desk Mic\"");
  EXPECT_EQ(CaptureError::no_device("").text(), "no input device named \"\"");
  EXPECT_EQ(CaptureError::device_unusable("CoreAudio: requested device is being hogged.").text(),
            "CoreAudio: requested device is being hogged.");
  EXPECT_EQ(CaptureError::call_failed("AudioQueueStart", -66681).text(),
            "AudioQueueStart failed: -66681 (0xfffefb87)");
  EXPECT_EQ(CaptureError::not_available().text(),
            "microphone capture is not available on this platform");
}

TEST(KpCapture, ZeroChunkSizeIsRefusedBeforeAnyDevice) {
  bool called = false;
  auto opened = Capture::open(std::nullopt, 0, [&](auto) { called = true; });
  EXPECT_FALSE(opened.capture);
  ASSERT_TRUE(opened.error);
  EXPECT_EQ(opened.error->kind(), CaptureError::Kind::InvalidChunkSize);
  EXPECT_EQ(opened.error->text(), "microphone capture needs a chunk size above 0 samples");
  EXPECT_FALSE(called);
}

TEST(KpCapture, WithoutAServerThereIsNoInputDevice) {
  tf::testsupport::pulse_session_t pulse; // only for its environment guard
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kestrove-test/native", 1);
  auto by_default = Capture::open(std::nullopt, 480, [](auto) {});
  ASSERT_TRUE(by_default.error);
  EXPECT_EQ(by_default.error->text(), "no input device");
  auto named = Capture::open("TfMic", 480, [](auto) {});
  ASSERT_TRUE(named.error);
  EXPECT_EQ(named.error->text(),
            "AudioObjectGetPropertyData (kAudioHardwarePropertyDevices) failed: -1 (0xffffffff)");
}

TEST(KpCapture, RecordsAToneInChunksFromTheDefaultAndANamedSource) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t awake = pulse.keep_sink_awake();
  const pid_t tone = pulse.play_tone(1'000, 10.0, 0.5);

  for (const std::optional<std::string>& name :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"TfMic"}}) {
    Recorder rec;
    auto opened = Capture::open(name, 480, rec.callback(480));
    ASSERT_TRUE(opened.capture) << opened.error->text();
    EXPECT_TRUE(wait_for([&] { return rec.chunks.load() >= 150; }, 5s)) << rec.chunks.load();
    opened.capture.reset();
    EXPECT_EQ(rec.wrong_sizes.load(), 0);
    EXPECT_NEAR(rec.frequency(), 1'000, 10) << (name ? "\"" + *name + "\"" : "default");
  }
  pulse.stop(tone);
  pulse.stop(awake);
}

TEST(KpCapture, NamedLookupTakesTheFirstMatchAndTrimsOnlyTheDevicesName) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  // Two sources named "Twin": the first hears the sink, the second is silent.
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-remap-source", "source_name=twin_a",
                       "master=tfsink.monitor", "source_properties=device.description=Twin"}),
            0);
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=twin_b",
                       "description=Twin"}),
            0);
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=spaced",
                       "description='Desk Mic  '"}),
            0);
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=blank",
                       "description='   '"}),
            0);

  // The server keeps the blanks; only the lookup trims them.
  auto sources = macsim::pulse::list_sources();
  ASSERT_TRUE(sources);
  std::vector<std::string> descriptions;
  for (const auto& s : *sources) {
    descriptions.push_back(s.description);
  }
  EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), "Desk Mic  "), descriptions.end());
  EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), "   "), descriptions.end());

  auto devices = cca::input_devices();
  ASSERT_TRUE(devices);
  std::vector<std::string> names;
  for (const auto& d : *devices) {
    names.push_back(d.name);
  }
  // Monitors are not inputs; the all-blank name is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"TfMic", "Twin", "Twin", "Desk Mic"}));

  const pid_t awake = pulse.keep_sink_awake();
  const pid_t tone = pulse.play_tone(700, 10.0, 0.5);
  Recorder rec;
  auto twin = Capture::open("Twin", 480, rec.callback(480));
  ASSERT_TRUE(twin.capture) << twin.error->text();
  EXPECT_TRUE(wait_for([&] { return rec.chunks.load() >= 150; }, 5s));
  twin.capture.reset();
  EXPECT_NEAR(rec.frequency(), 700, 7); // the first "Twin", which hears the tone
  pulse.stop(tone);
  pulse.stop(awake);

  auto spaced = Capture::open("Desk Mic", 480, [](auto) {});
  EXPECT_TRUE(spaced.capture) << spaced.error->text();
  spaced.capture.reset();
  for (const char* missing : {"Desk Mic  ", "Nowhere", "twin"}) {
    auto opened = Capture::open(missing, 480, [](auto) {});
    EXPECT_FALSE(opened.capture);
    ASSERT_TRUE(opened.error) << missing;
    EXPECT_EQ(opened.error->text(), "no input device named \"" + std::string(missing) + "\"");
  }
}

TEST(KpCapture, ADeviceThatWentAwayIsNotAlive) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=gone",
                       "description=Gone"}),
            0);
  auto devices = cca::input_devices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  const AudioObjectID gone = devices->back().id;
  EXPECT_FALSE(cca::check_device(gone));
  ASSERT_EQ(pulse.run({"pactl", "unload-module", "module-null-source"}), 0);

  const auto error = cca::check_device(gone);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), CaptureError::Kind::DeviceUnusable);
  EXPECT_EQ(error->text(), "CoreAudio: requested device exists, but isn't alive.");
  // An id the system never handed out cannot even be asked.
  const auto unknown = cca::check_device(0x7FFF'FFF0);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->text(),
            "AudioDeviceGetProperty (kAudioDevicePropertyDeviceIsAlive) failed: -1 (0xffffffff)");
}

TEST(KpCapture, DropWaitsForTheChunkInDeliveryAndNoneFollows) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t awake = pulse.keep_sink_awake();

  std::atomic<int> delivered{0};
  std::atomic<bool> in_delivery{false};
  std::atomic<bool> delivery_done{false};
  auto opened = Capture::open(std::nullopt, 480, [&](std::span<const std::int16_t>) {
    if (++delivered == 3) {
      in_delivery = true;
      std::this_thread::sleep_for(300ms);
      delivery_done = true;
    }
  });
  ASSERT_TRUE(opened.capture) << opened.error->text();
  ASSERT_TRUE(wait_for([&] { return in_delivery.load(); }, 5s));
  opened.capture.reset();
  EXPECT_TRUE(delivery_done.load()); // the drop waited for it
  const int at_drop = delivered.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(delivered.load(), at_drop);
  // The queue's thread may win the lock once more before the drop marks the capture stopped.
  EXPECT_GE(at_drop, 3);
  pulse.stop(awake);
}

} // namespace

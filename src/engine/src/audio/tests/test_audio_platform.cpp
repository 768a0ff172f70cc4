// The macOS sound layer over the stand-ins: the tap's I/O callback and ring, the source
// reader, microphone lookup and permission, and real capture from a private sound server.
#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "TCC/permission_store.h"
#include "audio/audio.h"
#include "audio/tests/audio_test_support.h"
#include "config/config.h"
#include "core/globals.h"
#include "testing/log_capture.h"
#include "testing/manual_wait_clock.h"
#include "audio/macos/av_audio.h"
#include "pulse_session.h"

namespace {

using namespace std::chrono_literals;

std::string status_text(OSStatus s) {
  std::ostringstream os;
  os << ca::detail::StatusView{s};
  return os.str();
}

TEST(audio_platform, core_audio_statuses_in_log_lines) {
  EXPECT_EQ(status_text(kAudioHardwareUnspecifiedError), "'what'");
  EXPECT_EQ(status_text(1165521985), "'ExtA'");
  EXPECT_EQ(status_text(-50), "-50");
  EXPECT_EQ(status_text(0), "0");
  EXPECT_EQ(status_text(0x41420001), "1094844417"); // one byte not printable
}

TEST(audio_platform, microphone_permission_decision) {
  struct case_t {
    AVAuthorizationStatus status;
    std::optional<bool> answer; // what the user says when asked
    bool expected;
    bool asked;
    const char* error_line; // or null
  };
  const char* denied = "Microphone access was denied. Enable Kestrove in System Settings -> "
                       "Privacy & Security -> Microphone.";
  for (const auto& k : std::vector<case_t>{
           {AVAuthorizationStatusAuthorized, std::nullopt, true, false, nullptr},
           {AVAuthorizationStatusRestricted, std::nullopt, false, false,
            "Microphone access is restricted by macOS."},
           {AVAuthorizationStatusDenied, std::nullopt, false, false, denied},
           {AVAuthorizationStatusNotDetermined, true, true, true, nullptr},
           {AVAuthorizationStatusNotDetermined, false, false, true, denied},
       }) {
    SCOPED_TRACE(int(k.status));
    test::log_capture_t log;
    bool asked = false;
    const bool granted =
        platf::request_microphone_permission(k.status, [&](std::function<void(bool)> done) {
          asked = true;
          // The system answers on a thread of its own.
          std::thread([done, a = k.answer.value_or(false)] { done(a); }).detach();
        });
    EXPECT_EQ(granted, k.expected);
    EXPECT_EQ(asked, k.asked);
    EXPECT_EQ(log.contains("Requesting microphone permission for the configured audio sink."),
              k.asked);
    if (k.error_line) {
      EXPECT_EQ(log.count_exact(::error.severity, k.error_line), 1);
    } else {
      EXPECT_EQ(log.count_severity(::error.severity), 0);
    }
  }
}

// A prompt nobody answers (no one at the screen) does not hold the stream's audio set-up:
// after the limit the request counts as refused.
TEST(audio_platform, unanswered_microphone_request_counts_as_refused) {
  test::log_capture_t log;
  std::function<void(bool)> kept; // the system keeps the question open
  const auto started = std::chrono::steady_clock::now();
  const bool granted = platf::request_microphone_permission(
      AVAuthorizationStatusNotDetermined, [&](std::function<void(bool)> done) { kept = done; },
      std::chrono::milliseconds{200});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(granted);
  EXPECT_GE(waited, std::chrono::milliseconds{200});
  EXPECT_LT(waited, std::chrono::seconds{30});
  EXPECT_TRUE(log.contains("no answer within 0 s; counting it as refused"));
  EXPECT_TRUE(log.has(::error.severity, "Microphone access was denied"));
  kept(true); // a late answer finds nobody waiting and harms nothing
  EXPECT_GE(platf::microphone_answer_limit, std::chrono::seconds{1});
  EXPECT_LE(platf::microphone_answer_limit, std::chrono::seconds{10});
}

// An AVAudio with a ring and a tap context but no device: the I/O callback driven by hand.
struct tap_rig_t {
  platf::AVAudio av;
  platf::tap_context_t ctx{};
  std::vector<float> conversion;

  tap_rig_t(std::uint32_t channels, std::uint32_t frame_size, std::uint32_t conversion_frames) {
    EXPECT_TRUE(av.initializeAudioBuffer(std::uint8_t(channels)));
    ctx.owner = &av;
    ctx.channels = channels;
    ctx.sample_rate = 48000;
    ctx.frame_size = frame_size;
    ctx.device_sample_rate = 48000;
    ctx.device_channels = 2;
    if (conversion_frames > 0) {
      conversion.resize(std::size_t(conversion_frames) * channels);
      ctx.conversion_buffer = conversion.data();
      ctx.conversion_buffer_size = std::uint32_t(conversion.size() * 4);
    }
  }
  void cycle(const std::vector<float>* input) {
    AudioBufferList list{};
    if (input) {
      list.mNumberBuffers = 1;
      list.mBuffers[0] =
          AudioBuffer{2, std::uint32_t(input->size() * 4), const_cast<float*>(input->data())};
    }
    platf::systemAudioIOProc(1, nullptr, &list, nullptr, nullptr, nullptr, &ctx);
  }
  std::uint32_t filled() {
    std::uint32_t n = 0;
    TPCircularBufferTail(&av.audioSampleBuffer, &n);
    return n;
  }
  std::vector<float> take() {
    std::uint32_t n = 0;
    auto* p = static_cast<float*>(TPCircularBufferTail(&av.audioSampleBuffer, &n));
    std::vector<float> out(p, p + n / 4);
    TPCircularBufferConsume(&av.audioSampleBuffer, n);
    return out;
  }
  bool signalled() { return av.audioSemaphore->try_acquire(); }
};

TEST(audio_tap_callback, cycles_without_input_write_silence_of_the_cycle_length) {
  struct case_t {
    std::uint32_t channels;
    std::uint32_t frame_size;
    std::uint32_t conversion_frames;
    std::uint32_t expected_frames;
  };
  for (const auto& k : std::vector<case_t>{{2, 480, 480 * 8, 480},
                                           {2, 0, 4096, 512},
                                           {1, 4000, 32000, 2048},
                                           {2, 480, 100, 100},
                                           {2, 480, 0, 480}}) {
    SCOPED_TRACE(k.frame_size);
    tap_rig_t rig{k.channels, k.frame_size, k.conversion_frames};
    rig.ctx.device_channels = k.channels;
    std::fill(rig.conversion.begin(), rig.conversion.end(), 1.0f);
    rig.cycle(nullptr);
    EXPECT_TRUE(rig.signalled());
    const auto out = rig.take();
    EXPECT_EQ(out.size(), std::size_t(k.expected_frames) * k.channels);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(audio_tap_callback, a_cycle_that_does_not_fit_is_dropped_whole_and_still_signalled) {
  tap_rig_t rig{2, 480, 480 * 8};
  const auto capacity = rig.av.audioSampleBuffer.length;
  const std::vector<float> input(480 * 2, 0.5f); // 3840 bytes
  int written = 0;
  while (rig.filled() + 3840 <= capacity) {
    rig.cycle(&input);
    ++written;
  }
  const auto before = rig.filled();
  rig.cycle(&input);
  EXPECT_EQ(rig.filled(), before);
  int signals = 0;
  while (rig.signalled()) {
    ++signals;
  }
  EXPECT_EQ(signals, written + 1);
  EXPECT_EQ(before % 3840, 0u); // never part of a cycle
}

AudioStreamBasicDescription float_pcm(UInt32 channels) {
  return AudioStreamBasicDescription{48000,
                                     kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                     channels * 4,
                                     1,
                                     channels * 4,
                                     channels,
                                     32,
                                     0};
}

TEST(audio_tap_callback, converts_the_stereo_tap_to_the_clients_channels) {
  tap_rig_t rig{6, 480, 480 * 8};
  const auto from = float_pcm(2), to = float_pcm(6);
  ASSERT_EQ(AudioConverterNew(&from, &to, &rig.ctx.converter), 0);
  std::vector<float> input;
  for (int f = 0; f < 480; ++f) {
    input.push_back(float(f) / 480);
    input.push_back(-float(f) / 480);
  }
  rig.cycle(&input);
  const auto out = rig.take();
  ASSERT_EQ(out.size(), 480u * 6);
  for (int f = 0; f < 480; ++f) {
    EXPECT_EQ(out[f * 6], input[f * 2]);
    EXPECT_EQ(out[f * 6 + 1], input[f * 2 + 1]);
    EXPECT_EQ(out[f * 6 + 5], 0.0f);
  }
  AudioConverterDispose(rig.ctx.converter);
}

TEST(audio_tap_callback, a_failed_conversion_never_passes_the_device_samples_on) {
  tap_rig_t rig{6, 480, 0};
  const auto from = float_pcm(2), to = float_pcm(6);
  ASSERT_EQ(AudioConverterNew(&from, &to, &rig.ctx.converter), 0);
  rig.ctx.conversion_buffer_size = 480 * 8 * 24; // but no buffer: the converter fails
  const std::vector<float> input(480 * 2, 0.5f);
  rig.cycle(&input);
  EXPECT_TRUE(rig.signalled());
  const auto out = rig.take();
  EXPECT_EQ(out.size(), 480u * 6); // the same length of silence
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  AudioConverterDispose(rig.ctx.converter);
}

TEST(audio_tap_callback, a_ring_that_was_not_set_up_is_never_written) {
  platf::AVAudio av; // no ring
  platf::tap_context_t ctx{&av, 2, 48000, 480, 48000, 2, nullptr, nullptr, 0};
  const std::vector<float> input(960, 0.5f);
  AudioBufferList list{1, {{2, 3840, const_cast<float*>(input.data())}}};
  platf::systemAudioIOProc(1, nullptr, &list, nullptr, nullptr, nullptr, &ctx);
  platf::systemAudioIOProc(1, nullptr, nullptr, nullptr, nullptr, nullptr, &ctx);
  std::uint32_t n = 0;
  EXPECT_EQ(TPCircularBufferTail(&av.audioSampleBuffer, &n), nullptr);
}

TEST(audio_source_reader,
     assembles_a_block_from_several_writes_and_an_empty_block_is_ready_at_once) {
  auto owned = std::make_unique<platf::AVAudio>();
  platf::AVAudio* av = owned.get();
  ASSERT_TRUE(av->initializeAudioBuffer(2));
  platf::av_mic_t mic{std::move(owned)};
  std::vector<float> empty;
  EXPECT_EQ(mic.sample(empty), platf::capture_status_e::ok);

  // A block larger than the ring: the reader keeps waiting and copying.
  std::vector<float> block(4 * 1536 * 2);
  std::thread producer([av, total = block.size()] {
    std::vector<float> chunk(240 * 2);
    for (std::size_t written = 0; written < total;) {
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = float(written + i);
      }
      std::uint32_t space = 0;
      TPCircularBufferHead(&av->audioSampleBuffer, &space);
      if (space >= chunk.size() * 4) {
        av->write_whole(chunk.data(), std::uint32_t(chunk.size() * 4));
        written += chunk.size();
      }
      av->audioSemaphore->release();
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(mic.sample(block), platf::capture_status_e::ok);
  producer.join();
  for (std::size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(block[i], float(i));
  }
}

// --- Real capture from a private sound server ---------------------------------------------

class audio_pulse : public testing::Test {
protected:
  void SetUp() override {
    saved_ = config::audio;
    config::audio.stream_audio = true;
    config::audio.audio_sink.clear();
    pulse_ = std::make_unique<tf::testsupport::pulse_session_t>();
    ASSERT_TRUE(pulse_->ok()) << pulse_->error();
    pulse_->use_as_default();
    ASSERT_GT(pulse_->keep_sink_awake(), 0);
    macsim::tcc::reset();
    mail::man = std::make_shared<safe::mail_raw_t>();
  }
  void TearDown() override {
    config::audio = saved_;
    mail::man.reset();
    pulse_.reset();
  }

  static audio::config_t viewer_config(int channels) {
    audio::config_t c;
    c.packet_duration = 10;
    c.channels = channels;
    c.flags[audio::config_t::HOST_AUDIO] = true;
    c.flags[audio::config_t::OWN_AUDIO_CONTROL] = true;
    return c;
  }

  // Interleaved blocks of capture_pcm while a tone plays: skip, then keep `keep` blocks.
  std::vector<float> capture_tone(const audio::config_t& config, double hz, int skip, int keep) {
    auto mail = std::make_shared<safe::mail_raw_t>();
    std::vector<float> pcm;
    std::atomic<int> seen{0};
    const pid_t tone = pulse_->play_tone(hz, 8, 0.5);
    EXPECT_GT(tone, 0);
    std::thread t([&] {
      audio::capture_pcm(mail, config, [&](std::vector<float>&& block) {
        const int n = seen++;
        if (n >= skip && n < skip + keep) {
          pcm.insert(pcm.end(), block.begin(), block.end());
        }
      });
    });
    for (int i = 0; i < 3000 && seen < skip + keep; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    mail->event<bool>(mail::shutdown)->raise(true);
    t.join();
    pulse_->stop(tone);
    return pcm;
  }

  std::unique_ptr<tf::testsupport::pulse_session_t> pulse_;
  config::audio_t saved_;
};

TEST_F(audio_pulse, the_system_tap_carries_the_tone_in_the_clients_channel_layout) {
  for (int channels : {2, 6}) {
    SCOPED_TRACE(channels);
    const auto pcm = capture_tone(viewer_config(channels), 440, 30, 60);
    ASSERT_EQ(pcm.size(), std::size_t(60) * 480 * std::size_t(channels));
    for (int ch = 0; ch < 2; ++ch) {
      const auto x = test::channel_of(pcm, channels, ch);
      EXPECT_NEAR(test::zero_crossing_hz(x, 48000), 440, 8);
      EXPECT_NEAR(test::rms(x), 0.5 / std::sqrt(2.0), 0.07);
    }
    for (int ch = 2; ch < channels; ++ch) {
      EXPECT_EQ(test::rms(test::channel_of(pcm, channels, ch)), 0.0); // stereo tap, upmixed
    }
  }
}

TEST_F(audio_pulse, player_capture_puts_opus_packets_of_the_tone_on_audio_packets) {
  audio::config_t config;
  config.packet_duration = 5;
  config.channels = 2;
  config.flags[audio::config_t::HOST_AUDIO] = true;
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail::man->queue<audio::packet_t>(mail::audio_packets);
  auto* session = reinterpret_cast<stream::session_t*>(0x5150);
  const pid_t tone = pulse_->play_tone(1000, 8, 0.5);
  std::thread t([&] { audio::capture(mail, config, session); });

  int err = 0;
  auto* dec = opus_multistream_decoder_create(48000, 2, 1, 1, platf::speaker::map_stereo, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<float> pcm;
  for (int n = 0; n < 400; ++n) { // two seconds of 5 ms packets
    auto p = packets->pop(10s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, session);
    std::vector<float> frame(5760 * 2);
    const int got = opus_multistream_decode_float(
        dec, p->second.data(), opus_int32(p->second.size()), frame.data(), 5760, 0);
    ASSERT_EQ(got, 240);
    if (n >= 200) {
      pcm.insert(pcm.end(), frame.begin(), frame.begin() + 480);
    }
  }
  opus_multistream_decoder_destroy(dec);
  mail->event<bool>(mail::shutdown)->raise(true);
  t.join();
  pulse_->stop(tone);
  const auto left = test::channel_of(pcm, 2, 0);
  EXPECT_NEAR(test::zero_crossing_hz(left, 48000), 1000, 15);
  EXPECT_NEAR(test::rms(left), 0.5 / std::sqrt(2.0), 0.07);
}

TEST_F(audio_pulse, a_named_microphone_is_found_by_its_exact_name_and_captured) {
  const std::string name = "TfMic";
  EXPECT_EQ(platf::AVAudio::microphoneNames(), std::vector<std::string>{name});
  test::log_capture_t log;
  const std::string lower = "tfmic";
  EXPECT_FALSE(platf::AVAudio::findMicrophone(&lower));
  EXPECT_FALSE(platf::AVAudio::findMicrophone(nullptr));
  EXPECT_TRUE(log.contains("Microphone not found: (nil)"));
  ASSERT_TRUE(platf::AVAudio::findMicrophone(&name));

  config::audio.audio_sink = name;
  const auto pcm = capture_tone(viewer_config(2), 660, 30, 60);
  ASSERT_EQ(pcm.size(), std::size_t(60) * 960);
  const auto x = test::channel_of(pcm, 2, 1);
  EXPECT_NEAR(test::zero_crossing_hz(x, 48000), 660, 10);
  EXPECT_GT(test::rms(x), 0.2);
}

TEST_F(audio_pulse, an_unknown_microphone_lists_the_inputs_that_would_work) {
  config::audio.audio_sink = "No Such Mic";
  test::log_capture_t log;
  auto control = platf::audio_control();
  EXPECT_FALSE(control->microphone(platf::speaker::map_stereo, 2, 48000, 480, false, true));
  EXPECT_EQ(log.count_exact(::error.severity, "opening microphone 'No Such Mic' failed. Please set "
                                              "a valid input source in the Kestrove config."),
            1);
  EXPECT_EQ(log.count_exact(::error.severity, "Available inputs:"), 1);
  EXPECT_EQ(log.count_exact(::error.severity, "\tTfMic"), 1);
}

TEST_F(audio_pulse, a_refused_microphone_permission_opens_nothing) {
  config::audio.audio_sink = "TfMic";
  macsim::tcc::set("microphone", macsim::tcc::state_e::denied);
  test::log_capture_t log;
  auto control = platf::audio_control();
  EXPECT_FALSE(control->microphone(platf::speaker::map_stereo, 2, 48000, 480, false, true));
  EXPECT_FALSE(log.contains("Searching for microphone"));
  macsim::tcc::reset();
}

// The system's prompt stays on a screen nobody watches: the stream's audio set-up goes on
// after the bound, as if refused, and asks no more.
TEST_F(audio_pulse, an_unanswered_microphone_prompt_ends_the_set_up_after_the_bound) {
  config::audio.audio_sink = "TfMic";
  macsim::tcc::set("microphone", macsim::tcc::state_e::not_determined);
  macsim::tcc::leave_prompts_open(true);
  test::log_capture_t log;
  auto control = platf::audio_control();
  const auto clock = std::make_shared<test::manual_wait_clock_t>();
  dynamic_cast<platf::macos_audio_control_t&>(*control).answer_clock = clock;
  clock->flow();
  const auto started = clock->now();
  EXPECT_FALSE(control->microphone(platf::speaker::map_stereo, 2, 48000, 480, false, true));
  EXPECT_GE(clock->now() - started, platf::microphone_answer_limit);
  EXPECT_EQ(macsim::tcc::prompt_count("microphone"), 1);
  EXPECT_TRUE(log.contains("Microphone permission: no answer within 5 s; counting it as refused"));
  EXPECT_FALSE(log.contains("Searching for microphone"));
  macsim::tcc::reset();
}

TEST(audio_tap_setup, without_a_sound_server_the_tap_delivers_silence) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/tf-no-server", 1);
  macsim::tcc::reset();
  config::audio_t saved_audio = config::audio;
  config::audio.audio_sink.clear();
  {
    auto control = platf::audio_control();
    auto mic = control->microphone(platf::speaker::map_stereo, 2, 48000, 480, false, true);
    ASSERT_TRUE(mic);
    std::vector<float> block(960, 1.0f);
    EXPECT_EQ(mic->sample(block), platf::capture_status_e::ok);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; }));
  }
  config::audio = saved_audio;
  if (old) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

TEST(audio_tap_setup, an_old_system_or_a_refused_recording_permission_fails_the_set_up) {
  config::audio_t saved_audio = config::audio;
  config::audio.audio_sink.clear();
  {
    setenv("TALLOWFEN_MACSIM_OS_VERSION", "13.6", 1);
    test::log_capture_t log;
    EXPECT_FALSE(platf::request_system_audio_permission());
    EXPECT_TRUE(log.contains("macOS version requirement not met (need 14.0+)"));
    unsetenv("TALLOWFEN_MACSIM_OS_VERSION");
  }
  {
    macsim::tcc::reset();
    macsim::tcc::set("system_audio", macsim::tcc::state_e::denied);
    test::log_capture_t log;
    auto control = platf::audio_control();
    EXPECT_FALSE(control->microphone(platf::speaker::map_stereo, 2, 48000, 480, false, false));
    EXPECT_TRUE(log.has_prefix(::error.severity, "AudioHardwareCreateProcessTap failed: 'nope'"));
    EXPECT_TRUE(log.has(::error.severity, "Failed to setup system audio tap."));
    macsim::tcc::reset();
  }
  config::audio = saved_audio;
}

} // namespace

// The capture loop and the shared audio context, against a scripted audio control.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/audio.h"
#include "config/config.h"
#include "core/globals.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using audio::config_t;
using platf::capture_status_e;

// What the scripted control saw and will answer; shared by every control it makes.
struct script_t {
  std::mutex mutex;
  std::vector<std::string> set_sink_calls;
  int controls_made = 0;
  int opens = 0;
  int good_opens = 1 << 30;              // opens after this many fail
  std::deque<capture_status_e> statuses; // then ok forever
  platf::sink_t sink;
  std::thread::id sampled_on;
  int last_channels = 0;
  std::uint32_t last_frame_size = 0;
};

class scripted_mic_t : public platf::mic_t {
public:
  explicit scripted_mic_t(script_t& s) : s_{s} {}
  capture_status_e sample(std::vector<float>& block) override {
    std::this_thread::sleep_for(2ms);
    std::lock_guard lg{s_.mutex};
    s_.sampled_on = std::this_thread::get_id();
    if (!s_.statuses.empty()) {
      auto st = s_.statuses.front();
      s_.statuses.pop_front();
      return st;
    }
    std::fill(block.begin(), block.end(), 0.25f);
    return capture_status_e::ok;
  }

private:
  script_t& s_;
};

class scripted_control_t : public platf::audio_control_t {
public:
  explicit scripted_control_t(script_t& s) : s_{s} {}
  int set_sink(const std::string& sink) override {
    std::lock_guard lg{s_.mutex};
    s_.set_sink_calls.push_back(sink);
    return 0;
  }
  std::unique_ptr<platf::mic_t> microphone(const std::uint8_t*, int channels, std::uint32_t,
                                           std::uint32_t frame_size, bool, bool) override {
    std::lock_guard lg{s_.mutex};
    ++s_.opens;
    s_.last_channels = channels;
    s_.last_frame_size = frame_size;
    if (s_.opens > s_.good_opens) {
      return nullptr;
    }
    return std::make_unique<scripted_mic_t>(s_);
  }
  bool is_sink_available(const std::string& sink) override { return sink == "speakers"; }
  std::optional<platf::sink_t> sink_info() override {
    std::lock_guard lg{s_.mutex};
    return s_.sink;
  }

private:
  script_t& s_;
};

class audio_capture : public testing::Test {
protected:
  void SetUp() override {
    saved_ = config::audio;
    config::audio.stream_audio = true;
    config::audio.audio_sink.clear();
    audio::set_audio_control_factory([this] {
      std::lock_guard lg{script_.mutex};
      ++script_.controls_made;
      return std::make_unique<scripted_control_t>(script_);
    });
    mail::man = std::make_shared<safe::mail_raw_t>();
  }
  void TearDown() override {
    audio::set_audio_control_factory({});
    config::audio = saved_;
    mail::man.reset();
  }

  static config_t stereo(bool own = false) {
    config_t c;
    c.packet_duration = 10;
    c.channels = 2;
    c.flags[config_t::OWN_AUDIO_CONTROL] = own;
    c.flags[config_t::HOST_AUDIO] = own;
    return c;
  }

  // Runs capture_pcm on a thread until n blocks arrived, then raises shutdown.
  struct run_t {
    std::shared_ptr<safe::mail_raw_t> mail = std::make_shared<safe::mail_raw_t>();
    std::atomic<int> blocks{0};
    std::thread thread;
    std::thread::id consumer_thread;
    std::size_t block_size = 0;
    void start(config_t config) {
      thread = std::thread([this, config] {
        audio::capture_pcm(mail, config, [this](std::vector<float>&& b) {
          consumer_thread = std::this_thread::get_id();
          block_size = b.size();
          ++blocks;
        });
      });
    }
    bool wait_blocks(int n) {
      for (int i = 0; i < 2000 && blocks < n; ++i) {
        std::this_thread::sleep_for(5ms);
      }
      return blocks >= n;
    }
    void finish() {
      mail->event<bool>(mail::shutdown)->raise(true);
      thread.join();
    }
  };

  script_t script_;
  config::audio_t saved_;
};

TEST_F(audio_capture, blocks_reach_the_callback_on_the_capture_thread) {
  run_t run;
  run.start(stereo(true));
  ASSERT_TRUE(run.wait_blocks(3));
  run.finish();
  EXPECT_EQ(run.block_size, 2u * 480u);
  EXPECT_EQ(run.consumer_thread, script_.sampled_on);
  EXPECT_EQ(script_.last_frame_size, 480u);
}

TEST_F(audio_capture, with_sound_switched_off_nothing_is_opened_and_it_returns_after_shutdown) {
  config::audio.stream_audio = false;
  run_t run;
  run.start(stereo());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(run.thread.joinable());
  run.finish();
  EXPECT_EQ(script_.controls_made, 0);
  EXPECT_EQ(run.blocks, 0);
}

TEST_F(audio_capture, refused_parameters_open_nothing_and_wait_for_shutdown) {
  test::log_capture_t log;
  auto config = stereo();
  config.flags[config_t::CUSTOM_SURROUND_PARAMS] = true;
  config.custom_params = {200, 1, 1, {}}; // would read past the 8-byte mapping
  run_t run;
  run.start(config);
  std::this_thread::sleep_for(50ms);
  run.finish();
  EXPECT_EQ(script_.opens, 0);
  EXPECT_TRUE(log.has(::error.severity, "Refusing the client's audio parameters: "));
  EXPECT_TRUE(log.has(::error.severity,
                      "Unable to initialize audio capture. The stream will not have audio."));
}

TEST_F(audio_capture,
       only_the_first_capture_of_a_context_switches_the_sink_and_the_stop_switches_back) {
  script_.sink.default_sink = "speakers";
  config::audio.audio_sink = "headset";
  run_t first, second;
  first.start(stereo());
  ASSERT_TRUE(first.wait_blocks(1));
  config::audio.audio_sink = "another";
  second.start(stereo());
  ASSERT_TRUE(second.wait_blocks(1));
  {
    std::lock_guard lg{script_.mutex};
    EXPECT_EQ(script_.set_sink_calls, (std::vector<std::string>{"headset"}));
  }
  second.finish();
  first.finish(); // the last reference stops the context
  EXPECT_EQ(script_.set_sink_calls, (std::vector<std::string>{"headset", "speakers"}));
  EXPECT_EQ(script_.controls_made, 1);
}

TEST_F(audio_capture, sink_choice_with_and_without_virtual_sinks) {
  struct case_t {
    const char* what;
    std::string default_sink;
    std::string setting;
    bool virtual_sinks;
    bool host_audio;
    int channels;
    std::vector<std::string> expected; // set_sink calls: capture, then context stop
  };
  for (const auto& k : std::vector<case_t>{
           {"the default sink: nothing changes", "speakers", "", false, false, 2, {}},
           {"a virtual sink for the layout", "speakers", "", true, false, 6, {"v51", "speakers"}},
           {"host audio keeps a named sink",
            "speakers",
            "headset",
            true,
            true,
            8,
            {"headset", "speakers"}},
           {"host audio without a sink takes the virtual one", "", "", true, true, 8, {"v71"}},
           {"no default sink: the stop restores the setting",
            "",
            "headset",
            false,
            false,
            2,
            {"headset", "headset"}},
       }) {
    SCOPED_TRACE(k.what);
    script_.set_sink_calls.clear();
    script_.sink = {};
    script_.sink.default_sink = k.default_sink;
    if (k.virtual_sinks) {
      script_.sink.null_sinks = platf::sink_t::null_t{"v20", "v51", "v71"};
    }
    config::audio.audio_sink = k.setting;
    auto config = stereo();
    config.channels = k.channels;
    config.flags[config_t::HOST_AUDIO] = k.host_audio;
    run_t run;
    run.start(config);
    ASSERT_TRUE(run.wait_blocks(1));
    run.finish();
    EXPECT_EQ(script_.set_sink_calls, k.expected);
  }
}

TEST_F(audio_capture, own_control_leaves_the_shared_context_alone) {
  script_.sink.default_sink = "speakers";
  config::audio.audio_sink = "headset";
  run_t run;
  run.start(stereo(true));
  ASSERT_TRUE(run.wait_blocks(2));
  run.finish();
  EXPECT_TRUE(script_.set_sink_calls.empty());
  EXPECT_EQ(script_.controls_made, 1);
}

TEST_F(audio_capture, timeouts_are_dropped_and_reinit_opens_a_new_source) {
  test::log_capture_t log;
  script_.statuses = {capture_status_e::timeout, capture_status_e::timeout,
                      capture_status_e::reinit};
  run_t run;
  run.start(stereo(true));
  ASSERT_TRUE(run.wait_blocks(2));
  run.finish();
  EXPECT_EQ(script_.opens, 2);
  EXPECT_EQ(log.count("Reinitializing audio capture"), 1);
  EXPECT_EQ(log.count("Couldn't re-initialize audio input"), 0);
}

TEST_F(audio_capture, a_source_that_cannot_come_back_is_retried_until_shutdown) {
  test::log_capture_t log;
  script_.statuses = {capture_status_e::reinit};
  script_.good_opens = 1; // every re-open fails
  run_t run;
  run.start(stereo(true));
  for (int i = 0; i < 1000 && log.count("Couldn't re-initialize audio input") < 1; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  run.finish(); // ends the 5-second wait at once
  EXPECT_EQ(log.count("Couldn't re-initialize audio input"), 1);
  EXPECT_EQ(run.blocks, 0);
}

TEST_F(audio_capture, a_failed_status_ends_capture_and_stops_the_encoder_before_shutdown) {
  script_.statuses.assign(20, capture_status_e::ok);
  script_.statuses.push_back(capture_status_e::error);
  auto mail = std::make_shared<safe::mail_raw_t>();
  std::atomic<bool> done{false};
  std::thread t([&] {
    audio::capture(mail, stereo(true), nullptr);
    done = true;
  });
  auto packets = mail::man->queue<audio::packet_t>(mail::audio_packets);
  auto first = packets->pop(10s);
  EXPECT_TRUE(first);
  if (first) {
    EXPECT_EQ(first->first, nullptr);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done); // waits for shutdown
  mail->event<bool>(mail::shutdown)->raise(true);
  t.join();
  EXPECT_TRUE(packets->running());
}

TEST_F(audio_capture, context_sink_availability) {
  script_.sink.default_sink = "speakers";
  {
    auto ref = audio::get_audio_ctx_ref();
    ASSERT_TRUE(ref);
    EXPECT_TRUE(audio::is_audio_ctx_sink_available(*ref));
    ref->sink.default_sink.clear();
    config::audio.audio_sink = "headset";
    EXPECT_FALSE(audio::is_audio_ctx_sink_available(*ref));
    config::audio.audio_sink.clear();
    EXPECT_FALSE(audio::is_audio_ctx_sink_available(*ref));
  }
  audio::audio_ctx_t empty;
  EXPECT_FALSE(audio::is_audio_ctx_sink_available(empty));
}

TEST_F(audio_capture, a_control_without_sink_information_leaves_the_context_without_control) {
  audio::set_audio_control_factory([] { return std::unique_ptr<platf::audio_control_t>{}; });
  test::log_capture_t log;
  run_t run;
  run.start(stereo());
  std::this_thread::sleep_for(50ms);
  run.finish();
  EXPECT_TRUE(log.has(::warning.severity, "There will be no audio"));
  EXPECT_TRUE(log.has(::error.severity,
                      "Unable to initialize audio capture. The stream will not have audio."));
}

} // namespace

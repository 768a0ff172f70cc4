// The recording with the engine as built: an X desktop as the source, a private sound server
// playing a tone, the VideoToolbox family chosen by the probe, the app's lease held by the
// test and one viewer attached. Both renditions record on their own threads, the ring holds
// chunks that each begin with a key frame and sound that decodes to the tone; then a pause,
// a source change, a session handed to a live viewer, the host's own recording and the end of
// the lease, and shutdown.

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "budget/frame_timing.h"
#include "config/config.h"
#include "core/globals.h"
#include "core/utility.h"
#include "app_lease/app_lease.h"
#include "platform/common.h"
#include "pulse_session.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_mp4_h264.h"
#include "rewind/rewind_track.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_service_state.h"
#include "testing/log_capture.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "x_session.h"
#include "testing/thread_names.h"

namespace {

using namespace std::chrono_literals;
using rewind_track::reason_e;
using rewind_track::service;

std::uint64_t host_now() {
  return frame_timing::host_us(std::chrono::steady_clock::now());
}

bool starts_with_idr(const rewind_track::chunk_t& chunk) {
  if (chunk.frames.empty() || !chunk.frames.front().key) {
    return false;
  }
  const auto& first = chunk.frames.front();
  bool idr = false;
  for (auto nal : rewind_mp4::split_annexb({chunk.data.data + first.offset, first.size})) {
    idr = idr || (!nal.empty() && (nal[0] & 0x1f) == 5);
  }
  return idr;
}

// The dominant frequency of the left channel, from its rising zero crossings.
// The tone's frequency from the median period between upward crossings, each counted only
// once the sound has swung through a tenth of its peak: a gap the sound server left, or the
// codec's faint noise in it, neither adds crossings nor moves the median.
double tone_of(const std::vector<float>& left) {
  float peak = 0;
  for (const float v : left) {
    peak = std::max(peak, std::abs(v));
  }
  const float threshold = 0.1f * peak;
  std::vector<std::size_t> ups;
  bool below = false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] < -threshold) {
      below = true;
    } else if (below && left[i] > threshold) {
      ups.push_back(i);
      below = false;
    }
  }
  if (peak == 0 || ups.size() < 2) {
    return 0;
  }
  std::vector<std::size_t> periods;
  for (std::size_t i = 1; i < ups.size(); ++i) {
    periods.push_back(ups[i] - ups[i - 1]);
  }
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return 48000.0 / static_cast<double>(periods[periods.size() / 2]);
}

// The ring's AAC frames through libavcodec's decoder set up with the service's configuration.
std::vector<float> decode_aac(const std::vector<rewind_track::ring_t::audio_packet_t>& packets,
                              const std::vector<std::uint8_t>& config, std::string& error) {
  std::vector<float> left;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto release = util::fail_guard([&] {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  });
  if (!ctx || !packet || !frame || config.empty()) {
    error = "no AAC decoder or configuration";
    return left;
  }
  ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(config.begin(), config.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(config.size());
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    error = "the decoder refused the configuration";
    return left;
  }
  for (const auto& [pts, bytes, samples] : packets) {
    std::vector<std::uint8_t> padded(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    packet->data = padded.data();
    packet->size = static_cast<int>(bytes.size());
    if (avcodec_send_packet(ctx, packet) < 0) {
      error = "a packet was refused";
      return left;
    }
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->format != AV_SAMPLE_FMT_FLTP) {
        error = "unexpected sample format";
        return left;
      }
      const auto* plane = reinterpret_cast<const float*>(frame->extended_data[0]);
      left.insert(left.end(), plane, plane + frame->nb_samples);
      av_frame_unref(frame);
    }
  }
  return left;
}

class rewind_recording : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mail::man) {
      mail::man = std::make_shared<safe::mail_raw_t>();
    }
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    macsim::display::setBackend(macsim::display::makeXBackend(x_.display()));
    x_.run({"xsetroot", "-solid", "#306090"});
    ASSERT_TRUE(pulse_.ok()) << pulse_.error();
    pulse_.use_as_default();
    ASSERT_GT(pulse_.keep_sink_awake(), 0);
    tone_ = pulse_.play_tone(440, 60, 0.5);
    ASSERT_GT(tone_, 0);
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
    // The encoder family as the engine chooses it at start.
    config::video.encoder = "videotoolbox";
    ASSERT_EQ(video::probe_encoders(), 0);
    ASSERT_EQ(video::chosen_encoder, &video::videotoolbox);
    config::rewind.rewind_seconds = 30;
    config::webrtc.webrtc_max_encoder_sessions = 2;
    lease_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_);
  }

  void TearDown() override {
    rewind_track::shutdown();
    rewind_track::set_session_counter({});
    if (HasFailure()) {
      const auto lines = log_.messages();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < 60 || i + 60 >= lines.size()) {
          std::cerr << "log: " << lines[i] << "\n";
        }
      }
    }
    if (lease_) {
      app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
    }
    pulse_.stop(tone_);
    video::chosen_encoder = nullptr;
    macsim::display::setBackend(nullptr);
  }

  // Waits for pred, keeping the app's lease alive as the app's heartbeats do.
  template <class F> bool wait_for(F&& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (lease_) {
        app_lease::lease().heartbeat(*lease_, app_lease::clock::now());
      }
      if (pred()) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  template <class F> auto locked(F&& f) {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    return f(s);
  }

  // The main rendition's chunks as the worker left them, in ms before now, for a failure's
  // message: each chunk's start and end and its frames, the open one, and the window.
  static std::string ring_text(const rewind_track::service_t& s, std::uint64_t oldest_before) {
    const auto now = static_cast<std::int64_t>(host_now());
    const auto ago = [&](std::uint64_t t) {
      return std::to_string((now - static_cast<std::int64_t>(t)) / 1000);
    };
    std::string text = "window " + std::to_string(s.settings.seconds) + " s, own recording " +
                       (s.own_recording ? "on" : "off") + ", memory short " +
                       (s.memory_short ? "yes" : "no") + ", the oldest chunk before from " +
                       ago(oldest_before) + " ms ago; closed (start/end ms ago, frames):";
    for (const auto& chunk : s.ring.chunks[0]) {
      text += " " + ago(chunk->start_us) + "/" + ago(chunk->end_us) + " " +
              std::to_string(chunk->frames.size());
    }
    if (const auto& open = s.ring.open[0]) {
      text += "; open from " + ago(open->start_us) + " ms ago, " +
              std::to_string(open->frames.size()) + " frames";
    }
    return text;
  }

  std::size_t closed_chunks(int r) {
    return locked([&](auto& s) { return s.ring.chunks[r].size(); });
  }

  tf::testsupport::x_session_t x_{{.width = 640, .height = 360}};
  tf::testsupport::pulse_session_t pulse_;
  pid_t tone_ = -1;
  std::unique_ptr<platf::deinit_t> platform_;
  std::optional<std::uint64_t> lease_;
  std::atomic<std::size_t> live_sessions_{0};
  test::log_capture_t log_;
};

TEST_F(rewind_recording, RecordsBothRenditionsAndSoundAndFollowsTheService) {
  rewind_track::install_service();
  rewind_track::set_session_counter([this] { return live_sessions_.load(); });
  rewind_track::set_capture_options([](video::capture_options_t&) {});
  rewind_track::viewer_info_t viewer;
  viewer.id = "player:recording-test";
  viewer.name = "Tester";
  rewind_track::attach_viewer(viewer, {});

  // Both renditions, their threads, and chunks that begin at key frames.
  ASSERT_TRUE(wait_for([&] { return closed_chunks(0) >= 2 && closed_chunks(1) >= 2; }))
      << "nothing was recorded";
  EXPECT_TRUE(log_.has_prefix(::info.severity, "Rewind: recording rendition 0 ("));
  EXPECT_TRUE(log_.has_prefix(::info.severity, "Rewind: recording rendition 1 ("));
  const auto plan = locked([](auto& s) { return s.plan; });
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: recording rendition 0 (" +
                                                  std::to_string(plan.main.height) + "p" +
                                                  std::to_string(plan.main.fps) + ", " +
                                                  std::to_string(plan.main.kbps) + " kbps)"),
            1);
  // The capture's own threads start on the encode thread and inherit its name.
  EXPECT_GE(::test::threads_named("rewind::encode"), 2);
  // Below the live streams, whose capture loops raise their own threads: the recording's
  // encoder and its pool take the cores a live picture leaves.
  for (const int nice : ::test::nice_of_threads_named("rewind::encode")) {
    EXPECT_GT(nice, 0) << "a recording thread runs at the live streams' priority";
  }
  EXPECT_EQ(::test::threads_named("rewind::record"), 2);
  EXPECT_GE(::test::threads_named("rewind::audio"), 1);
  EXPECT_EQ(::test::threads_named("rewind::service"), 1);
  EXPECT_EQ(rewind_track::sessions(), 2u);
  locked([](auto& s) {
    for (int r : {0, 1}) {
      for (const auto& chunk : s.ring.chunks[r]) {
        EXPECT_TRUE(starts_with_idr(*chunk)) << "rendition " << r << " at " << chunk->start_us;
        EXPECT_EQ(chunk->epoch, s.epoch);
        EXPECT_GT(chunk->end_us, chunk->frames.back().pts_us);
      }
    }
    EXPECT_TRUE(s.recording);
    return 0;
  });
  EXPECT_GT(rewind_track::locked_bytes(), 0u);

  // The sound decodes to the tone; a busy machine may take a while to record a second of it.
  std::string error;
  std::vector<float> left;
  ASSERT_TRUE(wait_for([&] {
    // Decoded outside the lock so the recorder is not held up meanwhile.
    auto [packets, config] = locked([](auto& s) {
      return std::pair{s.ring.audio_between(0, UINT64_MAX), s.audio_config};
    });
    if (packets.size() < 2 || config.empty()) {
      return false;
    }
    left = decode_aac(packets, config, error);
    return !error.empty() || left.size() >= 48000u;
  })) << "less than a second of sound was recorded: " << left.size() << " samples";
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_NEAR(tone_of({left.end() - 48000, left.end()}), 440, 15);

  // A shorter window: the worker keeps only its last chunks, the oldest of them only while the
  // window reaches into it, that is while the next one (or, alone, its own end) is at most a
  // second old, and a worker's tick later. The main rendition has a key frame about once a
  // second, so the ring may be down to one closed chunk and the open one.
  const auto oldest_before = locked([](auto& s) { return s.ring.chunks[0].front()->start_us; });
  locked([](auto& s) { return s.settings.seconds = 1; });
  ASSERT_TRUE(wait_for([&] {
    return locked([&](auto& s) {
      const auto& chunks = s.ring.chunks[0];
      if (chunks.empty() || chunks.front()->start_us <= oldest_before) {
        return false;
      }
      const std::uint64_t reach = chunks.size() >= 2 ? chunks[1]->start_us : chunks.front()->end_us;
      return reach + 1'000'000 + 200'000 > host_now();
    });
  })) << "the ring was not trimmed to the window: "
      << locked([&](auto& s) { return ring_text(s, oldest_before); });
  locked([](auto& s) { return s.settings.seconds = 30; });

  // A pause removes the last 300 ms and records nothing; resuming records from then on.
  const auto paused_at = host_now();
  rewind_track::set_gate(reason_e::is_private, paused_at);
  EXPECT_EQ(log_.count_exact(::info.severity,
                             "Rewind: recording paused (private); the last 300 ms were removed"),
            1);
  std::this_thread::sleep_for(400ms);
  locked([&](auto& s) {
    for (int r : {0, 1}) {
      for (const auto& chunk : s.ring.chunks[r]) {
        for (const auto& frame : chunk->frames) {
          EXPECT_LT(frame.pts_us, paused_at - 300'000) << "rendition " << r;
        }
      }
      EXPECT_FALSE(s.ring.open[r] && !s.ring.open[r]->frames.empty()) << r;
    }
    return 0;
  });
  const auto resumed_at = host_now();
  rewind_track::set_gate(reason_e::none, resumed_at);
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: recording resumed"), 1);
  ASSERT_TRUE(wait_for([&] {
    return locked([&](auto& s) {
      return !s.ring.chunks[0].empty() && s.ring.chunks[0].back()->start_us >= resumed_at;
    });
  })) << "recording did not resume";
  locked([&](auto& s) {
    for (const auto& chunk : s.ring.chunks[0]) {
      if (chunk->start_us >= paused_at - 300'000) {
        EXPECT_GE(chunk->start_us, resumed_at);
        EXPECT_TRUE(starts_with_idr(*chunk));
      }
    }
    return 0;
  });

  // A change of the shared source starts a new epoch; the first source only sets the key.
  rewind_track::source_changed("display:main");
  const auto epoch = locked([](auto& s) { return s.epoch; });
  rewind_track::source_changed("window:42");
  EXPECT_EQ(locked([](auto& s) { return s.epoch; }), epoch + 1);
  ASSERT_TRUE(wait_for([&] { return closed_chunks(0) >= 1; })) << "nothing in the new epoch";
  locked([&](auto& s) {
    for (const auto& chunk : s.ring.chunks[0]) {
      EXPECT_EQ(chunk->epoch, epoch + 1);
    }
    return 0;
  });

  // A session handed to a live viewer: the small rendition goes and stays away while the
  // viewer uses it.
  ASSERT_TRUE(rewind_track::yield_session());
  live_sessions_ = 1;
  ASSERT_TRUE(wait_for([] { return rewind_track::sessions() == 1; })) << "the session was kept";
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: stopped recording rendition 1"), 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rewind_track::sessions(), 1u);
  EXPECT_TRUE(locked([](auto& s) { return s.yielded[1]; }));
  EXPECT_EQ(::test::threads_named("rewind::record"), 1);

  // The host's own recording starts over and warms up, then records.
  std::string own_error;
  ASSERT_TRUE(rewind_track::set_own_recording(true, own_error)) << own_error;
  auto status = rewind_track::own_recording_json();
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["reason"], "warming");
  EXPECT_EQ(status["available_ms"], 0);
  ASSERT_TRUE(wait_for([] { return rewind_track::own_recording_json()["reason"] == "none"; }));
  EXPECT_GT(rewind_track::own_recording_json()["available_ms"].get<std::uint64_t>(), 0u);

  // Losing the lease ends the own recording and, with it, the recording.
  const int stops = log_.count_exact(::info.severity, "Rewind: stopped recording rendition 0");
  app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
  lease_.reset();
  ASSERT_TRUE(wait_for([] { return rewind_track::sessions() == 0; })) << "still recording";
  status = rewind_track::own_recording_json();
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["reason"], "off");
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: stopped recording rendition 0"), stops + 1);
  EXPECT_EQ(::test::threads_named("rewind::record"), 0);
  EXPECT_EQ(::test::threads_named("rewind::audio"), 0);

  // Shutdown leaves no runner, no worker and no locked byte.
  rewind_track::shutdown();
  EXPECT_EQ(rewind_track::sessions(), 0u);
  EXPECT_EQ(::test::threads_named("rewind::encode"), 0);
  EXPECT_EQ(::test::threads_named("rewind::record"), 0);
  EXPECT_EQ(::test::threads_named("rewind::service"), 0);
  EXPECT_EQ(locked([](auto& s) { return s.ring.bytes(); }), 0u);
  EXPECT_EQ(rewind_track::locked_bytes(), 0u);
}

TEST_F(rewind_recording, ShutdownWhileRecordingStopsEverythingAndFreesTheRing) {
  rewind_track::install_service();
  rewind_track::set_capture_options([](video::capture_options_t&) {});
  std::string error;
  ASSERT_TRUE(rewind_track::set_own_recording(true, error)) << error;
  ASSERT_TRUE(wait_for([&] { return closed_chunks(0) >= 1; })) << "nothing was recorded";
  EXPECT_EQ(rewind_track::sessions(), 2u);
  EXPECT_GT(rewind_track::locked_bytes(), 0u);

  rewind_track::shutdown();
  EXPECT_EQ(rewind_track::sessions(), 0u);
  EXPECT_EQ(::test::threads_named("rewind::encode") + ::test::threads_named("rewind::record") +
                ::test::threads_named("rewind::audio") + ::test::threads_named("rewind::service"),
            0);
  EXPECT_EQ(rewind_track::locked_bytes(), 0u);
  EXPECT_EQ(rewind_track::own_recording_json()["enabled"], false);
  EXPECT_FALSE(rewind_track::current_epoch());
}

} // namespace

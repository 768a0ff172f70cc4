#include "live_media.h"

#include <cinttypes>
#include <cstdlib>
#include <pthread.h>
#include <vector>

#include <VideoToolbox/VideoToolbox.h>

#include "kp_audio_out/coreaudio.h"
#include "kp_decode/vt.h"
#include "kp_types/clock.h"

namespace kestrove_player::live {

namespace {

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void play(kp_audio_out::coreaudio::AudioOutput& output, const float* samples, std::uint64_t count) {
  if (output.state()->device_changed.exchange(false)) {
    const std::uint32_t frames = output.apply_io_buffer();
    write_err("kestrove-player: audio output device changed: io buffer " + std::to_string(frames) + " frames\n");
  }
  output.queue().write(samples, count);
}

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

} // namespace

void scale_samples(std::span<const float> in, std::uint8_t volume, std::span<float> out) {
  const float k = static_cast<float>(volume) / 100.0f;
  for (std::size_t i = 0; i < in.size() && i < out.size(); ++i) out[i] = volume >= 100 ? in[i] : in[i] * k;
}

gs_audio::PcmCallback audio_callback(std::shared_ptr<std::atomic<std::uint8_t>> volume,
                                     std::shared_ptr<AudioState> state, bool silent) {
  struct Holder {
    std::unique_ptr<kp_audio_out::coreaudio::AudioOutput> output;
    std::vector<float> scratch;
  };
  auto holder = std::make_shared<Holder>();
  return [holder, volume = std::move(volume), state = std::move(state), silent](const gs_audio::PcmFrame& block) {
    if (!holder->output) {
      if (state->output_failed.load()) return;
      kp_audio_out::output::OutputConfig config;
      config.sample_rate = 48'000;
      config.channels = block.channels;
      config.io_buffer_frames = 240;
      config.target_millis = 10.0f;
      config.max_millis = 30.0f;
      config.prime_millis = 5.0f;
      auto opened = kp_audio_out::coreaudio::AudioOutput::open(config);
      if (!opened.output) {
        write_err("kestrove-player: audio output unavailable: " +
                  (opened.error ? opened.error->text() : std::string("no output")) + "\n");
        state->output_failed.store(true);
        return;
      }
      holder->output = std::move(opened.output);
    }
    const float* samples = block.samples.data();
    const std::uint8_t v = volume->load();
    if (silent) {
      holder->scratch.assign(block.samples.size(), 0.0f);
      samples = holder->scratch.data();
    } else if (v < 100) {
      holder->scratch.resize(block.samples.size());
      scale_samples(block.samples, v, holder->scratch);
      samples = holder->scratch.data();
    }
    play(*holder->output, samples, block.samples.size());
    state->frames.fetch_add(block.frames);
  };
}

std::unique_ptr<PresentTrace> PresentTrace::from_environment() {
  const char* path = std::getenv("KESTROVE_PLAYER_PRESENT_TRACE");
  if (!path || !*path) return nullptr;
  return open(path);
}

std::unique_ptr<PresentTrace> PresentTrace::open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return nullptr;
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  std::unique_ptr<PresentTrace> trace(new PresentTrace(f));
  if (std::fputs("rtp_ts,frame,received_us,decode_submitted_us,decoded_us,scheduled_us,render_start_us,drawable_us,"
                 "committed_us,presented_us\n",
                 f) < 0 ||
      std::fflush(f) != 0)
    return nullptr;
  return trace;
}

PresentTrace::~PresentTrace() { std::fclose(file_); }

void PresentTrace::line(const kp_render::present::PresentReport& r) {
  const auto opt = [](const std::optional<std::uint64_t>& v) { return v ? static_cast<std::int64_t>(*v) : -1; };
  const std::lock_guard lock(mutex_);
  std::fprintf(file_, "%" PRIu32 ",%" PRIu32 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRId64 ",%" PRIu64 ",%" PRIu64
                      ",%" PRIu64 ",%" PRId64 "\n",
               r.frame_ids[1], r.frame_ids[0], r.info_times_us[0], r.info_times_us[1], r.info_times_us[2],
               opt(r.target_us), r.taken_us, r.drawable_us, r.committed_us, opt(r.presented_us));
  std::fflush(file_);
}

kp_render::present::ReportCallback present_callback(std::shared_ptr<Counters> counters,
                                                     std::shared_ptr<PresentTrace> trace,
                                                     std::shared_ptr<PipelineHooks> hooks,
                                                     std::shared_ptr<std::atomic<std::uint64_t>> last_rendered) {
  using kp_render::present::PresentKind;
  return [=](kp_render::present::PresentReport r) {
    const std::uint32_t rtp = r.frame_ids[1];
    switch (r.kind) {
    case PresentKind::Rendered:
      if (r.source_time_us) last_rendered->store(*r.source_time_us);
      counters->rendered.fetch_add(1);
      counters->queue_sum_us.fetch_add(sat_sub(r.taken_us, r.info_times_us[2]));
      counters->render_sum_us.fetch_add(sat_sub(r.committed_us, r.taken_us));
      if (hooks && hooks->rendered) hooks->rendered(rtp, r.taken_us, r.committed_us);
      break;
    case PresentKind::Displayed:
      if (trace) trace->line(r);
      if (hooks && hooks->displayed) hooks->displayed(rtp, r.presented_us.value_or(0));
      break;
    case PresentKind::Dropped:
      if (r.taken_us == 0) counters->dropped.fetch_add(1);
      if (hooks && hooks->displayed) hooks->displayed(rtp, 0);
      break;
    }
  };
}

kp_render::present::PresenterConfig presenter_config(options::PresentMode mode, float fps, double refresh_hz) {
  using kp_render::present::PresenterMode;
  kp_render::present::PresenterConfig c;
  switch (mode) {
  case options::PresentMode::lowest: c.mode = PresenterMode::Immediate, c.display_sync = false; break;
  case options::PresentMode::balanced: c.mode = PresenterMode::Immediate, c.display_sync = true; break;
  case options::PresentMode::smooth: c.mode = PresenterMode::Paced; break;
  }
  c.frame_rate = fps;
  c.refresh_rate = refresh_hz > 0 ? static_cast<float>(refresh_hz) : 60.0f;
  return c;
}

FrameGap frame_gap(std::uint32_t last, std::uint32_t now) {
  const std::uint32_t gap = now - last - 1;
  if (gap < 65536) return {gap, gap};
  return {};
}

bool FrameAccounting::arrived(const gs_video::depacketizer::DecodeUnit& unit, std::uint64_t now) {
  if (seen_) {
    const auto gap = frame_gap(last_frame_, unit.frame_number);
    w_.frames_expected += gap.expected;
    w_.frames_missing += gap.missing;
  } else {
    seen_ = true;
    w_.start_us = now;
  }
  last_frame_ = unit.frame_number;
  w_.bytes += unit.data ? unit.data->size() : 0;
  return now > w_.start_us + 1'000'000;
}

void FrameAccounting::received(const gs_video::depacketizer::DecodeUnit& unit) {
  if (const std::uint16_t l = unit.host_latency_tenths_ms; l != 0) {
    if (w_.host_latency_min == 0 || l < w_.host_latency_min) w_.host_latency_min = l;
    w_.host_latency_max = std::max(w_.host_latency_max, l);
    w_.host_latency_sum += l;
    ++w_.host_latency_count;
  }
  ++w_.frames_received;
  ++w_.frames_expected;
  w_.reassembly_sum_us += sat_sub(unit.completion_time_us, unit.first_packet_time_us);
}

void FrameAccounting::decoded(std::uint64_t decoded_us, std::uint64_t enqueued_us) {
  ++w_.frames_decoded;
  w_.decode_sum_us += sat_sub(decoded_us, enqueued_us);
}

StatsWindow FrameAccounting::take(std::uint64_t now, Counters& counters, std::uint32_t format_bits) {
  StatsWindow w = w_;
  w.end_us = now;
  w.rendered = counters.rendered.exchange(0);
  w.dropped = counters.dropped.exchange(0);
  w.queue_sum_us = counters.queue_sum_us.exchange(0);
  w.render_sum_us = counters.render_sum_us.exchange(0);
  w.video_format = format_bits;
  w_ = StatsWindow{};
  w_.start_us = now;
  return w;
}

namespace {

class DecoderLoop {
public:
  explicit DecoderLoop(DecoderSetup s) : s_(std::move(s)), decoder_(s_.format, true, true) {}

  void run() {
    while (auto unit = s_.queue->wait_next()) step(*unit);
  }

private:
  void step(const gs_video::depacketizer::DecodeUnit& unit) {
    const std::uint64_t now = kp_types::clock::now_us();
    if (accounting_.arrived(unit, now)) close_window(now);
    accounting_.received(unit);

    auto result = decoder_.decode(unit.to_access_unit());
    if (auto* error = std::get_if<kp_decode::vt::DecodeError>(&result)) {
      if (error->kind == kp_decode::vt::DecodeErrorKind::TooManyFailures) decoder_.reset();
      s_.queue->idr_requested.store(true);
      s_.queue->flush();
      s_.queue->drop_until_key_frame.store(true);
      s_.queue->feedback().request_idr_frame();
    } else if (auto& frame = std::get<std::unique_ptr<kp_decode::vt::VtFrame>>(result)) {
      accounting_.decoded(kp_types::clock::instant_us(frame->info().decoded_at), unit.completion_time_us);
      if (s_.hooks && s_.hooks->decoded) s_.hooks->decoded(unit.rtp_timestamp, frame->info());
      s_.presenter->submit(std::move(frame));
    }
    if (unit.key_frame) s_.queue->key_frame_decoded.store(true);
  }

  void close_window(std::uint64_t now) {
    StatsWindow w = accounting_.take(now, *s_.counters, s_.format_bits);
    if (auto rtt = s_.control->estimated_rtt_info()) w.rtt_ms = rtt->first;
    WindowOutcome outcome;
    {
      const std::lock_guard lock(s_.budget->mutex);
      outcome = s_.budget->on_stats_window(w, s_.stopping->load());
      if (outcome.prefs_changed) {
        const auto payload = prefs_payload(s_.budget->prefs(), s_.budget->caps(), s_.launch_goal);
        s_.sends->message(0x5602, payload);
      }
    }
    for (auto& [name, fields] : outcome.events)
      s_.sender.send(session::input::Stream{session::stream_event::Event{name, fields}});
    if (outcome.relaunch) s_.sender.send(session::input::Stream{session::stream_event::Relaunch{}});
    if (s_.debug) {
      const auto p = s_.presenter->take_stats();
      write_err("present: submitted " + std::to_string(p.submitted) + " replaced " + std::to_string(p.replaced) +
                " rendered " + std::to_string(p.rendered) + " shown " + std::to_string(p.shown) + "\n");
    }
    if (s_.hooks && s_.hooks->window_closed) s_.hooks->window_closed(w);
  }

  DecoderSetup s_;
  kp_decode::vt::VtDecoder decoder_;
  FrameAccounting accounting_;
};

} // namespace

std::thread start_decoder(DecoderSetup setup) {
  return std::thread([setup = std::move(setup)]() mutable {
    pthread_setname_np(pthread_self(), "kp-decode");
    if (setup.format.codec == kp_types::media::VideoCodec::Av1)
      VTRegisterSupplementalVideoDecoderIfAvailable(kCMVideoCodecType_AV1);
    DecoderLoop loop(std::move(setup));
    loop.run();
  });
}

} // namespace kestrove_player::live

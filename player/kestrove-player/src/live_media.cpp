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
                                                     std::shared_ptr<latency::LatencyTracker> latency,
                                                     std::shared_ptr<std::atomic<std::uint64_t>> shown_host_us) {
  using kp_render::present::PresentKind;
  // The host time and the presentation time of the last picture shown that had a capture time.
  auto anchor = std::make_shared<std::pair<std::uint64_t, std::uint64_t>>();
  return [=](kp_render::present::PresentReport r) {
    const std::uint32_t rtp = r.frame_ids[1];
    switch (r.kind) {
    case PresentKind::Rendered:
      counters->rendered.fetch_add(1);
      counters->queue_sum_us.fetch_add(sat_sub(r.taken_us, r.info_times_us[2]));
      counters->render_sum_us.fetch_add(sat_sub(r.committed_us, r.taken_us));
      if (latency) latency->on_rendered(rtp, r.taken_us, r.committed_us);
      break;
    case PresentKind::Displayed:
      // The picture on screen, as clips are asked for up to it. A repeat (sent again with no
      // capture time: the host's screen did not change) shows that screen as it is now, so its
      // host time moves on with the player's clock from the last picture that had one.
      if (r.presented_us && r.source_time_us) {
        *anchor = {*r.source_time_us, *r.presented_us};
        shown_host_us->store(*r.source_time_us);
      } else if (r.presented_us && anchor->first != 0) {
        shown_host_us->store(anchor->first + sat_sub(*r.presented_us, anchor->second));
      }
      if (trace) trace->line(r);
      if (latency) latency->on_displayed(rtp, r.presented_us.value_or(0));
      break;
    case PresentKind::Dropped:
      if (r.taken_us == 0) counters->dropped.fetch_add(1);
      if (latency) latency->on_displayed(rtp, 0);
      break;
    }
  };
}

coach::Overlay presenter_overlay(std::weak_ptr<kp_render::present::Presenter> presenter) {
  return [presenter = std::move(presenter)](const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    if (auto p = presenter.lock()) p->set_overlay(0, pixels, width, height);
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
    w_.frames_lost += gap.missing;
  } else {
    seen_ = true;
    w_.window_start_us = now;
  }
  last_frame_ = unit.frame_number;
  bytes_ += unit.data ? unit.data->size() : 0;
  return now > w_.window_start_us + 1'000'000;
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
  w_.reassembly_us_total += sat_sub(unit.completion_time_us, unit.first_packet_time_us);
  if (unit.input_sequence != 0 && unit.input_sequence != input_number_) {
    input_number_ = unit.input_sequence;
    ++input_changes_;
  }
}

void FrameAccounting::decoded(std::uint64_t decoded_us, std::uint64_t enqueued_us) {
  ++w_.frames_decoded;
  w_.decode_us_total += sat_sub(decoded_us, enqueued_us);
}

ClosedWindow FrameAccounting::take(std::uint64_t now, Counters& counters, std::uint32_t format_bits) {
  ClosedWindow out{w_, bytes_};
  stats::StatsSnapshot& w = out.snapshot;
  w.window_end_us = now;
  w.frames_rendered = static_cast<std::uint32_t>(counters.rendered.exchange(0));
  w.frames_dropped = static_cast<std::uint32_t>(counters.dropped.exchange(0));
  w.queue_us_total = counters.queue_sum_us.exchange(0);
  w.render_us_total = counters.render_sum_us.exchange(0);
  w.video_format = format_bits;
  w_ = stats::StatsSnapshot{};
  w_.window_start_us = now;
  bytes_ = 0;
  return out;
}

namespace {

// "Budget { ... }" of the host's latest budget message for the debug line.
std::string host_budget_text(const std::optional<gs_session::tallowfen::Budget>& b) {
  if (!b) return "none";
  return "Budget { max_kbps: " + std::to_string(b->max_kbps) + ", upload_kbps: " + std::to_string(b->upload_kbps) +
         ", reserved_kbps: " + std::to_string(b->reserved_kbps) + ", height: " + std::to_string(b->height) +
         ", fps: " + std::to_string(b->fps) + ", path: " + std::to_string(b->path) +
         ", goal: " + std::to_string(b->goal) + ", limit: " + std::to_string(b->limit) + " }";
}

class DecoderLoop {
public:
  explicit DecoderLoop(DecoderSetup s)
      : s_(std::move(s)), decoder_(s_.format, true, true),
        bookkeeping_(s_, [control = s_.control] { return connection_facts(*control); }) {}

  void run() {
    while (auto unit = s_.queue->wait_next()) step(*unit);
  }

private:
  void step(const gs_video::depacketizer::DecodeUnit& unit) {
    bookkeeping_.arrived(unit, kp_types::clock::now_us());
    auto result = decoder_.decode(unit.to_access_unit());
    if (auto* error = std::get_if<kp_decode::vt::DecodeError>(&result)) {
      if (error->kind == kp_decode::vt::DecodeErrorKind::TooManyFailures) decoder_.reset();
      s_.queue->idr_requested.store(true);
      s_.queue->flush();
      s_.queue->drop_until_key_frame.store(true);
      s_.queue->feedback().request_idr_frame();
    } else if (auto& frame = std::get<std::unique_ptr<kp_decode::vt::VtFrame>>(result)) {
      bookkeeping_.decoded(unit, kp_types::clock::instant_us(frame->info().decoded_at));
      s_.presenter->submit(std::move(frame));
    }
    if (unit.key_frame) s_.queue->key_frame_decoded.store(true);
  }

  DecoderSetup s_;
  kp_decode::vt::VtDecoder decoder_;
  DecoderBookkeeping bookkeeping_;
};

} // namespace

ConnectionFacts connection_facts(gs_session::control::Shared& control) {
  const gs_session::tallowfen::TallowfenSession& session = control.session();
  return {control.estimated_rtt_info(), session.budget(), session.host_timing(), session.clock_offset()};
}

DecoderBookkeeping::DecoderBookkeeping(const DecoderSetup& setup, Facts facts) : s_(setup), facts_(std::move(facts)) {}

void DecoderBookkeeping::arrived(const gs_video::depacketizer::DecodeUnit& unit, std::uint64_t now) {
  const bool due = accounting_.arrived(unit, now);
  bandwidth_.add_bytes(unit.data ? unit.data->size() : 0, now);
  if (due) close_window(now);
  accounting_.received(unit);
}

void DecoderBookkeeping::decoded(const gs_video::depacketizer::DecodeUnit& unit, std::uint64_t decoded_us) {
  accounting_.decoded(decoded_us, unit.completion_time_us);
  s_.latency->on_decoded(unit.rtp_timestamp, {unit.local_capture_time_us, unit.first_packet_time_us,
                                              unit.completion_time_us, decoded_us, unit.host_processing_time_us});
}

void DecoderBookkeeping::close_window(std::uint64_t now) {
  const latency::LatencyWindow latency = s_.latency->close_window();
  s_.latency->flush_log();
  ClosedWindow closed = accounting_.take(now, *s_.counters, s_.format_bits);
  stats::StatsSnapshot& snapshot = closed.snapshot;
  const ConnectionFacts facts = facts_();
  const auto& host_budget = facts.host_budget;

  live_budget::WindowOutcome outcome;
  std::string budget_state;
  {
    const std::lock_guard lock(s_.budget->mutex);
    live_budget::LiveBudget& budget = s_.budget->budget;
    live_budget::StatsWindow w;
    w.window_start_us = snapshot.window_start_us;
    w.decode_us_total = snapshot.decode_us_total;
    w.frames_received = snapshot.frames_received;
    w.frames_decoded = snapshot.frames_decoded;
    w.frames_expected = snapshot.frames_expected;
    w.frames_lost = snapshot.frames_lost;
    const auto rtt = facts.rtt ? std::optional<std::int32_t>(static_cast<std::int32_t>(facts.rtt->first)) : std::nullopt;
    outcome = budget.on_stats_window(w, now, closed.bytes, live_budget::codec_index_of_format(s_.format_bits), rtt,
                                     host_budget ? &*host_budget : nullptr, s_.stopping->load());
    if (outcome.has_event)
      s_.sender.send(session::input::Stream{session::stream_event::Event{"budget", live_budget::budget_event(outcome)}});
    if (outcome.prefs_changed) s_.sends->prefs(budget);
    if (s_.debug) budget_state = budget.state().debug_text();
  }
  if (outcome.reconnect) s_.sender.send(session::input::Stream{session::stream_event::Relaunch{}});

  if (s_.debug && s_.presenter) {
    const auto p = s_.presenter->take_stats();
    write_err("present: submitted " + std::to_string(p.submitted) + " replaced " + std::to_string(p.replaced) +
              " rendered " + std::to_string(p.rendered) + " shown " + std::to_string(p.shown) + " not_shown " +
              std::to_string(p.not_shown) + " render_failed " + std::to_string(p.render_failed) + " cache_flushes " +
              std::to_string(p.cache_flushes) + " interval " + p.interval.debug_text() + " jitter " +
              p.jitter.debug_text() + "; frames' input number " + std::to_string(accounting_.input_number()) + " (" +
              std::to_string(accounting_.input_changes()) + " changes); budget " + budget_state + "; host 0x5603 " +
              host_budget_text(host_budget) + "\n");
  }

  // The round trip read again, as the statistics show it.
  const ConnectionFacts now_facts = facts_();
  snapshot.rtt_ms = now_facts.rtt ? static_cast<std::int32_t>(now_facts.rtt->first) : 0;
  snapshot.rtt_variance_ms = now_facts.rtt ? static_cast<std::int32_t>(now_facts.rtt->second) : 0;
  snapshot.host_timing = facts.host_timing;
  {
    const std::lock_guard lock(s_.budget->mutex);
    snapshot.budget = s_.budget->budget.report();
  }
  snapshot.bitrate_mbps = bandwidth_.average_mbps(now);
  snapshot.clock_offset = facts.clock_offset;
  snapshot.latency = latency;
  snapshot.width = s_.width;
  snapshot.height = s_.height;
  s_.stats->publish(snapshot);
}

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

#include "CoreAudio/macsim_output.h"

#include "pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace macsim::pulse {
namespace {

using namespace std::chrono_literals;

class stream_playback_t final : public playback_t {
public:
  stream_playback_t(std::uint32_t channels, std::uint32_t target_frames, fill_fn_t fill,
                    handed_fn_t handed)
      : channels_{channels},
        target_frames_{target_frames}, fill_{std::move(fill)}, handed_{std::move(handed)} {}
  ~stream_playback_t() override { conn_.reset(); }

  static void on_write(pa_stream* s, size_t bytes, void* user) {
    auto* self = static_cast<stream_playback_t*>(user);
    const std::size_t frame_bytes = sizeof(float) * self->channels_;
    const std::size_t frames = bytes / frame_bytes;
    if (frames == 0) {
      return;
    }
    void* data = nullptr;
    size_t size = frames * frame_bytes;
    if (pa_stream_begin_write(s, &data, &size) < 0 || !data || size < frame_bytes) {
      return;
    }
    const std::size_t n = size / frame_bytes;
    self->fill_(static_cast<float*>(data), std::uint32_t(n));
    pa_stream_write(s, data, n * frame_bytes, nullptr, 0, PA_SEEK_RELATIVE);
    // The server asks for more when its queue falls below the target; what it still holds
    // is roughly the target less what it asked for, and nothing after an underflow.
    std::size_t backlog = self->target_frames_ > frames ? self->target_frames_ - frames : 0;
    if (self->underflow_.exchange(false)) {
      backlog = 0;
    }
    self->handed_(backlog);
  }

  static void on_underflow(pa_stream*, void* user) {
    static_cast<stream_playback_t*>(user)->underflow_ = true;
  }

  std::unique_ptr<connection_t> conn_;

private:
  std::uint32_t channels_;
  std::uint32_t target_frames_;
  fill_fn_t fill_;
  handed_fn_t handed_;
  std::atomic<bool> underflow_{false};
};

} // namespace

std::optional<std::vector<sink_info_t>> list_sinks() {
  auto conn = connection_t::connect("Kestrove output list");
  if (!conn) {
    return std::nullopt;
  }
  struct state_t {
    connection_t* conn;
    std::vector<sink_info_t> list;
    std::string default_sink;
  } state{conn.get(), {}, {}};
  pa_threaded_mainloop_lock(conn->loop);
  conn->wait(pa_context_get_server_info(
      conn->ctx,
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* st = static_cast<state_t*>(user);
        if (info && info->default_sink_name) {
          st->default_sink = info->default_sink_name;
        }
        pa_threaded_mainloop_signal(st->conn->loop, 0);
      },
      &state));
  conn->wait(pa_context_get_sink_info_list(
      conn->ctx,
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* st = static_cast<state_t*>(user);
        if (eol != 0 || !info) {
          pa_threaded_mainloop_signal(st->conn->loop, 0);
          return;
        }
        sink_info_t s;
        s.name = info->name ? info->name : "";
        s.description = info->description ? info->description : s.name;
        s.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
        s.rate = info->sample_spec.rate;
        st->list.push_back(std::move(s));
      },
      &state));
  pa_threaded_mainloop_unlock(conn->loop);
  for (auto& s : state.list) {
    s.is_default = s.name == state.default_sink;
  }
  return std::move(state.list);
}

std::unique_ptr<playback_t> playback_t::open(const std::string& sink, std::uint32_t rate,
                                             std::uint32_t channels, std::uint32_t period_frames,
                                             fill_fn_t fill, handed_fn_t handed,
                                             const std::vector<int>& positions) {
  if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX || period_frames == 0 || !fill ||
      !handed || (!positions.empty() && positions.size() != channels)) {
    return nullptr;
  }
  auto conn = connection_t::connect("Kestrove output");
  if (!conn) {
    return nullptr;
  }
  // About four periods queued: small enough for a microphone, large enough not to starve.
  const std::uint32_t target = period_frames * 4;
  auto play =
      std::make_unique<stream_playback_t>(channels, target, std::move(fill), std::move(handed));
  pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, rate, std::uint8_t(channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    map.map[i] = pa_channel_position_t(positions[i]);
  }
  if (!pa_channel_map_valid(&map)) {
    return nullptr;
  }

  pa_threaded_mainloop_lock(conn->loop);
  pa_stream* s = pa_stream_new(conn->ctx, "Kestrove microphones", &sample_format, &map);
  bool ok = s != nullptr;
  if (ok) {
    conn->stream = s;
    pa_stream_set_write_callback(s, &stream_playback_t::on_write, play.get());
    pa_stream_set_underflow_callback(s, &stream_playback_t::on_underflow, play.get());
    pa_stream_set_state_callback(
        s,
        [](pa_stream*, void* user) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0);
        },
        conn->loop);
    const std::uint32_t frame_bytes = std::uint32_t(sizeof(float)) * channels;
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = target * frame_bytes;
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = period_frames * frame_bytes;
    attr.fragsize = std::uint32_t(-1);
    ok = pa_stream_connect_playback(s, sink.empty() ? nullptr : sink.c_str(), &attr,
                                    PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
    while (ok) {
      const auto state = pa_stream_get_state(s);
      if (state == PA_STREAM_READY) {
        break;
      }
      if (!PA_STREAM_IS_GOOD(state)) {
        ok = false;
        break;
      }
      pa_threaded_mainloop_wait(conn->loop);
    }
  }
  pa_threaded_mainloop_unlock(conn->loop);
  if (!ok) {
    conn.reset(); // the stream goes before the object its callbacks point at
    return nullptr;
  }
  play->conn_ = std::move(conn);
  return play;
}

} // namespace macsim::pulse

#include "CoreAudio/macsim_pulse.h"

#include "pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace macsim::pulse {
namespace {

using namespace std::chrono_literals;

std::string prop(pa_proplist* list, const char* key) {
  const char* v = list ? pa_proplist_gets(list, key) : nullptr;
  return v ? v : "";
}

class stream_capture_t final : public capture_t {
public:
  stream_capture_t(std::uint32_t channels, std::uint32_t chunk_frames, chunk_fn_t fn)
      : channels_{channels}, chunk_frames_{chunk_frames}, fn_{std::move(fn)} {
    pending_.reserve(std::size_t(channels) * chunk_frames);
  }
  // The stream goes first: its thread may be inside on_read until the loop stops.
  ~stream_capture_t() override { conn_.reset(); }
  bool silent() const override { return false; }

  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<stream_capture_t*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) {
        return;
      }
      self->take(static_cast<const float*>(data), bytes / sizeof(float));
      pa_stream_drop(s);
    }
  }

  void take(const float* samples, std::size_t count) {
    const std::size_t chunk = std::size_t(channels_) * chunk_frames_;
    while (count > 0) {
      const std::size_t n = std::min(count, chunk - pending_.size());
      if (samples) {
        pending_.insert(pending_.end(), samples, samples + n);
        samples += n;
      } else {
        pending_.insert(pending_.end(), n, 0.0f); // a hole in the stream
      }
      count -= n;
      if (pending_.size() == chunk) {
        fn_(pending_.data(), chunk_frames_);
        pending_.clear();
      }
    }
  }

  std::unique_ptr<connection_t> conn_;

private:
  std::uint32_t channels_;
  std::uint32_t chunk_frames_;
  chunk_fn_t fn_;
  std::vector<float> pending_;
};

class silent_capture_t final : public capture_t {
public:
  silent_capture_t(std::uint32_t rate, std::uint32_t chunk_frames, chunk_fn_t fn)
      : fn_{std::move(fn)} {
    const auto period = std::chrono::nanoseconds(std::int64_t(chunk_frames) * 1'000'000'000 / rate);
    thread_ = std::thread([this, period, chunk_frames] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        next += period;
        std::this_thread::sleep_until(next);
        if (!stop_.load()) {
          fn_(nullptr, chunk_frames);
        }
      }
    });
  }
  ~silent_capture_t() override {
    stop_ = true;
    thread_.join();
  }
  bool silent() const override { return true; }

private:
  chunk_fn_t fn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace

std::optional<std::vector<source_info_t>> list_sources() {
  auto conn = connection_t::connect("Kestrove device list");
  if (!conn) {
    return std::nullopt;
  }
  struct state_t {
    connection_t* conn;
    std::vector<source_info_t> list;
    bool done = false;
  } state{conn.get(), {}, false};
  pa_threaded_mainloop_lock(conn->loop);
  pa_operation* op = pa_context_get_source_info_list(
      conn->ctx,
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* st = static_cast<state_t*>(user);
        if (eol != 0 || !info) {
          st->done = true;
          pa_threaded_mainloop_signal(st->conn->loop, 0);
          return;
        }
        source_info_t s;
        s.name = info->name ? info->name : "";
        s.description = info->description ? info->description : s.name;
        s.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
        s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        s.channels = info->channel_map.channels;
        s.port_unavailable =
            info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO;
        st->list.push_back(std::move(s));
      },
      &state);
  if (!op) {
    pa_threaded_mainloop_unlock(conn->loop);
    return std::nullopt;
  }
  while (!state.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(conn->loop);
  }
  pa_operation_unref(op);
  pa_threaded_mainloop_unlock(conn->loop);
  return std::move(state.list);
}

std::optional<std::string> default_source() {
  auto conn = connection_t::connect("Kestrove device list");
  if (!conn) {
    return std::nullopt;
  }
  struct state_t {
    connection_t* conn;
    std::optional<std::string> name;
  } state{conn.get(), std::nullopt};
  pa_threaded_mainloop_lock(conn->loop);
  conn->wait(pa_context_get_server_info(
      conn->ctx,
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* st = static_cast<state_t*>(user);
        if (info && info->default_source_name && *info->default_source_name) {
          st->name = info->default_source_name;
        }
        pa_threaded_mainloop_signal(st->conn->loop, 0);
      },
      &state));
  pa_threaded_mainloop_unlock(conn->loop);
  return state.name;
}

std::unique_ptr<capture_t> capture_t::open(const std::string& source, std::uint32_t rate,
                                           std::uint32_t channels, std::uint32_t chunk_frames,
                                           chunk_fn_t on_chunk, bool silent_fallback) {
  if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX || chunk_frames == 0) {
    return nullptr;
  }
  auto conn = connection_t::connect("Kestrove capture");
  if (!conn) {
    if (!silent_fallback) {
      return nullptr;
    }
    std::fprintf(stderr,
                 "CoreAudio: no PulseAudio server reachable; the device delivers silence\n");
    return std::make_unique<silent_capture_t>(rate, chunk_frames, std::move(on_chunk));
  }

  auto cap = std::make_unique<stream_capture_t>(channels, chunk_frames, std::move(on_chunk));
  pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, rate, std::uint8_t(channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);

  pa_threaded_mainloop_lock(conn->loop);
  pa_stream* s = pa_stream_new(conn->ctx, "Kestrove capture", &sample_format, &map);
  bool ok = s != nullptr;
  if (ok) {
    conn->stream = s;
    pa_stream_set_read_callback(s, &stream_capture_t::on_read, cap.get());
    pa_stream_set_state_callback(
        s,
        [](pa_stream*, void* user) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0);
        },
        conn->loop);
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = chunk_frames * channels * sizeof(float);
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    ok = pa_stream_connect_record(s, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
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
    return nullptr;
  }
  cap->conn_ = std::move(conn);
  return cap;
}

} // namespace macsim::pulse

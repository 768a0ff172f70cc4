#pragma once
// One PulseAudio threaded main loop with a connected context and at most one stream, shared by
// the capture and playback stand-ins.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <thread>

namespace macsim::pulse {

// Empty when no server answers in time. The stream's callbacks are cleared and the stream
// released before the loop stops.
class connection_t {
public:
  static std::unique_ptr<connection_t> connect(const char* name) {
    auto c = std::unique_ptr<connection_t>(new connection_t);
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) {
      return nullptr;
    }
    c->ctx = pa_context_new(pa_threaded_mainloop_get_api(c->loop), name);
    if (!c->ctx || pa_context_connect(c->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(c->loop) < 0) {
      return nullptr;
    }
    c->started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{3};
    while (true) {
      pa_threaded_mainloop_lock(c->loop);
      const auto state = pa_context_get_state(c->ctx);
      pa_threaded_mainloop_unlock(c->loop);
      if (state == PA_CONTEXT_READY) {
        return c;
      }
      if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline) {
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
  }

  ~connection_t() {
    if (started) {
      pa_threaded_mainloop_lock(loop);
      if (stream) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
      }
      pa_context_disconnect(ctx);
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    } else if (ctx) {
      pa_context_disconnect(ctx);
    }
    if (ctx) {
      pa_context_unref(ctx);
    }
    if (loop) {
      pa_threaded_mainloop_free(loop);
    }
  }

  // Waits for an operation under the loop's lock.
  void wait(pa_operation* op) {
    while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(loop);
    }
    if (op) {
      pa_operation_unref(op);
    }
  }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  bool started = false;
};

} // namespace macsim::pulse

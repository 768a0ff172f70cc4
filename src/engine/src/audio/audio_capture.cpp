// The capture loop for one consumer and the process-wide audio context.
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/audio.h"
#include "config/config.h"
#include "core/globals.h"
#include "core/logging.h"
#include "platform/common.h"

namespace audio {

namespace {

using namespace std::chrono_literals;

std::mutex factory_mutex;
control_factory_t control_factory;

std::unique_ptr<platf::audio_control_t> make_control() {
  control_factory_t factory;
  {
    std::lock_guard lg{factory_mutex};
    factory = control_factory;
  }
  return factory ? factory() : platf::audio_control();
}

safe::shared_t<audio_ctx_t>& shared_context() {
  static auto context = safe::make_shared<audio_ctx_t>(start_audio_control, stop_audio_control);
  return context;
}

const std::string& virtual_sink_for(const platf::sink_t::null_t& sinks, int channels,
                                    const std::string& keep) {
  switch (channels) {
  case 2:
    return sinks.stereo;
  case 6:
    return sinks.surround51;
  case 8:
    return sinks.surround71;
  default:
    return keep;
  }
}

} // namespace

void set_audio_control_factory(control_factory_t factory) {
  std::lock_guard lg{factory_mutex};
  control_factory = std::move(factory);
}

void capture_samples(safe::mail_t mail, const config_t& config,
                     const std::function<block_consumer_t()>& source_ready,
                     const std::function<void()>& on_stop) {
  auto shutdown_event = mail->event<bool>(mail::shutdown);
  auto wait_for_shutdown = [&] { shutdown_event->view(); };
  if (!config::audio.stream_audio) {
    wait_for_shutdown();
    return;
  }
  if (auto why = check_config(config)) {
    TF_LOG(error) << "Refusing the client's audio parameters: " << *why;
    TF_LOG(error) << "Unable to initialize audio capture. The stream will not have audio.";
    wait_for_shutdown();
    return;
  }

  const layout_t layout = choose_layout(config);
  const std::uint32_t frame_size = std::uint32_t(config.packet_duration) * 48;
  const bool own_control = config.flags[config_t::OWN_AUDIO_CONTROL];
  const bool host_audio = config.flags[config_t::HOST_AUDIO];

  // Released last, in this order of declaration reversed.
  safe::shared_t<audio_ctx_t>::ptr_t ctx_ref;
  std::unique_ptr<platf::audio_control_t> own;
  if (!own_control) {
    ctx_ref = get_audio_ctx_ref();
    if (!ctx_ref) {
      return;
    }
  }
  auto init_guard = util::fail_guard([&] {
    TF_LOG(error) << "Unable to initialize audio capture. The stream will not have audio.";
    wait_for_shutdown();
  });

  platf::audio_control_t* control = nullptr;
  if (own_control) {
    own = make_control();
    if (!own) {
      return;
    }
    control = own.get();
  } else {
    control = ctx_ref->control.get();
    if (!control) {
      return;
    }
    std::string sink =
        config::audio.audio_sink.empty() ? ctx_ref->sink.default_sink : config::audio.audio_sink;
    if (ctx_ref->sink.null_sinks && (!host_audio || sink.empty())) {
      sink = virtual_sink_for(*ctx_ref->sink.null_sinks, layout.channel_count, sink);
    }
    // Only the first capture of a context start may switch the host's sink.
    if (!ctx_ref->sink_claimed->exchange(true, std::memory_order_acquire)) {
      if (sink != ctx_ref->sink.default_sink) {
        ctx_ref->sink_changed = true;
        if (control->set_sink(sink) != 0) {
          return;
        }
      } else {
        ctx_ref->sink_changed = false;
      }
    }
  }

  auto open_source = [&] {
    return control->microphone(layout.mapping.data(), layout.channel_count, 48000, frame_size,
                               config.flags[config_t::CONTINUOUS_AUDIO], host_audio);
  };
  std::unique_ptr<platf::mic_t> mic = open_source();
  if (!mic) {
    return;
  }
  init_guard.disable();
  platf::adjust_thread_priority(platf::thread_priority_e::interactive);

  block_consumer_t consumer = source_ready();
  auto stop_guard = util::fail_guard([&] {
    if (on_stop) {
      on_stop();
    }
    wait_for_shutdown();
  });

  // A stopped event can never be raised: that ends the loop too.
  while (!shutdown_event->peek() && shutdown_event->running()) {
    std::vector<float> block(std::size_t(layout.channel_count) * frame_size);
    const auto status = mic->sample(block);
    if (status == platf::capture_status_e::ok) {
      consumer(std::move(block));
    } else if (status == platf::capture_status_e::timeout) {
      continue;
    } else if (status == platf::capture_status_e::reinit) {
      TF_LOG(info) << "Reinitializing audio capture";
      mic.reset();
      while (true) {
        mic = open_source();
        if (mic) {
          break;
        }
        TF_LOG(warning) << "Couldn't re-initialize audio input";
        if (shutdown_event->view(5s) || !shutdown_event->running()) {
          break;
        }
      }
      if (!mic) {
        break;
      }
    } else {
      break;
    }
  }
  // stop_guard: on_stop, wait for shutdown; then consumer, source, own control, context.
}

void capture(safe::mail_t mail, config_t config, stream::session_t* session,
             packet_queue_t packets) {
  auto samples = std::make_shared<safe::queue_t<std::vector<float>>>(30);
  std::jthread encoder;
  capture_samples(
      mail, config,
      [&]() -> block_consumer_t {
        encoder = std::jthread(encodeThread, samples, config, session, packets);
        return [samples](std::vector<float>&& block) { samples->raise(std::move(block)); };
      },
      [&] {
        samples->stop();
        if (encoder.joinable()) {
          encoder.join();
        }
      });
}

void capture(safe::mail_t mail, config_t config, stream::session_t* session) {
  if (!mail::man) {
    TF_LOG(error) << "Unable to initialize audio capture. The stream will not have audio.";
    mail->event<bool>(mail::shutdown)->view();
    return;
  }
  auto packets = mail::man->queue<packet_t>(mail::audio_packets);
  capture(std::move(mail), std::move(config), session, std::move(packets));
}

void capture_pcm(safe::mail_t mail, config_t config,
                 std::function<void(std::vector<float>&&)> callback) {
  capture_samples(
      mail, config, [&]() -> block_consumer_t { return callback; }, [] {});
}

safe::shared_t<audio_ctx_t>::ptr_t get_audio_ctx_ref() {
  return shared_context().ref();
}

int start_audio_control(audio_ctx_t& ctx) {
  auto guard = util::fail_guard([] { TF_LOG(warning) << "There will be no audio"; });
  ctx.sink_claimed = std::make_unique<std::atomic_bool>(false);
  ctx.sink_changed = false;
  ctx.control = make_control();
  if (!ctx.control) {
    return 0;
  }
  auto info = ctx.control->sink_info();
  if (!info) {
    ctx.control.reset();
    return 0;
  }
  ctx.sink = std::move(*info);
  guard.disable();
  return 0;
}

void stop_audio_control(audio_ctx_t& ctx) {
  if (!ctx.sink_changed || !ctx.control) {
    return;
  }
  const std::string& sink =
      ctx.sink.default_sink.empty() ? config::audio.audio_sink : ctx.sink.default_sink;
  if (!sink.empty()) {
    ctx.control->set_sink(sink);
  }
}

bool is_audio_ctx_sink_available(const audio_ctx_t& ctx) {
  if (!ctx.control) {
    return false;
  }
  const std::string& sink =
      ctx.sink.default_sink.empty() ? config::audio.audio_sink : ctx.sink.default_sink;
  if (sink.empty()) {
    return false;
  }
  return ctx.control->is_sink_available(sink);
}

} // namespace audio

#pragma once
// Inside the display service: its state, locks and scheduler, shared by the service, the
// stream request and the virtual display stage. Locks are always taken in this order:
// configuration mutex, service mutex, scheduler lock, virtual display manager lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/audio.h"
#include "display/display_device.h"
#include "libdisplaydevice/audio_context_interface.h"
#include "libdisplaydevice/retry_scheduler.h"
#include "libdisplaydevice/settings_manager_interface.h"
#include "libdisplaydevice/settings_persistence_interface.h"

namespace display_device {

// Tells the revert step whether the persisted display state still holds something.
class watched_settings_persistence_t : public SettingsPersistenceInterface {
public:
  watched_settings_persistence_t(std::shared_ptr<SettingsPersistenceInterface> inner,
                                 bool has_state);

  bool store(const PersistenceBytes& data) override;
  [[nodiscard]] std::optional<PersistenceBytes> load() const override;
  bool clear() override;

  [[nodiscard]] bool has_state() const;

private:
  std::shared_ptr<SettingsPersistenceInterface> inner_;
  std::atomic<bool> has_state_;
};

// Keeps the host's audio output through a display change: releasing waits (up to about
// 30 s) for the sink to come back before it drops the audio context.
class brindlow_audio_context_t : public AudioContextInterface {
public:
  using ref_t = safe::shared_t<audio::audio_ctx_t>::ptr_t;
  using get_ref_fn_t = std::function<ref_t()>;
  using sink_available_fn_t = std::function<bool(const audio::audio_ctx_t&)>;

  // Defaults to the engine's audio capture context.
  brindlow_audio_context_t(get_ref_fn_t get_ref = {}, sink_available_fn_t sink_available = {});

  bool capture() override;
  [[nodiscard]] bool isCaptured() const override;
  void release() override;

private:
  struct audio_context_t {
    ref_t reference;
    bool released = false;
    std::int32_t retries_left = 15;
  };

  get_ref_fn_t get_ref_;
  sink_available_fn_t sink_available_;
  std::unique_ptr<RetryScheduler<std::optional<audio_context_t>>> scheduler_;
};

enum class revert_option_e {
  revert_once,
  revert_now_and_retry,
  revert_after_delay_and_retry,
};

namespace detail {

inline constexpr std::chrono::milliseconds retry_interval{5000};

struct service_t {
  std::mutex mutex;
  std::chrono::milliseconds revert_delay{3000};
  // Empty: display configuration is unavailable.
  std::unique_ptr<RetryScheduler<SettingsManagerInterface>> scheduler;
  std::shared_ptr<watched_settings_persistence_t> persistence;
};

service_t& service();
// Serialises the virtual display decisions of successive streams.
std::mutex& configuration_mutex();

// Caller holds the service mutex.
void revert_configuration_unlocked(revert_option_e option);
// Reverts at once (dropping any pending retry), then releases the virtual display.
void revert_now_and_release_virtual_display();

// The virtual display stage of a stream; true when it configured a virtual display.
// Caller holds the configuration mutex.
bool configure_virtual_display(const config::video_t& video_config,
                               const launch_request_t& session,
                               std::string_view client_identity);

} // namespace detail
} // namespace display_device

#include "video/video_capture_source.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "config/config.h"
#include "coach/cursor_channel.h"
#include "display/display_device.h"
#include "core/logging.h"
#include "display/virtual_display.h"

namespace video {

std::atomic<bool> display_cursor{true};

namespace {

std::mutex guest_source_mutex;
std::string display_override_name;
std::optional<platf::window_capture_target_t> window_override_target;
std::atomic<std::uint64_t> guest_source_generation_counter{0};

struct guest_display_record_t {
  std::optional<guest_rect_t> rect;
  std::uint64_t generation = 0;
};
std::mutex guest_display_rect_mutex;
std::optional<guest_display_record_t> guest_display_record;

std::mutex last_captured_display_mutex;
std::optional<last_display_t> last_captured;

constexpr auto reopen_delay = std::chrono::milliseconds{200};

} // namespace

void set_display_override(const std::string& name) {
  {
    std::lock_guard lock{guest_source_mutex};
    if (name == display_override_name && !window_override_target) {
      return;
    }
    display_override_name = name;
    window_override_target.reset();
  }
  ++guest_source_generation_counter;
  if (name.empty()) {
    TF_LOG(info) << "Guest capture source follows the configured display";
  } else {
    TF_LOG(info) << "Guest capture source switched to display [" << name << "]";
  }
}

std::string display_override() {
  std::lock_guard lock{guest_source_mutex};
  return display_override_name;
}

void set_window_override(const std::optional<platf::window_capture_target_t>& target) {
  {
    std::lock_guard lock{guest_source_mutex};
    if (!target && !window_override_target) {
      return;
    }
    // The same window again still has to clear a display override set since.
    if (target && window_override_target && *target == *window_override_target &&
        display_override_name.empty()) {
      return;
    }
    window_override_target = target;
    if (target) {
      display_override_name.clear();
    }
  }
  ++guest_source_generation_counter;
  if (target) {
    TF_LOG(info) << "Guest capture source switched to isolated window [hwnd=" << target->window_id
                 << ", pid=" << target->pid << "]";
  } else {
    TF_LOG(info) << "Guest capture source cleared window override";
  }
}

std::optional<platf::window_capture_target_t> window_override() {
  std::lock_guard lock{guest_source_mutex};
  return window_override_target;
}

std::uint64_t guest_source_generation() {
  return guest_source_generation_counter.load();
}

std::string capture_source_key(bool guest, std::string_view display,
                               const std::optional<platf::window_capture_target_t>& window) {
  if (!guest) {
    return "owner:display";
  }
  if (window) {
    return "guest:window:" + std::to_string(window->window_id) + ":" +
           std::to_string(static_cast<std::uint32_t>(window->pid)) + ":" +
           std::to_string(static_cast<std::uint64_t>(window->process_start));
  }
  if (display.empty()) {
    return "guest:display:default";
  }
  return "guest:display:" + std::string{display};
}

std::string current_guest_source_key() {
  std::lock_guard lock{guest_source_mutex};
  return capture_source_key(true, display_override_name, window_override_target);
}

std::optional<guest_rect_t> guest_display_rect() {
  std::lock_guard lock{guest_display_rect_mutex};
  if (!guest_display_record ||
      guest_display_record->generation != guest_source_generation_counter.load()) {
    return std::nullopt;
  }
  return guest_display_record->rect;
}

void record_guest_display(const platf::display_t& display, std::uint64_t generation) {
  std::lock_guard lock{guest_display_rect_mutex};
  guest_display_record_t record;
  record.generation = generation;
  // Lock order: the rectangle mutex, then the guest source mutex (inside window_override).
  if (!window_override()) {
    record.rect = guest_rect_t{display.offset_x, display.offset_y, display.width, display.height};
  }
  guest_display_record = record;
}

void refresh_displays(platf::mem_type_e type, std::vector<std::string>& display_names,
                      int& current_display_index, bool guest) {
  std::string wanted;
  if (guest) {
    wanted = display_override();
  }
  if (wanted.empty()) {
    wanted = display_device::map_output_name(
        virtual_display::capture_selector(config::video.output_name));
  }

  std::optional<std::string> previous;
  if (current_display_index >= 0 &&
      static_cast<std::size_t>(current_display_index) < display_names.size()) {
    previous = display_names[static_cast<std::size_t>(current_display_index)];
  }

  auto old_names = std::move(display_names);
  display_names = platf::display_names(type);

  if (display_names.empty()) {
    if (!old_names.empty()) {
      TF_LOG(error) << "No displays were found after reenumeration!";
      display_names = std::move(old_names);
      return;
    }
    // The empty name is the platform's default display.
    display_names.push_back(wanted);
  }

  current_display_index = 0;
  const auto position = [&](const std::string& name) -> std::optional<int> {
    const auto it = std::find(display_names.begin(), display_names.end(), name);
    if (it == display_names.end()) {
      return std::nullopt;
    }
    return static_cast<int>(it - display_names.begin());
  };
  if (previous) {
    if (auto index = position(*previous)) {
      current_display_index = *index;
    } else {
      TF_LOG(warning) << "Previous active display [" << *previous << "] is no longer present";
    }
  } else if (auto index = position(wanted)) {
    current_display_index = *index;
  }
}

void reset_display(std::shared_ptr<platf::display_t>& display, const platf::mem_type_e& type,
                   const std::string& name, const config_t& config) {
  // The old display holds the capture resources the new one needs.
  display.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    display = platf::display(type, name, config);
    if (display) {
      return;
    }
    std::this_thread::sleep_for(reopen_delay);
  }
}

void record_captured_display(platf::display_t& display) {
  const last_display_t facts{display.width, display.height, display.refresh_rate(),
                             display.is_hdr()};
  std::lock_guard lock{last_captured_display_mutex};
  last_captured = facts;
}

std::optional<last_display_t> last_captured_display() {
  std::lock_guard lock{last_captured_display_mutex};
  return last_captured;
}

bool update_cursor_compositing(const std::vector<cursor_consumer_t>& consumers) {
  bool result;
  const bool recording = std::any_of(consumers.begin(), consumers.end(),
                                     [](const cursor_consumer_t& c) { return c.recording; });
  if (consumers.empty() || recording) {
    result = display_cursor;
  } else if (!display_cursor) {
    result = false;
  } else {
    const bool all_clients_draw =
        std::all_of(consumers.begin(), consumers.end(), [](const cursor_consumer_t& c) {
          return c.link != nullptr && c.link->client_draws();
        });
    result = !all_clients_draw;
  }
  for (const auto& consumer : consumers) {
    if (consumer.link != nullptr) {
      consumer.link->set_composited(result);
    }
  }
  return result;
}

} // namespace video

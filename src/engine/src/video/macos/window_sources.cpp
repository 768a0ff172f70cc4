#include "video/macos/window_sources.h"

#include <CoreGraphics/CGScreenCaptureAccess.h>
#include <CoreGraphics/CGWindowList.h>
#include <libproc/libproc.h>

#include <array>
#include <limits>
#include <unistd.h>

#include "video/macos/window_list.h"

namespace webrtc_sources {
namespace {

namespace mw = platf::macos_window;

bool fits_32(std::uint64_t id) {
  return id <= std::numeric_limits<std::uint32_t>::max();
}

std::int32_t own_pid() {
  return static_cast<std::int32_t>(::getpid());
}

// A window that exists for the sharing side: a normal window of another, visible program.
bool counts_as_existing(const mw::window_info_t& info) {
  return info.layer == 0 && info.pid != own_pid() && !mw::is_hidden_app(info.bundle_id, info.exe);
}

window_source_t to_source(const mw::window_info_t& info) {
  return window_source_t{std::to_string(info.id), info.title, info.app_name, info.exe, info.pid,
                         info.bundle_id};
}

std::string pid_path(std::int32_t pid) {
  if (pid == 0) {
    return {};
  }
  std::array<char, PROC_PIDPATHINFO_MAXSIZE> buffer{};
  if (proc_pidpath(pid, buffer.data(), buffer.size()) <= 0) {
    return {};
  }
  return buffer.data();
}

} // namespace

bool windows_supported() {
  return true;
}

bool window_capture_supported(std::uint64_t id) {
  if (!CGPreflightScreenCaptureAccess()) {
    return false;
  }
  if (id == 0) {
    return true;
  }
  const auto number = static_cast<std::uint32_t>(id);
  if (number == 0) {
    return false;
  }
  const auto windows = mw::read(mw::option_including_window, number, true);
  return !windows.empty() && windows.front().id == number && counts_as_existing(windows.front());
}

std::optional<window_source_t> describe_window(std::uint64_t id) {
  if (!fits_32(id) || !CGPreflightScreenCaptureAccess() || id == 0) {
    return std::nullopt;
  }
  const auto info = mw::find(static_cast<std::uint32_t>(id));
  if (!info || !mw::is_shareable(*info, own_pid())) {
    return std::nullopt;
  }
  return to_source(*info);
}

std::vector<window_source_t> list_windows() {
  std::vector<window_source_t> out;
  if (!CGPreflightScreenCaptureAccess()) {
    return out;
  }
  const auto pid = own_pid();
  for (const auto& info : mw::read(mw::option_on_screen, 0, true)) {
    if (mw::is_shareable(info, pid)) {
      out.push_back(to_source(info));
    }
  }
  return out;
}

bool window_is_shareable(std::uint64_t id) {
  if (!fits_32(id) || !CGPreflightScreenCaptureAccess() || id == 0) {
    return false;
  }
  const auto info = mw::find(static_cast<std::uint32_t>(id));
  return info && mw::is_shareable(*info, own_pid()) && mw::process_start(info->pid) != 0;
}

window_state_t window_state(std::uint64_t id) {
  window_state_t state;
  if (id == 0 || !fits_32(id)) {
    return state;
  }
  const auto info = mw::find(static_cast<std::uint32_t>(id));
  if (!info) {
    return state;
  }
  state.exists = counts_as_existing(*info);
  state.pid = info->pid;
  state.started_us = mw::process_start(info->pid);
  if (!info->on_screen || !(info->alpha > 0.0)) {
    state.minimized = true;
    return state;
  }
  if (const auto display = mw::display_at(info->bounds); display != 0) {
    state.display_id = std::to_string(display);
  }
  state.bounds = mw::to_virtual(info->bounds, mw::desktop());
  return state;
}

std::optional<std::pair<std::string, bool>> foreground_window() {
  const auto front = mw::front_window(mw::on_screen());
  if (!front) {
    return std::nullopt;
  }
  bool covers = false;
  if (const auto display = mw::display_at(front->bounds); display != 0) {
    const CGRect d = CGDisplayBounds(display);
    const auto& w = front->bounds;
    covers = w.x <= d.origin.x + 0.5 && w.y <= d.origin.y + 0.5 &&
             w.x + w.width >= d.origin.x + d.size.width - 0.5 &&
             w.y + w.height >= d.origin.y + d.size.height - 0.5;
  }
  return std::pair{pid_path(front->pid), covers};
}

std::optional<std::string> program_path(std::uint64_t pid) {
  const auto low = static_cast<std::uint32_t>(pid);
  if (low == 0) {
    return std::nullopt;
  }
  auto path = pid_path(static_cast<std::int32_t>(low));
  if (path.empty()) {
    return std::nullopt;
  }
  return path;
}

} // namespace webrtc_sources

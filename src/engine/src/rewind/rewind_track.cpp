// The viewer functions the stream sessions call, forwarded to the rewind service once it
// has installed itself; the viewers' messages are not answered yet.
#include "rewind/rewind_track.h"

#include <atomic>

#include "core/logging.h"

namespace rewind_track {
namespace {

using attach_f = decltype(service_hooks_t::attach_viewer);
using update_f = decltype(service_hooks_t::update_viewer);
using detach_f = decltype(service_hooks_t::detach_viewer);

// Constant-initialised, so hooks installed during static start-up are never lost.
std::atomic<attach_f> attach_hook{nullptr};
std::atomic<update_f> update_hook{nullptr};
std::atomic<detach_f> detach_hook{nullptr};

} // namespace

void set_service_hooks(const service_hooks_t& hooks) {
  attach_hook = hooks.attach_viewer;
  update_hook = hooks.update_viewer;
  detach_hook = hooks.detach_viewer;
}

void serve_coach() {
  TF_LOG(debug) << "rewind_track: no rewind hooks for the coach yet";
}

void attach_viewer(const viewer_info_t& viewer, viewer_sink_t sink) {
  if (auto hook = attach_hook.load()) {
    hook(viewer, std::move(sink));
    return;
  }
  TF_LOG(debug) << "rewind_track: no rewind service, viewer " << viewer.id << " not recorded";
}

void update_viewer(const viewer_info_t& viewer) {
  if (auto hook = update_hook.load()) {
    hook(viewer);
  }
}

void detach_viewer(const std::string& id) {
  if (auto hook = detach_hook.load()) {
    hook(id);
  }
}

std::vector<std::uint8_t> encode_page_message(const page_message_t& message) {
  return {1, message.kind};
}

void page_message(const std::string&, const std::vector<std::uint8_t>&) {}

std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>>
gamestream_message(const std::vector<std::uint8_t>&) {
  return std::nullopt;
}
} // namespace rewind_track

// The viewer functions the stream sessions call, forwarded to the rewind service once it
// has installed itself.
#include "rewind/rewind_track.h"

#include <atomic>

#include "core/logging.h"

namespace rewind_track {
namespace {

using attach_f = decltype(service_hooks_t::attach_viewer);
using update_f = decltype(service_hooks_t::update_viewer);
using detach_f = decltype(service_hooks_t::detach_viewer);
using page_f = decltype(service_hooks_t::page_message);

// Constant-initialised, so hooks installed during static start-up are never lost.
std::atomic<attach_f> attach_hook{nullptr};
std::atomic<update_f> update_hook{nullptr};
std::atomic<detach_f> detach_hook{nullptr};
std::atomic<page_f> page_hook{nullptr};

} // namespace

void set_service_hooks(const service_hooks_t& hooks) {
  attach_hook = hooks.attach_viewer;
  update_hook = hooks.update_viewer;
  detach_hook = hooks.detach_viewer;
  page_hook = hooks.page_message;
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

void page_message(const std::string& viewer_id, std::span<const std::uint8_t> bytes) {
  if (auto hook = page_hook.load()) {
    hook(viewer_id, bytes);
  }
}
} // namespace rewind_track

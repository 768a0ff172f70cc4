#pragma once
// The coach service: the process-wide hub behind one mutex, the hooks through which it learns
// about the host, the thread that drives the hub's clock, and the routing of the hub's
// messages to each participant's send function. install_service puts it behind coach.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "coach/coach.h"
#include "coach_service/coach_hub.h"

namespace platf {
class coach_overlay_t;
}

namespace coach {

// Each may be empty; start fills the empty ones it has a default for. Hooks run under the
// service mutex, so none may call back into the coach.
struct hooks_t {
  std::function<std::uint32_t()> generation;
  epoch_fn_t rewind_epoch;
  may_view_fn_t may_view;
  std::function<std::optional<platf::coach_point_t>()> host_cursor;
  std::function<std::uint64_t()> clock; // host-clock microseconds
  std::function<shared_source_t()> shared_source;
};

// How the service thread makes the host overlay: the platform's coach_overlay unless one is
// set. It gives up and returns nothing once the stop token fires.
using overlay_factory_t =
    std::function<std::unique_ptr<platf::coach_overlay_t>(std::stop_token stop)>;
// Used by the service thread's next first pass; empty restores the platform's.
void set_overlay_factory(overlay_factory_t factory);

// Puts the service behind coach.h and takes over the rewind pair set so far.
void install_service();

// Replaces all six hooks (empty ones included) and gives the hub the new clock.
void set_hooks(hooks_t hooks);

// Admits a participant: its id, or nothing when the hub refuses.
std::optional<std::uint8_t> join(const identity_t& identity, link_t link, send_fn_t send);
void update(std::uint8_t id, const identity_t& identity);
void leave(std::uint8_t id);
// One incoming 0x5661, 0x5663, 0x5666 or 0x5667 of that participant; other types do nothing.
void receive(std::uint8_t id, std::uint16_t type, std::span<const std::uint8_t> bytes);
void set_hidden(std::uint8_t id, bool hidden);

} // namespace coach

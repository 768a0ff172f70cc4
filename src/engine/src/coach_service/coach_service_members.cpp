// The service's side of coach::member_t: the functions a member gives the hub, and its calls,
// which act only while the participant still holds that member's functions in the hub it
// joined. A session that rejoins with the same key takes the participant over, and a restart
// makes a fresh hub; in both cases the earlier member's calls act on nothing.
#include <chrono>
#include <utility>

#include "coach_service/coach_service.h"
#include "coach_service/coach_service_calls.h"
#include "coach_service/coach_service_state.h"
#include "input/input.h"

namespace coach::service {
namespace {

using namespace std::chrono_literals;

// Under the service mutex (the hub asks it); takes what the capture raised without waiting.
std::optional<view_t> member_view(member_shared_t& shared) {
  std::lock_guard lg{shared.mutex};
  if (!shared.alive) {
    return std::nullopt;
  }
  if (shared.view_event) {
    while (shared.view_event->peek()) {
      auto port = shared.view_event->pop(0ms);
      if (!port) {
        break;
      }
      shared.port = *port;
    }
  }
  if (!shared.port || !port_usable(*shared.port)) {
    return std::nullopt;
  }
  return view_t{*shared.port, input::guest_source_generation()};
}

link_t member_link(const std::shared_ptr<member_shared_t>& shared) {
  link_t link;
  // Weak, so the hub's copy does not keep the session's functions alive past the member.
  std::weak_ptr<member_shared_t> weak = shared;
  link.view = [weak]() -> std::optional<view_t> {
    auto held = weak.lock();
    return held ? member_view(*held) : std::nullopt;
  };
  link.backlog = [weak]() -> std::size_t {
    auto held = weak.lock();
    if (!held) {
      return 0;
    }
    std::lock_guard lg{held->mutex};
    return held->alive && held->backlog ? held->backlog() : 0;
  };
  return link;
}

send_fn_t member_send(const std::shared_ptr<member_shared_t>& shared) {
  return [weak = std::weak_ptr<member_shared_t>{shared}](
             std::uint16_t type, bool reliable, const std::vector<std::uint8_t>& bytes) {
    auto held = weak.lock();
    if (!held) {
      return;
    }
    // Held while sending, so once end has cleared alive no send reaches the session.
    std::lock_guard lg{held->mutex};
    if (held->alive && held->send) {
      held->send(type, reliable, bytes);
    }
  };
}

std::optional<member_ticket_t> member_join(const identity_t& identity, view_event_t view_event,
                                           send_fn_t send, backlog_fn_t backlog) {
  auto shared = std::make_shared<member_shared_t>();
  shared->send = std::move(send);
  shared->backlog = std::move(backlog);
  shared->view_event = std::move(view_event);
  return drive([&](state_t& s, time_point_t now,
                   std::vector<out_t>& out) -> std::optional<member_ticket_t> {
    const auto id =
        join_locked(s, identity, member_link(shared), {member_send(shared), shared}, now, out);
    if (!id) {
      return std::nullopt;
    }
    return member_ticket_t{*id, s.hub_generation, shared};
  });
}

void member_update(const member_ticket_t& ticket, const identity_t& identity) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    if (holds(s, ticket)) {
      s.hub.update(ticket.id, identity, now, out);
    }
  });
}

void member_receive(const member_ticket_t& ticket, std::uint16_t type,
                    std::span<const std::uint8_t> bytes) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    if (holds(s, ticket)) {
      receive_locked(s, ticket.id, type, bytes, now, out);
    }
  });
}

void member_set_hidden(const member_ticket_t& ticket, bool hidden) {
  auto& s = state();
  std::lock_guard lg{s.mutex};
  if (holds(s, ticket)) {
    s.hub.set_hidden(ticket.id, hidden);
  }
}

void member_end(const member_ticket_t& ticket) {
  if (ticket.shared) {
    send_fn_t send;
    backlog_fn_t backlog;
    view_event_t view_event;
    {
      std::lock_guard lg{ticket.shared->mutex};
      ticket.shared->alive = false;
      send = std::move(ticket.shared->send);
      backlog = std::move(ticket.shared->backlog);
      view_event = std::move(ticket.shared->view_event);
    }
    // The session's functions go here, outside every coach lock.
  }
  auto& s = state();
  std::unique_lock ul{s.mutex};
  if (!holds(s, ticket)) {
    return;
  }
  auto [gone, deliveries] = leave_locked(s, ticket.id);
  ul.unlock();
  gone = {};
  deliver(deliveries);
}

} // namespace

const service_t& table() {
  static const service_t t{
      .start = start_service,
      .stop = stop_service,
      .active = active_now,
      .set_rewind_hooks = set_rewind_service_hooks,
      .settings = settings_now,
      .set_settings = set_settings_now,
      .set_host_draw = set_host_draw_now,
      .clear_all = clear_all_now,
      .status = status_now,
      .person = person_now,
      .guest_person = guest_person_now,
      .request_draw = request_draw_now,
      .clear_guest_request = clear_guest_request_now,
      .member_join = member_join,
      .member_update = member_update,
      .member_receive = member_receive,
      .member_set_hidden = member_set_hidden,
      .member_end = member_end,
  };
  return t;
}

} // namespace coach::service

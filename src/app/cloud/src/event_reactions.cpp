// The reaction to each decoded frame of the events socket.

#include "cloud/event_handling.h"
#include "cloud/events_socket.h"
#include "cloud/ids.h"

#include "logger.h"
#include "webshell/app.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace cloud {
namespace {

using nlohmann::json;

constexpr const char* refresh_failed = "cloud: refresh after event failed: ";

std::shared_ptr<EventServices> services_of(const webshell::App& app) {
  return app.state<EventServices>();
}

void push(const webshell::App& app) {
  if (const auto services = services_of(app); services && services->push_state) {
    services->push_state(app);
  }
}

void notify(const webshell::App& app, const std::string& title, const std::string& body,
            bool ask, EventServices::Reply reply) {
  if (const auto services = services_of(app); services && services->notify) {
    services->notify(app, title, body, ask, std::move(reply));
  }
}

void notify_with_action(const webshell::App& app, const std::string& title,
                        const std::string& body, void (*action)(const webshell::App&)) {
  notify(app, title, body, false,
         [action](const webshell::App& app, EventServices::Answer) { action(app); });
}

void show_main_window(const webshell::App& app) {
  if (const auto services = services_of(app); services && services->show_main_window) {
    services->show_main_window(app);
  }
}

// A refresh whose failure is only logged.
void refresh(std::optional<CloudError> failure) {
  if (failure) {
    logger.warn(refresh_failed + failure->message);
  }
}

void hello(const webshell::App& app, Cloud& cloud, const Account& account) {
  cloud.edit_account([&](AccountSnapshot& snapshot) { snapshot.account = account; });
  if (cloud.set_status(CloudStatus::Online)) {
    logger.info("cloud: online");
  }
  const auto asking = cloud.account_snapshot().account;
  const std::optional<std::string> asking_id =
      asking ? std::optional{asking->id} : std::nullopt;
  std::optional<CloudError> failure;
  auto me = cloud.send("GET", "/me", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&me)) {
    failure = std::move(*error);
  } else {
    const auto answer = json::parse(std::get<std::string>(me), nullptr, false);
    if (answer.is_object() && answer.contains("account")) {
      if (auto fresh = read_account(answer["account"].dump())) {
        cloud.edit_account([&](AccountSnapshot& snapshot) {
          // A command that changed the account meanwhile wins over this older reply.
          const auto now_id = snapshot.account ? std::optional{snapshot.account->id} : std::nullopt;
          if (now_id == asking_id) {
            snapshot.account = std::move(*fresh);
          }
        });
      }
    }
    for (auto step : {&Cloud::friends, &Cloud::computers, &Cloud::devices, &Cloud::invites}) {
      if ((failure = (cloud.*step)())) {
        break;
      }
    }
  }
  if (const auto services = services_of(app)) {
    if (services->enroll_this_pc) {
      services->enroll_this_pc(app);
    }
    if (services->report_presence) {
      services->report_presence(app);
    }
  }
  refresh(std::move(failure));
}

void announce(const webshell::App& app, Cloud& cloud, const Invite& invite) {
  const auto services = services_of(app);
  const bool in_front = services && services->app_window_shown && services->app_window_shown(app);
  if (cloud.announce_invite(invite.id, in_front)) {
    notify_with_action(app, invite.from.name + " invited you",
                       "Join " + invite.title() + " from Kestrove within 10 minutes.",
                       &show_main_window);
  }
}

void room_request(const webshell::App& app, const event::RoomRequest& request) {
  // The ids go into an authorized path: one holding "/" or ".." would reach another route.
  for (const auto* id : {&request.room.id, &request.guest.id}) {
    if (check_cloud_id(*id)) {
      logger.warn("cloud: room request with an unusable id ignored");
      return;
    }
  }
  const auto path = "/rooms/" + request.room.id + "/guests/" + request.guest.id + "/";
  notify(app, request.guest.name + " wants to join",
         "They're asking to watch " + request.room.name + ".", true,
         [path](const webshell::App& app, EventServices::Answer answer) {
           switch (answer) {
           case EventServices::Answer::accept:
             answer_room_guest(app, path, true);
             break;
           case EventServices::Answer::reject:
             answer_room_guest(app, path, false);
             break;
           case EventServices::Answer::click:
             show_main_window(app);
             break;
           }
         });
}

void clips_signal(const webshell::App& app) {
  if (const auto main = app.get_window("main")) {
    main->eval("window.dispatchEvent(new Event('clips-event'));");
  }
}

void handle_event(const webshell::App& app, Cloud& cloud, const Event& event) {
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, event::Hello>) {
          hello(app, cloud, variant.account);
        } else if constexpr (std::is_same_v<T, event::FriendRequest>) {
          notify_with_action(app, variant.request.from.name + " wants to be friends",
                             "Open Kestrove to answer.", &open_friends_tab);
          refresh(cloud.friends());
        } else if constexpr (std::is_same_v<T, event::FriendsChanged>) {
          refresh(cloud.friends());
        } else if constexpr (std::is_same_v<T, event::ComputersChanged>) {
          squad_broadcast(app, json{{"type", "computers_changed"}}, false);
          refresh(cloud.computers());
        } else if constexpr (std::is_same_v<T, event::Invite>) {
          announce(app, cloud, variant.invite);
          refresh(cloud.invites());
        } else if constexpr (std::is_same_v<T, event::ConnectionRequest>) {
          if (const auto services = services_of(app); services && services->add_toast) {
            services->add_toast(app, variant.from.name + " is connecting\u2026", "info");
          }
        } else if constexpr (std::is_same_v<T, event::RoomRequest>) {
          room_request(app, variant);
        } else if constexpr (std::is_same_v<T, event::SquadChanged>) {
          squad_broadcast(app, json::parse(event_json(variant)), true);
        } else if constexpr (std::is_same_v<T, event::SquadFocus>) {
          squad_broadcast(app, json::parse(event_json(variant)), true);
        } else if constexpr (std::is_same_v<T, event::ClipChanged> ||
                             std::is_same_v<T, event::ClipRequest>) {
          clips_signal(app);
        } else if constexpr (std::is_same_v<T, event::DeviceLinkRequest> ||
                             std::is_same_v<T, event::DeviceLinkRequestEnded>) {
          cloud.bump_change_counter();
        }
        // The rest (rooms changed, an owner connected, a pong) only push.
      },
      event);
  push(app);
}

std::optional<CloudError> devices_changed(const webshell::App& app, Cloud& cloud) {
  cloud.bump_change_counter();
  if (auto failure = cloud.devices()) {
    return failure;
  }
  push(app);
  return std::nullopt;
}

std::optional<CloudError> device_linked(const webshell::App& app, Cloud& cloud,
                                        const frame::DeviceLinked& linked) {
  cloud.note_device_linked(linked.key, linked.name, linked.at);
  if (auto failure = cloud.devices()) {
    return failure;
  }
  notify_with_action(app, "New device on your account",
                     linked.name + " was just linked. Not you? Remove it in Settings \u2192 Account.",
                     &open_account_page);
  push(app);
  return std::nullopt;
}

std::optional<CloudError> signed_out(const webshell::App& app, Cloud& cloud,
                                     const std::optional<std::string>& reason) {
  if (const auto terminal = terminal_sign_out_reason(reason)) {
    const auto services = services_of(app);
    const std::int64_t now = services && services->unix_now ? services->unix_now() : 0;
    cloud.device_removed(*terminal, now);
    push(app);
    return CloudError{"setup", "Choose a name first.", "null"};
  }
  cloud.drop_session_token();
  push(app);
  return CloudError{"signed_out", "This session ended.", "null"};
}

} // namespace

void answer_room_guest(const webshell::App& app, const std::string& path, bool admit) {
  webshell::runtime::spawn([app, path = path + (admit ? "admit" : "reject")] {
    const auto cloud = app.state<Cloud>();
    if (!cloud) {
      return;
    }
    // Sent once: the guest asks again if this is lost.
    auto reply = cloud->send("POST", path, std::string{"{}"});
    if (const auto* error = std::get_if<CloudError>(&reply)) {
      logger.warn("room answer failed: " + error->message);
    }
  });
}

std::optional<CloudError> handle_event_frame(const webshell::App& app, Cloud& cloud,
                                             const EventFrame& frame, std::string_view text) {
  return std::visit(
      [&](const auto& outcome) -> std::optional<CloudError> {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, frame::Any>) {
          handle_event(app, cloud, outcome.event);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, frame::DevicesChanged>) {
          return devices_changed(app, cloud);
        } else if constexpr (std::is_same_v<T, frame::DeviceLinked>) {
          return device_linked(app, cloud, outcome);
        } else if constexpr (std::is_same_v<T, frame::SignedOut>) {
          return signed_out(app, cloud, outcome.reason);
        } else {
          return log_unknown_event(frame, text);
        }
      },
      frame);
}

} // namespace cloud

#include "commands/invites.h"

#include "commands/cloud_join.h"
#include "web_url/url.h"
#include "core/windows.h"
#include "link_proto/cloud.h"
#include "session/identity.h"
#include "session/play.h"
#include "squad/squad.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace commands {

namespace {

using nlohmann::json;
using Reply = std::variant<std::string, cloud::CloudError>;

const char* const already_playing = "You're already playing. Disconnect first.";

Reply send(const webshell::App& app, std::string_view method, const std::string& path,
           const std::optional<std::string>& body) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client");
  }
  return cloud->send(method, path, body);
}

json parse(const Reply& reply) {
  const auto* text = std::get_if<std::string>(&reply);
  return text ? json::parse(*text, nullptr, false) : json();
}

std::string text_of(const json& object, const char* key) {
  if (object.is_object()) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  return {};
}

// A list the cloud answered: the array itself, or the member `key` of an object.
json list_of(const json& reply, const char* key) {
  if (reply.is_array()) {
    return reply;
  }
  if (reply.is_object() && reply.contains(key) && reply[key].is_array()) {
    return reply[key];
  }
  return json::array();
}

// The open invites. The signed-out client caches none, so they are read from the cloud.
json open_invites(const webshell::App& app) { return list_of(parse(send(app, "GET", "/invites", {})), "invites"); }

bool is_playing(const webshell::App& app) {
  const auto sessions = app.state<session::Sessions>();
  return sessions && sessions->is_playing();
}

// The computer's name, else the room's, else the squad's, else "their computer".
std::string invite_title(const json& invite) {
  for (const char* target : {"computer", "room", "squad"}) {
    if (invite.contains(target) && invite[target].is_object()) {
      return text_of(invite[target], "name");
    }
  }
  return "their computer";
}

bool has_target(const json& invite, const char* key) {
  return invite.contains(key) && invite[key].is_object();
}

} // namespace

std::optional<std::string> invite_send(const webshell::App& app, const std::string& computer_id,
                                       const std::vector<std::string>& friend_ids) {
  const auto path = "/computers/" + path_segment(computer_id) + "/invites";
  for (const auto& friend_id : friend_ids) {
    const auto reply = send(app, "POST", path, json{{"friend", friend_id}}.dump());
    if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
      return error->message;
    }
  }
  return std::nullopt;
}

std::optional<std::string> invite_join(const webshell::App& app, const std::string& invite_id) {
  json invite;
  for (const auto& open : open_invites(app)) {
    if (open.is_object() && text_of(open, "id") == invite_id) {
      invite = open;
      break;
    }
  }
  if (invite.is_null()) {
    return "This invite has expired.";
  }
  if (is_playing(app)) {
    return already_playing;
  }
  const auto title = invite_title(invite);
  const auto accept_path = "/invites/" + path_segment(invite_id) + "/accept";
  const bool squad = has_target(invite, "squad");
  if (squad || has_target(invite, "room")) {
    const auto reply = send(app, "POST", accept_path, "{}");
    if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
      return error->message;
    }
    open_invites(app);
    const auto answer = parse(reply);
    if (squad) {
      const auto squad_answer = answer.is_object() ? answer.value("squad", json()) : json();
      if (text_of(squad_answer, "id").empty()) {
        return "The squad ended.";
      }
      return squad::open_window(app, std::string{core::main_label}, text_of(squad_answer, "id"));
    }
    if (!answer.is_object() || !answer.contains("url") || !answer["url"].is_string()) {
      return "Kestrove Cloud sent no room address.";
    }
    if (!answer.contains("guest_token") || !answer["guest_token"].is_string()) {
      return "Kestrove Cloud sent no room pass.";
    }
    const auto room = web_url::parse_url(answer["url"].get<std::string>());
    if (!room) {
      return "Kestrove Cloud sent a bad address.";
    }
    session::StartRequest request;
    request.computer_id = "room";
    request.name = title;
    request.entry = session::EntryKind::room;
    request.viewer_base = room->href();
    request.credential = "g=" + answer["guest_token"].get<std::string>();
    request.view.kind = session::ViewLocation::Kind::room;
    request.view.address = room->href();
    if (const auto cloud = app.state<cloud::Cloud>()) {
      request.client = cloud->http_client();
    }
    return session::start(app, std::move(request), session::PlayerIdentity{});
  }

  const auto computer_id =
      has_target(invite, "computer") ? text_of(invite["computer"], "id") : std::string{"invite"};
  auto identity = session::player_identity(app);
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  const auto reply = cloud->join_computer(accept_path, identity.sha256);
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  open_invites(app);
  auto target = shell::cloud_join_target(*cloud, computer_id.empty() ? "invite" : computer_id, title,
                                         session::EntryKind::invite,
                                         std::get<cloud::JoinResponse>(reply));
  if (auto* error = std::get_if<std::string>(&target)) {
    return std::move(*error);
  }
  return session::start(app, std::get<session::StartRequest>(std::move(target)), std::move(identity));
}

std::optional<std::string> join_id(const webshell::App& app, const std::string& id) {
  const auto public_id = link_proto::cloud::parse_public_id(id);
  if (!public_id) {
    return "A Kestrove ID is 6 digits, like #482193.";
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  // A failed refresh leaves the cached lists, which decide.
  (void)cloud->computers();
  const auto snapshot = cloud->account_snapshot();
  const auto& friends = snapshot.friends ? snapshot.friends->friends : std::vector<cloud::Friend>{};
  const auto is_friend = std::any_of(friends.begin(), friends.end(),
                                     [&](const cloud::Friend& person) { return person.id == *public_id; });
  if (!is_friend) {
    return "#" + *public_id + " isn't your friend yet. Send a friend request first.";
  }
  const cloud::Computer* chosen = nullptr;
  if (snapshot.computers) {
    for (const auto& computer : snapshot.computers->friends) {
      if (computer.owner.id == *public_id) {
        chosen = &computer;
        break;
      }
    }
  }
  if (chosen == nullptr || !chosen->online) {
    return "Their computer is offline.";
  }
  if (!chosen->hosting) {
    return chosen->owner.name + " isn't hosting right now.";
  }
  return shell::connect_computer(app, chosen->id, session::EntryKind::id);
}

} // namespace commands

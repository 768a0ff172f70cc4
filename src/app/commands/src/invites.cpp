#include "commands/invites.h"

#include "commands/cloud_join.h"
#include "core/windows.h"
#include "link_proto/cloud.h"
#include "session/identity.h"
#include "session/play.h"
#include "session/view_address.h"
#include "squad/squad.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>


namespace commands {

namespace {

using nlohmann::json;

const char* const already_playing = "You're already playing. Disconnect first.";

bool is_playing(const webshell::App& app) {
  const auto sessions = app.state<session::Sessions>();
  return sessions && sessions->is_playing();
}

// The member `key` of a reply object when it is a text.
std::optional<std::string> reply_text(const json& reply, const char* key) {
  if (!reply.is_object()) {
    return std::nullopt;
  }
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// POST `path` with {}: the reply parsed, or the error's message.
std::variant<json, std::string> accept(cloud::Cloud& cloud, const std::string& path) {
  const auto reply = cloud.send("POST", path, json::object().dump());
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  return json::parse(std::get<std::string>(reply), nullptr, false);
}

std::optional<std::string> join_room(const webshell::App& app, cloud::Cloud& cloud,
                                     const std::string& path, const std::string& title) {
  auto accepted = accept(cloud, path);
  if (auto* error = std::get_if<std::string>(&accepted)) {
    return std::move(*error);
  }
  (void)cloud.invites();
  const auto& answer = std::get<json>(accepted);
  const auto url = reply_text(answer, "url");
  if (!url) {
    return "Kestrove Cloud sent no room address.";
  }
  const auto token = reply_text(answer, "guest_token");
  if (!token) {
    return "Kestrove Cloud sent no room pass.";
  }
  if (!web_url::parse_url(*url)) {
    return "Kestrove Cloud sent a bad address.";
  }
  // The guest pass travels in the address: only the cloud's own pages may have it.
  auto room = shell::cloud_site_address(cloud, *url);
  if (!room) {
    return std::string{shell::other_site_text};
  }
  session::StartRequest request;
  request.computer_id = "room";
  request.name = title;
  request.entry = session::EntryKind::room;
  room->fragment.reset();
  request.viewer_base = room->href();
  room->fragment = "g=" + session::form_encode(*token);
  request.credential = *room->fragment;
  request.view.kind = session::ViewLocation::Kind::room;
  request.view.address = room->href();
  request.client = cloud.http_client();
  return session::start(app, std::move(request), session::PlayerIdentity{});
}

std::optional<std::string> join_squad(const webshell::App& app, cloud::Cloud& cloud,
                                      const std::string& path) {
  auto accepted = accept(cloud, path);
  if (auto* error = std::get_if<std::string>(&accepted)) {
    return std::move(*error);
  }
  (void)cloud.invites();
  const auto& answer = std::get<json>(accepted);
  const auto squad = reply_text(answer.is_object() ? answer.value("squad", json()) : json(), "id");
  if (!squad) {
    return "The squad ended.";
  }
  return squad::open_window(app, std::string{core::main_label}, *squad);
}

std::optional<std::string> join_computer(const webshell::App& app, cloud::Cloud& cloud,
                                         const cloud::Invite& invite, const std::string& path,
                                         const std::string& title) {
  auto identity = session::player_identity(app);
  const auto reply = cloud.join_computer(path, identity.sha256);
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  const auto computer_id =
      invite.computer && !invite.computer->id.empty() ? invite.computer->id : std::string{"invite"};
  auto target = shell::cloud_join_target(cloud, computer_id, title, session::EntryKind::invite,
                                         std::get<cloud::JoinResponse>(reply));
  if (auto* error = std::get_if<std::string>(&target)) {
    return std::move(*error);
  }
  return session::start(app, std::get<session::StartRequest>(std::move(target)), std::move(identity));
}

} // namespace

std::optional<std::string> invite_send(const webshell::App& app, const std::string& computer_id,
                                       const std::vector<std::string>& friend_ids) {
  if (friend_ids.empty()) {
    return std::nullopt;
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  const auto path = "/computers/" + path_segment(computer_id) + "/invites";
  for (const auto& friend_id : friend_ids) {
    const auto reply = cloud->send("POST", path, json{{"friend", friend_id}}.dump());
    if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
      return error->message;
    }
  }
  return std::nullopt;
}

std::optional<std::string> invite_join(const webshell::App& app, const std::string& invite_id) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  // The list the page shows is the one the events keep fresh; an invite not in it is gone.
  std::optional<cloud::Invite> invite;
  for (const auto& open : cloud->account_snapshot().invites) {
    if (open.id == invite_id) {
      invite = open;
      break;
    }
  }
  if (!invite) {
    return "This invite has expired.";
  }
  if (is_playing(app)) {
    return already_playing;
  }
  const auto title = invite->title();
  const auto path = "/invites/" + path_segment(invite_id) + "/accept";
  switch (invite->kind()) {
  case cloud::InviteKind::squad:
    return join_squad(app, *cloud, path);
  case cloud::InviteKind::room:
    return join_room(app, *cloud, path, title);
  case cloud::InviteKind::computer:
    break;
  }
  return join_computer(app, *cloud, *invite, path, title);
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
  if (!snapshot.friends || !snapshot.friends->find(*public_id)) {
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

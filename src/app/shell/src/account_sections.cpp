#include "shell/account_sections.h"

#include "core/app_state.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "shell/shell.h"

namespace shell {
namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json other_json(const cloud::AccountRef& other) {
  return {{"id", other.id}, {"name", other.name}};
}

const std::vector<cloud::Computer>& own_list(const cloud::AccountSnapshot& account) {
  static const std::vector<cloud::Computer> empty;
  return account.computers ? account.computers->mine : empty;
}

const std::vector<cloud::Computer>& friends_list(const cloud::AccountSnapshot& account) {
  static const std::vector<cloud::Computer> empty;
  return account.computers ? account.computers->friends : empty;
}

bool shown_friend_computer(const cloud::Computer& computer, const ThisComputer& self) {
  return computer.online && computer.hosting &&
         !is_this_computer(computer, self.cloud_id, self.fingerprint);
}

} // namespace

std::optional<tls::Fingerprint> engine_cert_sha256(const core::AppState* state, Shell& shell) {
  if (state != nullptr) {
    if (const auto link = state->engine()) {
      if (auto pin = tls::parse_fingerprint(link->info().cert_sha256)) {
        if (shell.cert_sha256() != pin) {
          shell.set_cert_sha256(pin);
        }
        return pin;
      }
    }
  }
  if (auto known = shell.cert_sha256()) {
    return known;
  }
  if (state == nullptr || shell.cert_probe_done.exchange(true)) {
    return std::nullopt;
  }
  const auto pem = host::read_engine_certificate(state->engine_config.get());
  auto found = pem ? tls::pem_fingerprint(*pem) : std::nullopt;
  shell.set_cert_sha256(found);
  return found;
}

bool is_this_computer(const cloud::Computer& computer, const std::optional<std::string>& cloud_id,
                      const std::optional<tls::Fingerprint>& fingerprint) {
  if (cloud_id) {
    if (*cloud_id == computer.id) {
      return true;
    }
  }
  if (fingerprint && computer.direct) {
    return tls::parse_fingerprint(computer.direct->server_cert_sha256) == fingerprint;
  }
  return false;
}

json computers_json(const cloud::AccountSnapshot& account, const ThisComputer& self) {
  json cards = json::array();
  const auto& mine = own_list(account);
  if (self.card) {
    const cloud::Computer* match = nullptr;
    if (self.cloud_id) {
      for (const auto& computer : mine) {
        if (computer.id == *self.cloud_id) {
          match = &computer;
          break;
        }
      }
    }
    for (const auto& computer : mine) {
      if (match == nullptr && is_this_computer(computer, self.cloud_id, self.fingerprint)) {
        match = &computer;
      }
    }
    json id = self.cloud_id ? json(*self.cloud_id) : match ? json(match->id) : json("this");
    json name = match                ? json(match->name)
                : self.computer_name ? json(*self.computer_name)
                                     : json("This Mac");
    cards.push_back({{"id", std::move(id)},
                     {"name", std::move(name)},
                     {"this", true},
                     {"online", self.linked},
                     {"hosting", self.linked && self.hosting_enabled},
                     {"owner", nullptr},
                     {"title", match ? text_or_null(match->game) : json(nullptr)}});
  }
  for (const auto& computer : mine) {
    if (is_this_computer(computer, self.cloud_id, self.fingerprint)) {
      continue;
    }
    cards.push_back({{"id", computer.id},
                     {"name", computer.name},
                     {"this", false},
                     {"online", computer.online},
                     {"hosting", computer.hosting},
                     {"owner", nullptr},
                     {"title", text_or_null(computer.game)}});
  }
  for (const auto& computer : friends_list(account)) {
    if (!shown_friend_computer(computer, self)) {
      continue;
    }
    cards.push_back({{"id", computer.id},
                     {"name", computer.name},
                     {"this", false},
                     {"online", computer.online},
                     {"hosting", computer.hosting},
                     {"owner", other_json(computer.owner)},
                     {"title", text_or_null(computer.game)},
                     {"game", text_or_null(computer.game)},
                     {"game_key", text_or_null(computer.game_key)},
                     {"sharing", computer.sharing},
                     {"access", computer.access == cloud::ComputerAccess::asks ? "asks" : "allowed"}});
  }
  return cards;
}

json friends_json(const cloud::AccountSnapshot& account, const ThisComputer& self) {
  json friends = json::array();
  if (!account.friends) {
    return friends;
  }
  for (const auto& person : account.friends->friends) {
    json hosting = nullptr;
    for (const auto& computer : friends_list(account)) {
      if (computer.owner.id == person.id &&
          shown_friend_computer(computer, self)) {
        hosting = {{"computer_id", computer.id},
                   {"computer_name", computer.name},
                   {"title", text_or_null(computer.game)}};
        break;
      }
    }
    const auto grants = person.grants();
    friends.push_back(
        {{"id", person.id},
         {"name", person.name},
         {"online", person.online},
         {"hosting", std::move(hosting)},
         {"defaults",
          {{"gamepad", grants.gamepad}, {"keyboard", grants.keyboard}, {"mouse", grants.mouse}}},
         {"auto_approve", grants.skip_approval},
         {"watch_without_approval", grants.watch_without_approval},
         {"clip_without_approval", grants.clip_without_approval},
         {"since", person.since},
         {"coach", {{"point_draw", grants.point_draw}}}});
  }
  return friends;
}

json requests_json(const cloud::AccountSnapshot& account) {
  json incoming = json::array();
  json outgoing = json::array();
  if (account.friends) {
    for (const auto& request : account.friends->incoming) {
      incoming.push_back(
          {{"id", request.id}, {"from", other_json(request.from)}, {"since", request.created_at}});
    }
    for (const auto& request : account.friends->outgoing) {
      outgoing.push_back(
          {{"id", request.id}, {"to", other_json(request.to)}, {"since", request.created_at}});
    }
  }
  return {{"incoming", std::move(incoming)}, {"outgoing", std::move(outgoing)}};
}

json invites_json(const cloud::AccountSnapshot& account) {
  const auto place = [](const auto& ref) {
    return ref ? json{{"id", ref->id}, {"name", ref->name}} : json(nullptr);
  };
  json out = json::array();
  for (const auto& invite : account.invites) {
    out.push_back({{"id", invite.id},
                   {"from", other_json(invite.from)},
                   {"expires_at", invite.expires_at},
                   {"computer", place(invite.computer)},
                   {"room", place(invite.room)},
                   {"squad", place(invite.squad)}});
  }
  return out;
}

json device_list(const json& reply) {
  json out = json::array();
  const auto list = reply.is_object() ? reply.find("devices") : reply.end();
  if (list == reply.end() || !list->is_array()) {
    return out;
  }
  const auto& devices = *list;
  const auto copied = [](const json& device, const char* key) {
    const auto it = device.find(key);
    return it == device.end() ? json(nullptr) : *it;
  };
  for (const auto& device : devices) {
    if (!device.is_object() || !device.contains("public_key") ||
        !device["public_key"].is_string()) {
      continue;
    }
    const auto name = device.find("name");
    const auto computer = device.find("computer_id");
    out.push_back({{"key", device["public_key"]},
                   {"name", name != device.end() && name->is_string() ? *name : json("Device")},
                   {"added_at", copied(device, "added_at")},
                   {"current", copied(device, "current")},
                   {"kind", copied(device, "kind")},
                   {"cooling_off_until", copied(device, "cooling_off_until")},
                   {"control_after", copied(device, "control_after")},
                   {"computer_id", computer != device.end() && computer->is_string()
                                       ? *computer
                                       : json(nullptr)}});
  }
  return out;
}

} // namespace shell

// The replies of sign-in and /info, read with the cloud's common rules: a member given twice
// makes the reply unreadable, records come as objects by name or arrays by position, and a
// missing required member or a value of another kind fails the whole reply.

#include "cloud/records.h"

#include "link_proto/cloud_reading.h"
#include "link_proto/cloud_records.h"

namespace cloud {
namespace {

namespace wire = link_proto::cloud;
using nlohmann::json;

Account account_of(const json& value, std::string_view path) {
  const wire::record_t r(value, path, {"id", "name", "created_at"});
  return Account{AccountRef{r.get<std::string>("id"), r.get<std::string>("name")},
                 r.get<std::uint64_t>("created_at")};
}

std::int64_t as_signed(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

SessionResponse session_of(const json& value, std::string_view path) {
  const wire::record_t r(value, path,
                         {"token", "expires_in", "account", "recovery_codes", "recovered",
                          "recovery_codes_left", "removed_devices", "recent_friends",
                          "recent_computers", "approval_reset", "cancelled_invites"});
  SessionResponse session;
  session.token = r.get_or<std::string>("token", "");
  session.expires_in = r.get<std::uint64_t>("expires_in");
  session.account = account_of(r.at("account"), r.path("account"));
  session.recovery_codes = r.optional<std::vector<std::string>>("recovery_codes");
  session.recovered = r.get_or<bool>("recovered", false);
  if (const auto left = r.optional<std::uint32_t>("recovery_codes_left")) {
    session.recovery_codes_left = *left;
  }
  for (auto& device : r.get_or<std::vector<wire::DeviceRef>>("removed_devices", {})) {
    session.removed_devices.push_back({std::move(device.public_key), std::move(device.name)});
  }
  for (auto& person : r.get_or<std::vector<wire::RecentFriend>>("recent_friends", {})) {
    std::optional<std::int64_t> changed;
    if (person.permissions_changed_at) {
      changed = as_signed(*person.permissions_changed_at);
    }
    session.recent_friends.push_back({std::move(person.id), std::move(person.name),
                                      as_signed(person.since), permissions_from(person.permissions),
                                      changed});
  }
  for (auto& computer : r.get_or<std::vector<wire::RecentComputer>>("recent_computers", {})) {
    session.recent_computers.push_back(
        {std::move(computer.id), std::move(computer.name), as_signed(computer.enrolled_at)});
  }
  for (auto& account : r.get_or<std::vector<wire::AccountRef>>("approval_reset", {})) {
    session.approval_reset.push_back({std::move(account.id), std::move(account.name)});
  }
  for (auto& invite : r.get_or<std::vector<wire::CancelledInvite>>("cancelled_invites", {})) {
    std::optional<std::string> place;
    if (invite.computer) {
      place = invite.computer->name;
    } else if (invite.room) {
      place = invite.room->name;
    }
    session.cancelled_invites.push_back(
        {std::move(invite.id), AccountRef{std::move(invite.to.id), std::move(invite.to.name)}, place});
  }
  return session;
}

template <typename T, typename F> std::optional<T> read(std::string_view json_text, F&& reader) {
  auto result = wire::decode<T>(json_text, std::forward<F>(reader));
  if (!result.ok()) {
    return std::nullopt;
  }
  return std::move(result.get());
}

} // namespace

std::optional<SessionResponse> read_session(std::string_view json_text) {
  return read<SessionResponse>(json_text, &session_of);
}

std::optional<ChallengeResponse> read_challenge(std::string_view json_text) {
  return read<ChallengeResponse>(json_text, [](const json& value, std::string_view path) {
    const wire::record_t r(value, path, {"nonce", "expires_in"});
    return ChallengeResponse{r.get<std::string>("nonce"), r.get<std::uint64_t>("expires_in")};
  });
}

std::optional<Account> read_account(const std::string& json_text) {
  return read<Account>(json_text, &account_of);
}

std::optional<std::vector<std::string>> read_features(std::string_view json_text) {
  return read<std::vector<std::string>>(json_text, [](const json& value, std::string_view path) {
    const wire::record_t r(value, path, {"version", "cloud_key", "public_url", "features"});
    r.get<std::uint32_t>("version");
    r.get<std::string>("cloud_key");
    r.get<std::string>("public_url");
    return r.get_or<std::vector<std::string>>("features", {});
  });
}

} // namespace cloud

#pragma once
// The cloud's answers that the app reads into records: the sign-in answer with what a
// recovery reports, a started device-link request and the feature list. Each reader takes
// the reply's JSON text and gives none when it does not fit.

#include "cloud/account.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

struct RemovedDevice {
  std::string key;
  std::string name;
};

struct RecentFriend {
  std::string id;
  std::string name;
  std::int64_t since = 0;
  FriendPermissions permissions;
  std::optional<std::int64_t> permissions_changed_at;
};

struct RecentComputer {
  std::string id;
  std::string name;
  std::int64_t enrolled_at = 0;
};

struct CancelledInvite {
  std::string id;
  AccountRef to;
  std::optional<std::string> place;
};

// A successful sign-in.
struct SessionResponse {
  std::string token;
  std::uint64_t expires_in = 0; // seconds
  Account account;
  std::optional<std::vector<std::string>> recovery_codes;
  bool recovered = false;
  std::optional<std::int64_t> recovery_codes_left;
  std::vector<RemovedDevice> removed_devices;
  std::vector<RecentFriend> recent_friends;
  std::vector<RecentComputer> recent_computers;
  std::vector<AccountRef> approval_reset;
  std::vector<CancelledInvite> cancelled_invites;
};

// A sign-in that waits for a trusted device to approve this one.
struct LinkRequestStarted {
  std::string id;
  std::int64_t expires_at = 0; // Unix seconds
  std::string public_key;      // the key text the request carried
};

// A one-time challenge: its nonce text exactly as sent.
struct ChallengeResponse {
  std::string nonce;
  std::uint64_t expires_in = 0;
};

// The sign-in answer: "expires_in" and "account" (id, name, created_at) are required, the
// lists default to empty; none when a member is missing or of another kind.
std::optional<SessionResponse> read_session(std::string_view json_text);
std::optional<ChallengeResponse> read_challenge(std::string_view json_text);
// An "account" object with its three members.
std::optional<Account> read_account(const std::string& json_text);
// The reply's "link_request" object (or the reply itself when it is one).
std::optional<LinkRequestStarted> read_link_request(std::string_view json_text);
// GET /info: its "features" texts (none given: an empty list), when "version", "cloud_key"
// and "public_url" are there too.
std::optional<std::vector<std::string>> read_features(std::string_view json_text);

} // namespace cloud

#pragma once
// The signed-in account as the cloud client last fetched it: the own and friends' computers,
// the friends with their requests, the open invites and the devices. The computers and the
// friends stay absent until the cloud has answered for them once.

#include "cloud/computers.h"
#include "cloud/friends.h"
#include "cloud/invites.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cloud {

// The signed-in account as sign-in and renaming report it.
struct Account : AccountRef {
  std::uint64_t created_at = 0; // Unix seconds
  Account() = default;
  Account(AccountRef ref, std::uint64_t created = 0) : AccountRef(std::move(ref)), created_at(created) {}
};

// Why this device is back at first run: the cloud no longer knows it.
struct RemovedNotice {
  std::string reason;
  std::optional<std::string> account_id; // the account it was on, when one was held
  std::int64_t at = 0;                    // Unix seconds
};

// A device that joined the account while this app listened; the page shows one notice each.
struct LinkedDevice {
  std::string key;  // the device's public key
  std::string name;
  std::uint64_t at = 0; // Unix seconds
  bool operator==(const LinkedDevice&) const = default;
};

struct AccountSnapshot {
  // The account's own and its friends' computers, as GET /computers last gave them.
  std::optional<ComputersResponse> computers;
  // The friends and friend requests, as GET /friends last gave them.
  std::optional<FriendsResponse> friends;
  // The open invites sent to me, as GET /invites last gave them.
  std::vector<Invite> invites;
  std::string devices_json = "[]"; // the devices as the cloud sent them
  // The signed-in account; its id is the six-digit public ID. None while signed out.
  std::optional<Account> account;
  // Set when this device must be set up again: the page shows first run.
  bool first_run = false;
  // Kept across forgetting the session, dropped by the next sign-in.
  std::optional<RemovedNotice> removed;
  // Raised each time the session is forgotten, so a slow request can tell the account moved.
  std::uint64_t changes = 0;
  // The devices linked since start, oldest first, one entry per key.
  std::vector<LinkedDevice> linked_devices;
};

} // namespace cloud

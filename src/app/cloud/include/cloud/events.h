#pragma once
// What the cloud pushes over the events socket: the nineteen events, each a JSON object whose
// "type" names it, and the five outcomes a received text frame is turned into. Events are read
// with the cloud's common rules (link_proto/cloud_reading.h); a frame that does not read is
// Unknown, except that anything tagged "signed_out" still counts as a sign-out.

#include "cloud/account.h"
#include "cloud/computers.h"
#include "cloud/friends.h"
#include "cloud/invites.h"
#include "link_proto/cloud_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cloud {

using DeviceRef = link_proto::cloud::DeviceRef;

namespace event {

enum class ConnectIntent { join, watch };
enum class SignOutReason { revoked, expired, device_removed, recovered, account_deleted };
enum class LinkState { waiting, approved, denied, expired, cancelled };

// "revoked", "expired", "device_removed", "recovered", "account_deleted".
std::string_view reason_text(SignOutReason reason);

// A device of my account, as events name it.
struct NamedDevice {
  std::string key;
  std::string name;
  bool operator==(const NamedDevice&) const = default;
};

// A device that waits for this one to approve its link.
struct WaitingDevice {
  std::string name;
  std::string kind;
  std::optional<std::string> platform;
  std::optional<std::string> browser;
  bool operator==(const WaitingDevice&) const = default;
};

struct Hello {
  Account account;
};
struct FriendRequest {
  IncomingRequest request;
};
struct FriendsChanged {};
struct ComputersChanged {};
struct Invite {
  cloud::Invite invite;
};
struct ConnectionRequest {
  ComputerRef computer;
  AccountRef from;
  JoinApproval approval = JoinApproval::required;
  std::uint64_t at = 0;
  std::optional<ConnectIntent> intent;
  std::optional<SquadRef> squad;
  std::optional<AccountRef> squad_with;
};
struct RoomsChanged {};
struct RoomRequest {
  RoomRef room;
  RoomGuestRef guest;
  std::uint64_t at = 0;
};
struct SquadChanged {
  std::string id;
};
struct SquadFocus {
  std::string id;
  std::string account;
  std::optional<std::string> focus;
};
struct ClipChanged {
  std::string id;
};
struct ClipRequest {
  std::string id;
  std::uint8_t part = 0;
  ComputerRef computer;
  AccountRef from;
  std::uint64_t at = 0;
};
struct DevicesChanged {};
struct DeviceLinked {
  DeviceRef device;
  std::uint64_t at = 0;
  std::optional<NamedDevice> confirmed_by;
  std::optional<std::uint64_t> control_after;
};
struct DeviceLinkRequest {
  std::string id;
  WaitingDevice device;
  std::uint64_t at = 0;
  std::uint64_t expires_at = 0;
};
struct DeviceLinkRequestEnded {
  std::string id;
  LinkState state = LinkState::waiting;
};
struct OwnerConnected {
  ComputerRef computer;
  NamedDevice device;
  std::uint64_t at = 0;
  std::optional<ConnectIntent> intent;
};
struct SignedOut {
  std::optional<SignOutReason> reason;
};
struct Pong {};

} // namespace event

// In the order of their tags: "hello", "friend_request", "friends_changed",
// "computers_changed", "invite", "connection_request", "rooms_changed", "room_request",
// "squad_changed", "squad_focus", "clip_changed", "clip_request", "devices_changed",
// "device_linked", "device_link_request", "device_link_request_ended", "owner_connected",
// "signed_out", "pong".
using Event = std::variant<event::Hello, event::FriendRequest, event::FriendsChanged,
                           event::ComputersChanged, event::Invite, event::ConnectionRequest,
                           event::RoomsChanged, event::RoomRequest, event::SquadChanged,
                           event::SquadFocus, event::ClipChanged, event::ClipRequest,
                           event::DevicesChanged, event::DeviceLinked, event::DeviceLinkRequest,
                           event::DeviceLinkRequestEnded, event::OwnerConnected,
                           event::SignedOut, event::Pong>;

// The tag of the event's variant.
std::string_view event_tag(const Event& event);

// The one event text read strictly; none when it does not read.
std::optional<Event> read_event(std::string_view text);

namespace frame {

// Any event but the three below.
struct Any {
  Event event;
};
struct DevicesChanged {};
struct DeviceLinked {
  std::string key;
  std::string name; // "Device" when the event's name was blank
  std::uint64_t at = 0;
};
struct SignedOut {
  std::optional<std::string> reason; // as the cloud wrote it, possibly one this app does not know
};
struct Unknown {};

} // namespace frame

using EventFrame = std::variant<frame::Any, frame::DevicesChanged, frame::DeviceLinked,
                                frame::SignedOut, frame::Unknown>;

// One received text frame, never failing: its event, or what it still says when the event does
// not read.
EventFrame decode_event_frame(std::string_view text);

// The squad events as the app passes them on to its squad windows: one JSON object, the tag
// under "type" and the members by name, in ascending order of the names; a missing focus is
// null.
std::string event_json(const event::SquadChanged& event);
std::string event_json(const event::SquadFocus& event);

} // namespace cloud

// Received frames of the events socket turned into their outcomes: the strict event reading
// (tags, required and optional members, number kinds, enumerations, the whole frame), the
// blank device name, the sign-outs that still count when their event does not read, and the
// squad events as the app writes them.

#include "cloud/events.h"

#include "json_edit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace events_read_cases {

using nlohmann::json;
using cloud_test::with;
using cloud_test::without;

const json account{{"id", "482193"}, {"name", "Fen"}, {"created_at", 1700000000}};
const json computer{{"id", "c-1"}, {"name", "Den"}};
const json someone{{"id", "550120"}, {"name", "Mira"}};
const json hello{{"type", "hello"}, {"account", account}};
const json connection{{"type", "connection_request"}, {"computer", computer}, {"from", someone},
                      {"approval", "required"}, {"at", 1700000100}};
const json clip{{"type", "clip_request"}, {"id", "abcdefghijkl"}, {"part", 255},
                {"computer", computer}, {"from", someone}, {"at", 1700000100}};
const json linked{{"type", "device_linked"},
                  {"device", {{"public_key", "k-phone"}, {"name", "Phone"}}},
                  {"at", 1700000200}};

enum class kind_e { event, devices_changed, device_linked, signed_out, unknown };

kind_e kind_of(const cloud::EventFrame& frame) { return static_cast<kind_e>(frame.index()); }

// The tag of an Event outcome, "" for the other outcomes.
std::string tag_of(const cloud::EventFrame& frame) {
  const auto* any = std::get_if<cloud::frame::Any>(&frame);
  return any ? std::string{cloud::event_tag(any->event)} : std::string{};
}

TEST(CloudEventFrames, WhatEachFrameGives) {
  struct case_t {
    std::string what;
    std::string text;
    kind_e kind;
    std::string tag = {}; // for Event outcomes
  };
  const auto linked_device = [](json name) {
    return with(linked, "device", {{"public_key", "k-phone"}, {"name", std::move(name)}}).dump();
  };
  const std::vector<case_t> cases{
      {"pong", R"({"type":"pong"})", kind_e::event, "pong"},
      {"pong with a member of any name", R"({"type":"pong","x-anything":[1,{"a":null}]})",
       kind_e::event, "pong"},
      {"the tag after the members", R"({"account":)" + account.dump() + R"(,"type":"hello"})",
       kind_e::event, "hello"},
      {"white space around the value", " \n\t" + hello.dump() + "\r\n ", kind_e::event, "hello"},
      {"a capital first letter", R"({"type":"Pong"})", kind_e::unknown},
      {"all capitals", R"({"type":"HELLO","account":)" + account.dump() + "}", kind_e::unknown},
      {"a tag that is not one of the nineteen", R"({"type":"pings"})", kind_e::unknown},
      {"no tag", R"({"account":)" + account.dump() + "}", kind_e::unknown},
      {"a tag that is not a text", R"({"type":17})", kind_e::unknown},
      {"the tag twice", R"({"type":"pong","type":"pong"})", kind_e::unknown},
      {"a member twice", R"({"type":"squad_changed","id":"a","id":"b"})", kind_e::unknown},
      {"a list rather than an object", R"(["pong"])", kind_e::unknown},
      {"two objects in one frame", R"({"type":"pong"}{"type":"pong"})", kind_e::unknown},
      {"an object and more text", R"({"type":"pong"} x)", kind_e::unknown},
      {"not JSON", "not json", kind_e::unknown},
      {"an empty frame", "", kind_e::unknown},
      {"hello without its account", without(hello, "account").dump(), kind_e::unknown},
      {"hello with a null account", with(hello, "account", nullptr).dump(), kind_e::unknown},
      {"hello whose account lacks created_at",
       with(hello, "account", without(account, "created_at")).dump(), kind_e::unknown},
      {"a connection request with none of its optional members", connection.dump(),
       kind_e::event, "connection_request"},
      {"its optional members null",
       with(with(with(connection, "intent", nullptr), "squad", nullptr), "squad_with", nullptr)
           .dump(),
       kind_e::event, "connection_request"},
      {"without approval", without(connection, "approval").dump(), kind_e::unknown},
      {"an approval other than required and skip", with(connection, "approval", "maybe").dump(),
       kind_e::unknown},
      {"an intent other than join and watch", with(connection, "intent", "play").dump(),
       kind_e::unknown},
      {"at as a numeric string", with(connection, "at", "1700000100").dump(), kind_e::unknown},
      {"part 255", clip.dump(), kind_e::event, "clip_request"},
      {"part 256", with(clip, "part", 256).dump(), kind_e::unknown},
      {"at 5.0", R"({"type":"clip_request","id":"a","part":1,"computer":)" + computer.dump() +
                     R"(,"from":)" + someone.dump() + R"(,"at":5.0})",
       kind_e::unknown},
      {"at 5e0", R"({"type":"clip_request","id":"a","part":1,"computer":)" + computer.dump() +
                     R"(,"from":)" + someone.dump() + R"(,"at":5e0})",
       kind_e::unknown},
      {"at negative", with(clip, "at", -1).dump(), kind_e::unknown},
      {"at with a fraction", with(clip, "at", 1.5).dump(), kind_e::unknown},
      {"at the largest whole number", with(clip, "at", UINT64_MAX).dump(), kind_e::event,
       "clip_request"},
      {"a squad focus without focus", R"({"type":"squad_focus","id":"s1","account":"482193"})",
       kind_e::event, "squad_focus"},
      {"a squad focus without account", R"({"type":"squad_focus","id":"s1"})", kind_e::unknown},
      {"a link request that ended", R"({"type":"device_link_request_ended","id":"r","state":"denied"})",
       kind_e::event, "device_link_request_ended"},
      {"a link request state it does not know",
       R"({"type":"device_link_request_ended","id":"r","state":"gone"})", kind_e::unknown},
      {"devices changed", R"({"type":"devices_changed","devices":[]})", kind_e::devices_changed},
      {"a device linked", linked.dump(), kind_e::device_linked},
      {"a device linked without at", without(linked, "at").dump(), kind_e::unknown},
      {"a device linked whose device has no key",
       with(linked, "device", {{"name", "Phone"}}).dump(), kind_e::unknown},
      {"a device linked with a name that is not a text", linked_device(7), kind_e::unknown},
      {"signed out without reason", R"({"type":"signed_out"})", kind_e::signed_out},
      {"an unknown reason", R"({"type":"signed_out","reason":"newer"})", kind_e::signed_out},
      {"a reason that is a number", R"({"type":"signed_out","reason":3})", kind_e::signed_out},
      {"signed_out in other letters", R"({"type":"Signed_Out"})", kind_e::unknown},
      {"signed_out as a list", R"(["signed_out"])", kind_e::unknown},
      {"signed_out with trailing text", R"({"type":"signed_out"} x)", kind_e::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = cloud::decode_event_frame(c.text);
    EXPECT_EQ(kind_of(frame), c.kind);
    EXPECT_EQ(tag_of(frame), c.tag);
  }
}

TEST(CloudEventFrames, EveryTagReadsWithItsLeastMembers) {
  const json ref = {{"id", "x"}, {"name", "X"}};
  const std::vector<json> least{
      hello,
      {{"type", "friend_request"},
       {"request", {{"id", "fq1"}, {"from", someone}, {"created_at", 1}}}},
      {{"type", "friends_changed"}},
      {{"type", "computers_changed"}},
      {{"type", "invite"},
       {"invite", {{"id", "i1"}, {"from", someone}, {"expires_at", 1700000600}}}},
      connection,
      {{"type", "rooms_changed"}},
      {{"type", "room_request"}, {"room", ref}, {"guest", ref}, {"at", 1}},
      {{"type", "squad_changed"}, {"id", "s1"}},
      {{"type", "squad_focus"}, {"id", "s1"}, {"account", "482193"}},
      {{"type", "clip_changed"}, {"id", "abcdefghijkl"}},
      clip,
      {{"type", "devices_changed"}},
      linked,
      {{"type", "device_link_request"},
       {"id", "r1"},
       {"device", {{"name", "Tablet"}, {"kind", "web"}}},
       {"at", 1},
       {"expires_at", 301}},
      {{"type", "device_link_request_ended"}, {"id", "r1"}, {"state", "approved"}},
      {{"type", "owner_connected"},
       {"computer", computer},
       {"device", {{"key", "k"}, {"name", "Laptop"}}},
       {"at", 1}},
      {{"type", "signed_out"}},
      {{"type", "pong"}},
  };
  ASSERT_EQ(least.size(), std::variant_size_v<cloud::Event>);
  for (std::size_t i = 0; i < least.size(); ++i) {
    SCOPED_TRACE(least[i].dump());
    const auto event = cloud::read_event(least[i].dump());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->index(), i);
    EXPECT_EQ(cloud::event_tag(*event), least[i]["type"].get<std::string>());
    // Without any of its members but the tag, only a variant that has none reads.
    const bool bare = least[i].size() == 1;
    EXPECT_EQ(cloud::read_event(json{{"type", least[i]["type"]}}.dump()).has_value(), bare);
  }
}

TEST(CloudEventFrames, MembersAreReadAsSent) {
  auto request = cloud::read_event(
      with(with(with(connection, "intent", "watch"), "squad", {{"id", "s1"}, {"name", "Crew"}}),
           "squad_with", {{"id", "550121"}, {"name", "Oak"}})
          .dump());
  ASSERT_TRUE(request);
  const auto& connecting = std::get<cloud::event::ConnectionRequest>(*request);
  EXPECT_EQ(connecting.from, (cloud::AccountRef{"550120", "Mira"}));
  EXPECT_EQ(connecting.approval, cloud::JoinApproval::required);
  EXPECT_EQ(connecting.at, 1700000100u);
  EXPECT_EQ(connecting.intent, cloud::event::ConnectIntent::watch);
  ASSERT_TRUE(connecting.squad);
  EXPECT_EQ(connecting.squad->name, "Crew");
  EXPECT_EQ(connecting.squad_with, (cloud::AccountRef{"550121", "Oak"}));

  const auto greeting = cloud::read_event(hello.dump());
  ASSERT_TRUE(greeting);
  const auto& greeted = std::get<cloud::event::Hello>(*greeting).account;
  EXPECT_EQ(greeted.id, "482193");
  EXPECT_EQ(greeted.name, "Fen");
  EXPECT_EQ(greeted.created_at, 1700000000u);

  const auto part = cloud::read_event(clip.dump());
  ASSERT_TRUE(part);
  EXPECT_EQ(std::get<cloud::event::ClipRequest>(*part).part, 255);

  const auto room = cloud::read_event(
      R"({"type":"room_request","at":9,"room":{"id":"r1","name":"Board night"},)"
      R"("guest":{"id":"g1","name":"Ash","account":{"id":"550122","name":"Ash"}}})");
  ASSERT_TRUE(room);
  const auto& asking = std::get<cloud::event::RoomRequest>(*room);
  EXPECT_EQ(asking.room.backend, "browser");
  EXPECT_EQ(asking.guest.account, (cloud::AccountRef{"550122", "Ash"}));
}

TEST(CloudEventFrames, ALinkedDeviceKeepsItsNameOrIsCalledDevice) {
  struct case_t {
    json name;
    std::string shown;
  };
  const std::vector<case_t> cases{
      {"Phone", "Phone"},
      {"", "Device"},
      {"   ", "Device"},
      {"\t\n", "Device"},
      {"\u00a0\u3000", "Device"}, // no-break and ideographic spaces
      {"  Fen's phone ", "  Fen's phone "},
      {"\u00e9", "\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    const auto frame = cloud::decode_event_frame(
        with(with(linked, "device", {{"public_key", "k-phone"}, {"name", c.name}}),
             "confirmed_by", {{"key", "k-desk"}, {"name", "Desk"}})
            .dump());
    const auto* device = std::get_if<cloud::frame::DeviceLinked>(&frame);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->key, "k-phone");
    EXPECT_EQ(device->name, c.shown);
    EXPECT_EQ(device->at, 1700000200u);
  }
}

TEST(CloudEventFrames, EverySignOutAndItsReason) {
  struct case_t {
    std::string text;
    std::optional<std::string> reason;
  };
  const std::vector<case_t> cases{
      {R"({"type":"signed_out"})", std::nullopt},
      {R"({"type":"signed_out","reason":null})", std::nullopt},
      {R"({"type":"signed_out","reason":"revoked"})", "revoked"},
      {R"({"type":"signed_out","reason":"expired"})", "expired"},
      {R"({"reason":"device_removed","type":"signed_out"})", "device_removed"},
      {R"({"type":"signed_out","reason":"recovered"})", "recovered"},
      {R"({"type":"signed_out","reason":"account_deleted"})", "account_deleted"},
      // A reason of a newer cloud, copied as it came.
      {R"({"type":"signed_out","reason":"Moved On"})", "Moved On"},
      {R"({"type":"signed_out","reason":""})", ""},
      {R"({"type":"signed_out","reason":3})", std::nullopt},
      {R"({"type":"signed_out","reason":["expired"]})", std::nullopt},
      {R"({"type":"signed_out","reason":"expired","at":"soon"})", "expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto frame = cloud::decode_event_frame(c.text);
    const auto* out = std::get_if<cloud::frame::SignedOut>(&frame);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->reason, c.reason);
  }
}

TEST(CloudEventFrames, SquadEventsAreWrittenWithSortedMembers) {
  EXPECT_EQ(cloud::event_json(cloud::event::SquadChanged{"s1"}),
            R"({"id":"s1","type":"squad_changed"})");
  EXPECT_EQ(cloud::event_json(cloud::event::SquadFocus{"s1", "482193", std::nullopt}),
            R"({"account":"482193","focus":null,"id":"s1","type":"squad_focus"})");
  const std::string focused =
      cloud::event_json(cloud::event::SquadFocus{"s1", "482193", "c-1"});
  EXPECT_EQ(focused, R"({"account":"482193","focus":"c-1","id":"s1","type":"squad_focus"})");
  // What the app writes reads back as the same event.
  const auto again = cloud::read_event(focused);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<cloud::event::SquadFocus>(*again).focus, "c-1");
}

} // namespace events_read_cases

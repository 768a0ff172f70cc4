// The shared cloud records as the cloud writes them: objects and arrays, absent, null and
// repeated members, and numbers that no unsigned field takes.

#include "link_proto/cloud_reading.h"
#include "link_proto/cloud_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace link_proto::cloud;

// Each case: the text and the record it reads as, or none when it is unreadable.
template <typename T> struct case_t {
  std::string text;
  std::optional<T> expected;
};

template <typename T> void check(const std::vector<case_t<T>>& cases) {
  for (const auto& c : cases) {
    const auto result = decode<T>(c.text);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().text;
      EXPECT_EQ(result.get(), *c.expected) << c.text;
    } else {
      EXPECT_FALSE(result.ok()) << c.text;
    }
  }
}

TEST(CloudRecords, References) {
  check<AccountRef>({
      {R"({"id":"482193","name":"Wren"})", AccountRef{"482193", "Wren"}},
      {R"({"name":"Wren","id":"482193","since":5})", AccountRef{"482193", "Wren"}},
      {R"(["482193","Wren"])", AccountRef{"482193", "Wren"}},
      {R"(["482193"])", std::nullopt},
      {R"({"id":"482193"})", std::nullopt},
      {R"({"id":"482193","name":"Wren","id":"555555"})", std::nullopt},
      {R"({"id":482193,"name":"Wren"})", std::nullopt},
      {R"({"id":"482193","name":null})", std::nullopt},
  });
  check<DeviceRef>({
      {R"({"public_key":"k1","name":"Fen-PC"})", DeviceRef{"k1", "Fen-PC"}},
      {R"(["k1","Fen-PC"])", DeviceRef{"k1", "Fen-PC"}},
      {R"({"key":"k1","name":"Fen-PC"})", std::nullopt},
  });
  check<ComputerRef>({
      {R"({"id":"c1","name":"Den"})", ComputerRef{"c1", "Den"}},
      {R"(["c1","Den"])", ComputerRef{"c1", "Den"}},
      {R"(["c1","Den","x"])", std::nullopt},
  });
}

TEST(CloudRecords, RecentComputer) {
  check<RecentComputer>({
      {R"({"id":"c1","name":"Den","enrolled_at":1767225600})", RecentComputer{"c1", "Den", 1767225600}},
      {R"({"id":"c1","name":"Den","enrolled_at":0})", RecentComputer{"c1", "Den", 0}},
      {R"({"id":"c1","name":"Den","enrolled_at":18446744073709551615})",
       RecentComputer{"c1", "Den", 18446744073709551615u}},
      {R"(["c1","Den",7])", RecentComputer{"c1", "Den", 7}},
      {R"(["c1","Den"])", std::nullopt},
      {R"({"id":"c1","name":"Den","enrolled_at":-1})", std::nullopt},
      {R"({"id":"c1","name":"Den","enrolled_at":1.5})", std::nullopt},
      {R"({"id":"c1","name":"Den","enrolled_at":2.0})", std::nullopt},
      {R"({"id":"c1","name":"Den","enrolled_at":18446744073709551616})", std::nullopt},
      {R"({"id":"c1","name":"Den","enrolled_at":null})", std::nullopt},
      {R"({"id":"c1","name":"Den"})", std::nullopt},
  });
}

TEST(CloudRecords, RoomBackend) {
  check<RoomRef>({
      {R"({"id":"r1","name":"Lounge"})", RoomRef{"r1", "Lounge", "browser"}},
      {R"({"id":"r1","name":"Lounge","backend":"native"})", RoomRef{"r1", "Lounge", "native"}},
      {R"(["r1","Lounge"])", RoomRef{"r1", "Lounge", "browser"}},
      {R"(["r1","Lounge","native"])", RoomRef{"r1", "Lounge", "native"}},
      {R"({"id":"r1","name":"Lounge","backend":null})", std::nullopt},
      {R"(["r1","Lounge",null])", std::nullopt},
      {R"({"id":"r1","name":"Lounge","backend":3})", std::nullopt},
  });
}

TEST(CloudRecords, CancelledInvite) {
  const AccountRef wren{"482193", "Wren"};
  check<CancelledInvite>({
      {R"({"id":"i1","to":{"id":"482193","name":"Wren"}})", CancelledInvite{"i1", wren, {}, {}}},
      {R"({"id":"i1","to":["482193","Wren"],"computer":{"id":"c1","name":"Den"},"room":null})",
       CancelledInvite{"i1", wren, ComputerRef{"c1", "Den"}, {}}},
      {R"(["i1",["482193","Wren"],null,["r1","Lounge"]])",
       CancelledInvite{"i1", wren, {}, RoomRef{"r1", "Lounge", "browser"}}},
      {R"({"id":"i1"})", std::nullopt},
      {R"({"id":"i1","to":null})", std::nullopt},
      {R"({"id":"i1","to":{"id":"482193"}})", std::nullopt},
      {R"({"id":"i1","to":{"id":"482193","name":"Wren","name":"Wren"}})", std::nullopt},
      {R"({"id":"i1","to":["482193","Wren"],"room":{"id":"r1","name":"L","backend":null}})", std::nullopt},
  });
}

TEST(CloudRecords, FriendPermissions) {
  FriendPermissionsWire all;
  all.gamepad = all.keyboard = all.mouse = all.keyboard_as_controller = all.skip_approval =
      all.watch_without_approval = all.clip_without_approval = true;
  all.point_draw = true;
  all.point = false;
  all.draw = true;
  FriendPermissionsWire mouse_only;
  mouse_only.mouse = true;
  FriendPermissionsWire old_names;
  old_names.point = true;
  old_names.draw = false;
  check<FriendPermissionsWire>({
      {R"({})", FriendPermissionsWire{}},
      {R"({"mouse":true,"point_draw":null,"point":null,"draw":null,"future":1})", mouse_only},
      {R"({"point":true,"draw":false})", old_names},
      {R"({"gamepad":true,"keyboard":true,"mouse":true,"keyboard_as_controller":true,"skip_approval":true,)"
       R"("watch_without_approval":true,"clip_without_approval":true,"point_draw":true,"point":false,"draw":true})",
       all},
      {R"([true,true,true,true,true,true,true,true,false,true])", all},
      {R"([false,false,true])", mouse_only},
      {R"([])", FriendPermissionsWire{}},
      {R"({"mouse":true,"mouse":true})", std::nullopt},
      {R"({"point":true,"point":true})", std::nullopt},
      {R"({"mouse":null})", std::nullopt},
      {R"({"gamepad":1})", std::nullopt},
      {R"({"point_draw":"yes"})", std::nullopt},
      {R"(null)", std::nullopt},
  });
}

TEST(CloudRecords, RecentFriend) {
  FriendPermissionsWire mouse_only;
  mouse_only.mouse = true;
  check<RecentFriend>({
      {R"({"id":"f1","name":"Ash","since":100,"permissions":{"mouse":true}})",
       RecentFriend{"f1", "Ash", 100, mouse_only, {}}},
      {R"({"id":"f1","name":"Ash","since":100,"permissions":{},"permissions_changed_at":null})",
       RecentFriend{"f1", "Ash", 100, {}, {}}},
      {R"(["f1","Ash",100,[false,false,true],250])", RecentFriend{"f1", "Ash", 100, mouse_only, 250}},
      {R"({"id":"f1","name":"Ash","since":100})", std::nullopt},
      {R"({"id":"f1","name":"Ash","since":-1,"permissions":{}})", std::nullopt},
      {R"({"id":"f1","name":"Ash","since":100,"permissions":{},"permissions_changed_at":-2})", std::nullopt},
      {R"({"id":"f1","name":"Ash","since":100,"permissions":{},"permissions_changed_at":2.5})", std::nullopt},
      {R"({"id":"f1","name":"Ash","since":100,"permissions":{"mouse":true,"mouse":false}})", std::nullopt},
  });
}

} // namespace

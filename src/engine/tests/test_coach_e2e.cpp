// Two players point and draw on one stream of the engine as built: an X desktop of the test's
// own, the desktop app's lease held by the test, two paired players that launch and join with
// the coach capability, the RTSP handshake and encrypted control connections (Debian's
// reliable-UDP library as the players' side). A's pointer and ink reach B in B's own frame,
// letterbox bars included; a third player without the capability hears nothing of the coach.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coach/coach_wire.h"
#include "coach_e2e_player.h"
#include "engine_host.h"
#include "reference_enet.h"
#include "x_session.h"

using namespace std::literals;
using coach_e2e::near;
using coach_e2e::player_t;
using coach_e2e::pointer_at;
using coach_e2e::stroke;

namespace {

constexpr auto start_timeout = 120s;

} // namespace

TEST(coach_e2e, two_players_see_each_others_marks_in_their_own_frames) {
  std::string why;
  if (!enet_reference::available(&why)) {
    GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
  }
  tf::testsupport::x_session_t x{{.width = 1920, .height = 1080}};
  test::engine_host_t host{TF_ENGINE_PATH};
  host.set_display(x.display());
  // B's capture starts only when the test pings for it: until then it has no view.
  host.add_option("ping_timeout=120000");
  host.add_option("brindlow_name=Den");
  host.pair_client("deck");
  host.pair_other_client("sofa", 0x3DF);
  host.pair_other_client("plain", 0x3DF);
  ASSERT_TRUE(host.start(start_timeout)) << host.output();
  auto& process = *host.process();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto apps = e2e_stream::https_get(host, "127.0.0.1", "/applist");
  const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;

  // A at 1280×720 fills its frame; B at 1024×768 has bars above and below the picture.
  player_t a{host, host.client_cert().string(), host.client_key().string(), 1280, 720};
  player_t b{host, host.other_client_cert("sofa").string(),
             host.other_client_key("sofa").string(), 1024, 768};
  player_t c{host, host.other_client_cert("plain").string(),
             host.other_client_key("plain").string(), 1280, 720};
  ASSERT_EQ(a.start("launch", "00000200", app_id), "") << process.output();
  ASSERT_TRUE(process.wait_for_output("New streaming session started [active sessions: 1]", 30s));
  ASSERT_EQ(b.start("resume", "00000200", app_id), "") << process.output();
  ASSERT_EQ(c.start("resume", "", app_id), "") << process.output();

  // Rosters name both players, each with its own `you`.
  ASSERT_TRUE(a.until([&] { return a.roster() && a.roster()->entries.size() == 3; }))
      << process.output();
  ASSERT_TRUE(b.until([&] { return b.roster() && b.roster()->entries.size() == 3; }));
  const auto a_id = a.roster()->you;
  const auto b_id = b.roster()->you;
  EXPECT_NE(a_id, b_id);
  for (const auto& roster : {*a.roster(), *b.roster()}) {
    std::vector<std::string> names;
    for (const auto& entry : roster.entries) {
      names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Den", "deck", "sofa"}));
  }

  // B has no usable view before its capture runs: A's stroke reaches it not.
  a.ping();
  ASSERT_TRUE(a.until([&] { return process.output().find("Start capturing Video") !=
                                   std::string::npos; },
                      60s))
      << process.output();
  a.pump(500ms);
  a.send(coach::message_type::ink, stroke(1, {{16384, 16384}, {49152, 49152}}));
  b.pump(1s);
  EXPECT_TRUE(b.of(coach::message_type::ink_relay).empty());

  // With its capture running, B gets A's pointer and ink where A put them on the picture:
  // a quarter across and down A's frame is a quarter across B's, and 96 + 144 of 768 down.
  b.ping();
  b.pump(2s);
  const double b_y = (96.0 + 144.0) / 768.0 * 65535.0;
  for (std::uint16_t i = 1; i < 40; ++i) {
    a.send(coach::message_type::pointer, pointer_at(i, 16384, 16384));
    a.pump(30ms);
  }
  const auto a_pointer = [&]() -> std::optional<coach::pointer_entry_t> {
    std::optional<coach::pointer_entry_t> last;
    for (const auto& m : b.of(coach::message_type::pointers)) {
      if (const auto batch = coach::parse_pointers(m.payload)) {
        for (const auto& e : batch->entries) {
          if (e.id == a_id) {
            last = e;
          }
        }
      }
    }
    return last;
  };
  ASSERT_TRUE(b.until([&] { return a_pointer() && (a_pointer()->flags & 1); })) << process.output();
  EXPECT_TRUE(near(a_pointer()->x, 16384)) << a_pointer()->x;
  EXPECT_TRUE(near(a_pointer()->y, b_y)) << a_pointer()->y;

  a.send(coach::message_type::ink, stroke(2, {{16384, 16384}, {49152, 16384}}));
  std::optional<coach::ink_relay_t> relay;
  ASSERT_TRUE(b.until([&] {
    for (const auto& m : b.of(coach::message_type::ink_relay)) {
      const auto r = coach::parse_ink_relay(m.payload);
      if (r && r->owner == a_id && r->stroke == 2) {
        relay = r;
      }
    }
    return relay.has_value();
  })) << process.output();
  ASSERT_FALSE(relay->points.empty());
  EXPECT_TRUE(near(relay->points.front().x, 16384)) << relay->points.front().x;
  EXPECT_TRUE(near(relay->points.front().y, b_y)) << relay->points.front().y;

  // A mode of 1 (sees marks, no pointer) hides A's pointer for B.
  a.send(coach::message_type::mode, coach::encode_mode(1));
  EXPECT_TRUE(b.until([&] { return a_pointer() && !(a_pointer()->flags & 1); }))
      << process.output();

  // B leaving clears its marks for A (reason 4) and leaves it out of A's next roster.
  b.send(coach::message_type::ink, stroke(3, {{30000, 30000}, {31000, 31000}}));
  b.pump(500ms);
  a.received.clear();
  b.leave();
  ASSERT_TRUE(a.until([&] {
    for (const auto& m : a.of(coach::message_type::clear)) {
      const auto clear = coach::parse_clear(m.payload);
      if (clear && clear->who == b_id && clear->reason == 4) {
        return a.roster() && a.roster()->entries.size() == 2;
      }
    }
    return false;
  })) << process.output();
  const auto without_b = a.roster();
  for (const auto& entry : without_b->entries) {
    EXPECT_NE(entry.id, b_id);
  }

  // The player without the coach capability heard nothing of it.
  c.pump(200ms);
  EXPECT_EQ(c.coach_messages(), 0u);

  a.leave();
  c.leave();
  EXPECT_EQ(host.stop(60s), 0) << process.output();
  host.release_lease();
}

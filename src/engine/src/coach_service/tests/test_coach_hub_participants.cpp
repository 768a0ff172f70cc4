// Participants: ids and colours, rejoins, rights and session flags, rosters (within the
// session's message limit), settings and their clears, drawing requests and modes.
#include "hub_fixture.h"

namespace coach_test {
namespace {

using coach::mode_e;

TEST_F(coach_hub_test, IdsAreSmallestFreeAndColoursWrapWhenAllSevenAreInUse) {
  std::vector<std::uint8_t> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(join("p" + std::to_string(i)));
  }
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (std::uint8_t id = 1; id <= 7; ++id) {
    EXPECT_EQ(hub.find(id)->colour, id);
  }
  // All seven in use: (id - 1) mod 7 + 1.
  EXPECT_EQ(hub.find(8)->colour, 1);

  // Leaving frees nothing until the entry is removed; a rejoin keeps id and colour even
  // though colour 1 is now shared.
  hub.leave(8, now, out);
  hub.leave(3, now, out);
  const auto again = join("p7");
  EXPECT_EQ(again, 8);
  EXPECT_EQ(hub.find(8)->colour, 1);
  // A newcomer takes the freed colour 3 but not the departed id 3.
  EXPECT_EQ(join("newcomer"), 9);
  EXPECT_EQ(hub.find(9)->colour, 3);
  // 120 s after leaving, the entry goes and its id is free again.
  advance(120s + 1ns);
  tick();
  EXPECT_EQ(hub.participants().count(3), 0u);
  EXPECT_EQ(join("late"), 3);
}

TEST_F(coach_hub_test, JoinFailsWhenEveryIdIsTakenDepartedIncluded) {
  for (int i = 1; i <= 254; ++i) {
    hub.join(identity("p" + std::to_string(i)), {}, now, out);
  }
  hub.leave(100, now, out);
  out.clear();
  const auto seq = hub.roster_seq();
  EXPECT_FALSE(hub.join(identity("one-too-many"), {}, now, out).has_value());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(hub.roster_seq(), seq);
}

TEST_F(coach_hub_test, SecondSessionWithTheSameKeyTakesOverTheParticipant) {
  const auto a = join("ann");
  const auto old_session = sessions[a];
  old_session->backlog = 1 << 20;
  const auto b = join("ann", frame_t{1280, 720, 1280, 720, 1.5});
  EXPECT_EQ(a, b);
  // The hub now asks the new session's link; the old one's is released.
  EXPECT_EQ(old_session.use_count(), 1);
  EXPECT_EQ(hub.find(a)->link.backlog(), 0u);
}

TEST_F(coach_hub_test, RightsBytesAndSessionFlags) {
  const auto allowed = join("allowed");
  const auto watcher = join("watcher", frame_t{}, false);
  const auto legacy = join("legacy", frame_t{}, true, false);
  mode(watcher, 0); // shows no marks
  struct row_t {
    mode_e mode;
    bool overlay;
    std::uint8_t flags;
    std::uint8_t host_rights;
  };
  for (const auto& row : std::vector<row_t>{{mode_e::draw, false, 0x13, 3},
                                            {mode_e::draw, true, 0x17, 7},
                                            {mode_e::point, true, 0x15, 7},
                                            {mode_e::off, true, 0x10, 7}}) {
    hub.set_settings({row.mode, true, 4000}, now, out);
    hub.set_overlay_available(row.overlay, out);
    EXPECT_EQ(hub.session_flags(), row.flags) << coach::to_string(row.mode);
    EXPECT_EQ(hub.rights_of(*hub.find(0)), row.host_rights);
  }
  // Rights do not depend on the mode.
  EXPECT_EQ(hub.rights_of(*hub.find(allowed)), 7);
  EXPECT_EQ(hub.rights_of(*hub.find(watcher)), 0);
  EXPECT_EQ(hub.rights_of(*hub.find(legacy)), 0);
  EXPECT_FALSE(hub.can_point(*hub.find(allowed))); // mode off
  hub.set_settings({mode_e::point, true, 4000}, now, out);
  EXPECT_TRUE(hub.can_point(*hub.find(allowed)));
  EXPECT_FALSE(hub.can_draw(*hub.find(allowed)));
  EXPECT_FALSE(hub.can_point(*hub.find(legacy)));
}

TEST_F(coach_hub_test, RostersGoToCapableParticipantsWithTheirOwnYou) {
  const auto a = join("ann");
  const auto b = join("bob");
  const auto legacy = join("legacy", frame_t{}, true, false);
  out.clear();
  hub.send_rosters(out);
  EXPECT_TRUE(take(legacy, coach::message_type::roster).empty());
  const auto ra = rosters_to(a);
  const auto rb = rosters_to(b);
  ASSERT_EQ(ra.size(), 1u);
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(ra[0].you, a);
  EXPECT_EQ(rb[0].you, b);
  EXPECT_EQ(ra[0].seq, rb[0].seq);
  EXPECT_EQ(ra[0].hold, 40);
  ASSERT_EQ(ra[0].entries.size(), 4u);
  EXPECT_EQ(ra[0].entries[0].name, "Host");
  EXPECT_EQ(ra[0].entries[0].role, 0);
  EXPECT_EQ(ra[0].entries[1].name, "ann");
  EXPECT_EQ(ra[0].entries[1].colour, 1);
  EXPECT_EQ(ra[0].entries[1].role, 2);
  EXPECT_TRUE(out.empty());
}

TEST_F(coach_hub_test, RosterListsTheFirst32AndCutsLongNames) {
  for (int i = 0; i < 40; ++i) {
    hub.join(identity("p" + std::to_string(i)), {}, now, out);
  }
  hub.set_host_name(std::string(40, 'h'));
  out.clear();
  hub.send_rosters(out);
  const auto r = rosters_to(1);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].entries.size(), 32u);
  EXPECT_EQ(r[0].entries.front().id, 0);
  EXPECT_EQ(r[0].entries.back().id, 31);
  EXPECT_EQ(r[0].entries.front().name, std::string(32, 'h'));
}

// 32 participants with long names would need 1,196 bytes; the session drops anything over
// 512, and with the roster a player loses its rights. Names are shortened, longest first.
TEST_F(coach_hub_test, RosterOfLongNamesStaysWithinTheMessageLimit) {
  struct row_t {
    int participants;
    std::size_t name_bytes;
  };
  for (const auto& row : std::vector<row_t>{{31, 40}, {31, 10}, {12, 32}, {20, 30}}) {
    coach::hub_t h;
    out.clear();
    for (int i = 0; i < row.participants; ++i) {
      auto id = identity(std::to_string(i));
      id.name = std::to_string(i) + std::string(row.name_bytes, 'x');
      h.join(id, {}, now, out);
    }
    out.clear();
    h.send_rosters(out);
    ASSERT_FALSE(out.empty());
    const auto& bytes = out.front().bytes;
    EXPECT_LE(bytes.size(), 512u) << row.participants << " x " << row.name_bytes;
    const auto roster = coach::parse_roster(bytes);
    ASSERT_TRUE(roster);
    ASSERT_EQ(roster->entries.size(), static_cast<std::size_t>(row.participants + 1));
    // Every name is a prefix of the real one, and nothing is cut that did not need to be.
    std::size_t cut = 0;
    for (const auto& e : roster->entries) {
      const auto& real = h.participants().at(e.id).identity.name;
      EXPECT_EQ(real.substr(0, e.name.size()), e.name);
      cut += std::min<std::size_t>(real.size(), 32) - e.name.size();
    }
    if (cut > 0) {
      EXPECT_GE(bytes.size(), 512u - roster->entries.size());
    }
    // The host's short name is kept whole while others are cut.
    EXPECT_EQ(roster->entries[0].name, "Host");
  }
}

TEST_F(coach_hub_test, ShortenedNamesEndOnAWholeCharacter) {
  for (int i = 0; i < 31; ++i) {
    auto id = identity(std::to_string(i));
    id.name = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"; // 8 x é
    hub.join(id, {}, now, out);
  }
  out.clear();
  hub.send_rosters(out);
  const auto roster = coach::parse_roster(out.front().bytes);
  ASSERT_TRUE(roster);
  for (const auto& e : roster->entries) {
    EXPECT_EQ(e.name.size() % 2, 0u) << int(e.id);
  }
}

TEST_F(coach_hub_test, SettingsIgnoreABadHoldAndRepeatsSendNothing) {
  const auto a = join("ann");
  out.clear();
  hub.set_settings({mode_e::draw, true, 4000}, now, out);
  EXPECT_TRUE(out.empty());
  hub.set_settings({mode_e::draw, false, 3000}, now, out);
  EXPECT_EQ(hub.settings().ink_hold_ms, 4000u);
  EXPECT_FALSE(hub.settings().host_screen);
  EXPECT_EQ(rosters_to(a).size(), 1u);
  hub.set_settings({mode_e::draw, false, 3000}, now, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(coach_hub_test, DrawToPointRemovesStrokesButKeepsPingsAndPointers) {
  const auto a = join("ann");
  const auto b = join("bob");
  ink(a, stroke_piece(1, 0, 1, {{100, 100}, {200, 200}}));
  coach::ink_t ping;
  ping.kind = 1;
  ping.points = {{30000, 30000}};
  ink(a, ping);
  pointer(a, {1000, 1000});
  ASSERT_EQ(hub.strokes().size(), 1u);
  out.clear();
  hub.set_settings({mode_e::point, true, 4000}, now, out);
  EXPECT_TRUE(hub.strokes().empty());
  EXPECT_EQ(hub.pings().size(), 1u);
  EXPECT_TRUE(hub.find(a)->pointer_visible);
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{255, 1, 1}}));

  // Off: everything goes, pointers hide, requests end.
  const auto c = join("cat", frame_t{}, false);
  ASSERT_EQ(hub.request_draw(c, now, out), 0);
  out.clear();
  hub.set_settings({mode_e::off, true, 4000}, now, out);
  EXPECT_TRUE(hub.pings().empty());
  EXPECT_FALSE(hub.find(a)->pointer_visible);
  EXPECT_FALSE(hub.find(c)->asks_draw);
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{255, 1, 1}}));
}

TEST_F(coach_hub_test, WithdrawingRightsRemovesMarksWithAClearOfReasonTwo) {
  const auto a = join("ann");
  const auto b = join("bob");
  ink(a, stroke_piece(1, 0, 1, {{100, 100}}));
  pointer(a, {1000, 1000});
  out.clear();
  hub.update(a, identity("ann", false), now, out);
  EXPECT_TRUE(hub.strokes().empty());
  EXPECT_FALSE(hub.find(a)->pointer_visible);
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{a, 2, 1}}));
  const auto r = rosters_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].entries[1].rights, 4);
  // The same identity again changes nothing.
  out.clear();
  hub.update(a, identity("ann", false), now, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(coach_hub_test, BecomingCapableReplaysTheMarks) {
  const auto a = join("ann");
  const auto b = join("bob", frame_t{}, true, false);
  ink(a, stroke_piece(1, 0, 1, {{100, 100}, {200, 200}}));
  EXPECT_TRUE(relays_to(b).empty());
  hub.update(b, identity("bob", true, true), now, out);
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].points.size(), 2u);
}

TEST_F(coach_hub_test, LeavingClearsTheLeaversMarksAndDropsItFromTheRoster) {
  const auto a = join("ann");
  const auto b = join("bob");
  ink(b, stroke_piece(1, 0, 1, {{100, 100}}));
  out.clear();
  hub.leave(b, now, out);
  EXPECT_EQ(clears_to(a), (std::vector<coach::clear_t>{{b, 4, 1}}));
  const auto r = rosters_to(a);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].entries.size(), 2u);
  EXPECT_TRUE(hub.strokes().empty());
  EXPECT_EQ(hub.find(b), nullptr);
  EXPECT_FALSE(hub.id_of("player:bob"));
  EXPECT_TRUE(out.empty()); // nothing for the leaver
}

TEST_F(coach_hub_test, DrawingRequestsAreSpacedAndExpire) {
  const auto a = join("ann", frame_t{}, false);
  const auto allowed = join("bob");
  const auto legacy = join("legacy", frame_t{}, false, false);
  EXPECT_EQ(hub.request_draw(allowed, now, out), 1);
  EXPECT_EQ(hub.request_draw(legacy, now, out), 4);
  EXPECT_EQ(hub.request_draw(0, now, out), 4);
  EXPECT_EQ(hub.request_draw(77, now, out), 4);
  out.clear();
  EXPECT_EQ(hub.request_draw(a, now, out), 0);
  EXPECT_EQ(rosters_to(allowed).at(0).entries[1].rights, 12); // sees, asks
  hub.clear_request(a, now, out);
  EXPECT_FALSE(hub.find(a)->asks_draw);
  advance(10s - 1ns);
  EXPECT_EQ(hub.request_draw(a, now, out), 2);
  EXPECT_EQ(hub.person("player:ann")->dropped_rate, 1u);
  advance(1ns);
  EXPECT_EQ(hub.request_draw(a, now, out), 0);
  EXPECT_TRUE(hub.person("player:ann")->asks_draw);
  // 60 s later it lapses and everyone hears of it.
  advance(59s);
  out.clear();
  tick();
  EXPECT_TRUE(hub.find(a)->asks_draw);
  advance(1s);
  tick();
  EXPECT_FALSE(hub.find(a)->asks_draw);
  EXPECT_EQ(rosters_to(allowed).size(), 1u);
  // Granting ends a request too.
  advance(11s);
  EXPECT_EQ(hub.request_draw(a, now, out), 0);
  hub.update(a, identity("ann", true), now, out);
  EXPECT_FALSE(hub.find(a)->asks_draw);
  hub.set_settings({mode_e::off, true, 4000}, now, out);
  EXPECT_EQ(hub.request_draw(a, now, out), 3);
}

TEST_F(coach_hub_test, ModesFasterThanTwoASecondApplyLateLastOneWinning) {
  const auto a = join("ann");
  const auto b = join("bob");
  mode(a, 7);
  mode(a, 1);
  EXPECT_TRUE(hub.find(a)->tool == false && hub.find(a)->pointing == false);
  mode(a, 3); // no token: waits
  mode(a, 7); // replaces it
  const auto p = hub.person("player:ann");
  EXPECT_EQ(p->dropped_rate, 2u);
  EXPECT_TRUE(hub.find(a)->mode_pending);
  EXPECT_EQ(hub.tick(now, out), now + 250ms);
  EXPECT_FALSE(hub.find(a)->tool);
  advance(500ms);
  tick();
  EXPECT_TRUE(hub.find(a)->tool);
  EXPECT_FALSE(hub.find(a)->mode_pending);
  // Malformed modes count; the host and strangers are ignored.
  hub.on_mode(a, bytes_t{0, 1, 0, 0}, now, out);
  hub.on_mode(0, coach::encode_mode(0), now, out);
  hub.on_mode(99, coach::encode_mode(0), now, out);
  EXPECT_EQ(hub.person("player:ann")->dropped_malformed, 1u);
  EXPECT_TRUE(hub.find(0)->sees);
  (void)b;
}

TEST(coach_hub_bucket, RefillsAtItsRateUpToItsBurst) {
  const auto t0 = coach::time_point_t{} + 10s;
  struct row_t {
    std::chrono::nanoseconds at;
    double cost;
    bool granted;
  };
  // The ping bucket: 4 a second, 8 at once.
  coach::bucket_t bucket{4, 8, 8, {}};
  std::vector<row_t> rows;
  for (int i = 0; i < 8; ++i) {
    rows.push_back({0ns, 1, true});
  }
  rows.push_back({0ns, 1, false});
  rows.push_back({249ms, 1, false});
  rows.push_back({250ms, 1, true});
  rows.push_back({10s, 8, true}); // full again, never beyond the burst
  rows.push_back({10s, 1, false});
  for (const auto& row : rows) {
    EXPECT_EQ(bucket.take(t0 + row.at, row.cost), row.granted) << row.at.count();
  }
}

TEST_F(coach_hub_test, TurningSeesOnReplaysMarksAndPointers) {
  const auto a = join("ann");
  const auto b = join("bob");
  mode(b, 2); // sees nothing
  ink(a, stroke_piece(1, 0, 1, {{100, 100}}));
  EXPECT_TRUE(relays_to(b).empty());
  advance(1s);
  mode(b, 3);
  EXPECT_EQ(relays_to(b).size(), 1u);
}

} // namespace
} // namespace coach_test

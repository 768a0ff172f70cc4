#include <gtest/gtest.h>

#include "coach_fixture.h"

using namespace coach_test;

namespace {

// View points of a zigzag whose every point is far off the line through its neighbours.
PointF zigzag(int i) { return {100.0 + 5 * (i % 150), i % 2 ? 100.0 : 300.0}; }

WirePoint wire_of(PointF p) {
  return {static_cast<std::uint16_t>(p.x / 960 * 65536), static_cast<std::uint16_t>(p.y / 540 * 65536)};
}

std::size_t points_of(const Ink& ink) {
  std::size_t n = 0;
  for (const auto& part : ink.parts) n += part.size();
  return n;
}

} // namespace

TEST(CoachClient, ToolIsGrantedAsFarAsSessionAndRightsAllow) {
  struct Case {
    const char* what;
    std::uint8_t flags, rights, wanted, granted;
  };
  const Case cases[] = {
      {"draw in a drawing session with both rights", drawing, 3, tool::draw, tool::draw},
      {"draw in a pointing-only session falls back to point", pointing, 3, tool::draw, tool::point},
      {"draw without the drawing right falls back to point", drawing, 1, tool::draw, tool::point},
      {"drawing right alone grants nothing", drawing, 2, tool::draw, tool::none},
      {"point without rights", drawing, 0, tool::point, tool::none},
      {"point while pointing is off", 0, 3, tool::point, tool::none},
      {"point asked, point given", drawing, 3, tool::point, tool::point},
      {"an unknown tool is off", drawing, 3, 7, tool::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(c.flags, c.rights);
    EXPECT_EQ(s.client->set_tool(c.wanted, 2000), c.granted);
    EXPECT_EQ(s.client->tool(), c.granted);
    EXPECT_EQ(s.client->owns_mouse(), c.granted != tool::none);
    const auto modes = s.sender->of('m');
    if (c.granted == tool::none) {
      EXPECT_TRUE(modes.empty());
    } else {
      ASSERT_EQ(modes.size(), 1u);
      EXPECT_EQ(modes[0].flags, 7);
    }
  }

  // Without a roster, or on a stream without the coach, nothing is granted.
  auto client = Client::create();
  EXPECT_EQ(client->set_tool(tool::point, 1), tool::none);
  client->start(true, nullptr, 1);
  EXPECT_EQ(client->set_tool(tool::point, 2), tool::none);
}

TEST(CoachClient, StartSendsTheModeAndAStoppedClientForgetsEverything) {
  auto sender = std::make_shared<RecordingSender>();
  auto client = Client::create();
  client->set_ui_scale(2);
  client->start(true, sender, 100);
  ASSERT_EQ(sender->sent.size(), 1u);
  EXPECT_EQ(sender->sent[0].what, 'm');
  EXPECT_EQ(sender->sent[0].flags, 1);
  client->receive_roster(roster(drawing, 5, {person(5, 3, "Me")}), 100);
  client->set_tool(tool::point, 200);
  const std::uint32_t before = client->revision();
  client->stop();
  EXPECT_GT(client->revision(), before);
  EXPECT_FALSE(client->enabled());
  EXPECT_EQ(client->tool(), tool::none);
  EXPECT_TRUE(client->status().people.empty());
  EXPECT_EQ(client->next_tick_ms(300), 0u);

  // A sender given to a stream without the coach is let go at once.
  client->start(false, sender, 400);
  EXPECT_EQ(sender.use_count(), 1);
  client->receive_roster(roster(drawing, 5, {person(5, 3, "Me")}), 400);
  client->receive_pointers(pointers({entry(7, 1, 1, 100, 100)}), 400);
  client->receive_ink(relay(1, 0, 7, 0, {{10, 10}}), 400);
  EXPECT_FALSE(client->status().available);
  EXPECT_EQ(client->set_tool(tool::point, 400), tool::none);
  EXPECT_FALSE(client->mouse_down(whole, fw, fh, 10, 10, 0, 401));
  const Scene scene = client->scene(whole, fw, fh, 401, 1);
  EXPECT_TRUE(scene.rings.empty() && scene.pointers.empty() && scene.inks.empty());
}

TEST(CoachClient, PressOverALetterboxBarIsTakenButSendsNothing) {
  Started s;
  s.client->set_tool(tool::point, 1000);
  s.sender->sent.clear();
  const Layout letterboxed{{120, 0, 720, 540}, {120, 0, 720, 540}};
  EXPECT_TRUE(s.client->mouse_down(letterboxed, fw, fh, 50, 270, 9, 2000));
  EXPECT_TRUE(s.client->mouse_up(letterboxed, fw, fh, 50, 270, 9, 2001));
  EXPECT_TRUE(s.sender->sent.empty());

  // Inside the picture the same press shows the pointer and pings, at the cell under it.
  EXPECT_TRUE(s.client->mouse_down(letterboxed, fw, fh, 480, 270, 9, 2100));
  ASSERT_EQ(s.sender->sent.size(), 2u);
  EXPECT_EQ(s.sender->sent[0].what, 'p');
  EXPECT_EQ(s.sender->sent[0].flags, 1);
  EXPECT_EQ(s.sender->sent[0].x, 32768);
  EXPECT_EQ(s.sender->sent[0].y, 32768);
  EXPECT_EQ(s.sender->sent[0].stamp, 9u);
  const Piece& ping = s.sender->sent[1].ink;
  EXPECT_EQ(ping.kind, 1);
  EXPECT_EQ(ping.flags, 0);
  EXPECT_EQ(ping.style, 1);
  EXPECT_EQ(ping.stroke, 0);
  EXPECT_EQ(ping.offset, 0);
  ASSERT_EQ(ping.points.size(), 1u);
  EXPECT_EQ(ping.points[0], (WirePoint{32768, 32768}));
  EXPECT_TRUE(s.client->status().has_own_marks);

  // Moving onto the bar hides the pointer where it last was; the move is still the coach's.
  s.sender->sent.clear();
  EXPECT_TRUE(s.client->mouse_move(letterboxed, fw, fh, 50, 270, 9, 2200));
  ASSERT_EQ(s.sender->sent.size(), 1u);
  EXPECT_EQ(s.sender->sent[0].flags, 0);
  EXPECT_EQ(s.sender->sent[0].x, 32768);
  EXPECT_EQ(s.client->next_tick_ms(2200), 0u);
}

TEST(CoachClient, ViewPointsMapOntoTheFrameOnlyWhereVideoIsVisible) {
  struct Case {
    const char* what;
    Layout layout;
    std::uint32_t fw, fh;
    double x, y;
    bool shown;
    std::uint16_t wx, wy;
  };
  const Layout zoomed{{0, 0, 960, 540}, {-480, 0, 1920, 540}};
  const Case cases[] = {
      {"the top left corner", whole, fw, fh, 0, 0, true, 0, 0},
      {"the last point before the right edge", whole, fw, fh, 959.999, 539.999, true, 65535, 65535},
      {"the right edge itself is outside", whole, fw, fh, 960, 10, false, 0, 0},
      {"zoomed: the left of the window is a quarter into the frame", zoomed, fw, fh, 0, 0, true, 16384, 0},
      {"no frame size yet", whole, 0, 0, 10, 10, false, 0, 0},
      {"an empty frame rect", Layout{{0, 0, 0, 0}, {0, 0, 0, 0}}, fw, fh, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s;
    s.client->set_tool(tool::point, 1000);
    s.sender->sent.clear();
    EXPECT_TRUE(s.client->mouse_move(c.layout, c.fw, c.fh, c.x, c.y, 0, 2000));
    const auto sent = s.sender->of('p');
    ASSERT_EQ(sent.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(sent[0].x, c.wx);
      EXPECT_EQ(sent[0].y, c.wy);
    }
  }
}

TEST(CoachClient, PingsStopWhenTheirBucketRunsDry) {
  Started s;
  s.client->set_tool(tool::point, 1000);
  for (int i = 0; i < 9; ++i) {
    const std::uint64_t t = 2000 + 25 * i;
    s.client->mouse_down(whole, fw, fh, 100 + i, 100, 0, t);
    s.client->mouse_up(whole, fw, fh, 100 + i, 100, 0, t + 1);
  }
  EXPECT_EQ(s.sender->inks().size(), 8u);
  // A quarter of a second later the bucket has a token again.
  s.client->mouse_down(whole, fw, fh, 300, 100, 0, 2300);
  EXPECT_EQ(s.sender->inks().size(), 9u);
}

TEST(CoachClient, MovingPointerMessagesKeepTheirPaceAndTheLastPositionGoesOut) {
  Started s;
  s.client->set_tool(tool::point, 1000);
  s.sender->sent.clear();
  std::uint64_t now = 2000;
  double x = 0;
  for (; now <= 2100; now += 5) {
    x = 10 + static_cast<double>(now - 2000);
    s.client->mouse_move(whole, fw, fh, x, 50, 0, now);
    s.client->tick(now);
  }
  const std::uint64_t wake = s.client->next_tick_ms(now);
  ASSERT_GT(wake, 0u);
  s.client->tick(wake);
  const auto sent = s.sender->of('p');
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back().x, wire_of({x, 50}).x);
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].seq, static_cast<std::uint16_t>(sent[i - 1].seq + 1));
  // Six messages at most in 100 ms plus the one that catches up.
  EXPECT_LE(sent.size(), 1u + 100 / 17 + 1);

  // At rest the pointer is repeated once a second.
  const std::size_t count = sent.size();
  EXPECT_EQ(s.client->next_tick_ms(wake + 1), wake + 1000);
  s.client->tick(wake + 999);
  EXPECT_EQ(s.sender->of('p').size(), count);
  s.client->tick(wake + 1000);
  ASSERT_EQ(s.sender->of('p').size(), count + 1);
  EXPECT_EQ(s.sender->of('p').back().x, sent.back().x);

  // Leaving the window hides it once.
  s.client->mouse_leave();
  s.client->mouse_leave();
  ASSERT_EQ(s.sender->of('p').size(), count + 2);
  EXPECT_EQ(s.sender->of('p').back().flags, 0);
}

TEST(CoachClient, PacedPointerMessagesAreAtLeast17MillisecondsApart) {
  Started s;
  s.client->set_tool(tool::point, 1000);
  std::vector<std::uint64_t> times;
  struct Timed final : Sender {
    std::vector<std::uint64_t>* times;
    const std::uint64_t* now;
    std::int32_t pointer(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint64_t) override {
      times->push_back(*now);
      return 0;
    }
    std::int32_t ink(const gs_session::tallowfen::CoachInk&) override { return 0; }
    std::int32_t mode(std::uint8_t) override { return 0; }
    std::int32_t request(std::uint8_t) override { return 0; }
  };
  std::uint64_t now = 2000;
  auto timed = std::make_shared<Timed>();
  timed->times = &times;
  timed->now = &now;
  s.client->start(true, timed, now);
  s.client->receive_roster(roster(drawing, 5, {person(5, 3)}), now);
  s.client->set_tool(tool::point, now);
  for (; now < 2300; ++now) {
    if (now % 5 == 0) s.client->mouse_move(whole, fw, fh, static_cast<double>(now - 1990), 50, 0, now);
    s.client->tick(now);
  }
  ASSERT_GT(times.size(), 10u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 17u);
}

TEST(CoachClient, AQuickStrokeGoesOutInOneMessage) {
  Started s;
  s.client->set_tool(tool::draw, 1000);
  s.sender->sent.clear();
  std::vector<WirePoint> drawn;
  s.client->mouse_down(whole, fw, fh, zigzag(0).x, zigzag(0).y, 77, 2000);
  drawn.push_back(wire_of(zigzag(0)));
  for (int i = 1; i < 10; ++i) {
    s.client->mouse_move(whole, fw, fh, zigzag(i).x, zigzag(i).y, 78, 2000 + static_cast<std::uint64_t>(i));
    drawn.push_back(wire_of(zigzag(i)));
  }
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, 2060);
  const auto inks = s.sender->inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].kind, 0);
  EXPECT_EQ(inks[0].flags, 3);
  EXPECT_EQ(inks[0].offset, 0);
  EXPECT_EQ(inks[0].style, 1);
  EXPECT_EQ(inks[0].stroke, 1);
  EXPECT_EQ(inks[0].stamp, 77u);
  EXPECT_EQ(inks[0].points, drawn);

  // The next stroke has the next id; points along a straight line go out as its ends.
  s.client->mouse_down(whole, fw, fh, 100, 100, 0, 3000);
  for (int i = 1; i <= 9; ++i) s.client->mouse_move(whole, fw, fh, 100 + 10 * i, 100 + 10 * i, 0, 3000);
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, 3001);
  const auto second = s.sender->inks();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].stroke, 2);
  EXPECT_EQ(second[1].flags, 3);
  EXPECT_EQ(second[1].points, (std::vector<WirePoint>{wire_of({100, 100}), wire_of({190, 190})}));
}

TEST(CoachClient, ALongStrokeGoesOutInCountedPiecesAsTokensAllow) {
  Started s;
  s.client->set_tool(tool::draw, 1000);
  s.sender->sent.clear();
  std::vector<WirePoint> drawn;
  s.client->mouse_down(whole, fw, fh, zigzag(0).x, zigzag(0).y, 0, 2000);
  drawn.push_back(wire_of(zigzag(0)));
  for (int i = 1; i < 100; ++i) {
    s.client->mouse_move(whole, fw, fh, zigzag(i).x, zigzag(i).y, 0, 2000);
    drawn.push_back(wire_of(zigzag(i)));
  }
  // The burst of 64 points went out at once; the rest waits for tokens even after release.
  EXPECT_EQ(s.sender->inks().size(), 2u);
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, 2000);
  EXPECT_EQ(s.sender->inks().size(), 2u);
  EXPECT_EQ(s.client->next_tick_ms(2000), 2017u);
  s.client->tick(2100);
  s.client->tick(s.client->next_tick_ms(2100));
  const auto inks = s.sender->inks();
  ASSERT_EQ(inks.size(), 4u);
  const std::uint16_t offsets[] = {0, 32, 64, 96};
  const std::uint8_t flags[] = {1, 0, 0, 2};
  std::vector<WirePoint> sent;
  for (std::size_t i = 0; i < inks.size(); ++i) {
    EXPECT_EQ(inks[i].offset, offsets[i]);
    EXPECT_EQ(inks[i].flags, flags[i]);
    EXPECT_LE(inks[i].points.size(), 32u);
    sent.insert(sent.end(), inks[i].points.begin(), inks[i].points.end());
  }
  EXPECT_EQ(sent, drawn);
}

TEST(CoachClient, ALocalStrokeEndsItselfAt1024Points) {
  Started s;
  s.client->set_tool(tool::draw, 1000);
  s.sender->sent.clear();
  std::uint64_t now = 2000;
  s.client->mouse_down(whole, fw, fh, zigzag(0).x, zigzag(0).y, 0, now);
  for (int i = 1; i < 1100; ++i) {
    now += 100;
    s.client->mouse_move(whole, fw, fh, zigzag(i).x, zigzag(i).y + (i / 150), 0, now);
  }
  const auto inks = s.sender->inks();
  ASSERT_FALSE(inks.empty());
  std::size_t total = 0;
  for (const auto& piece : inks) total += piece.points.size();
  EXPECT_EQ(total, 1024u);
  EXPECT_EQ(inks.back().flags & 2, 2);
  // Releasing and pressing again starts the next stroke.
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, now + 1);
  s.client->mouse_down(whole, fw, fh, 10, 10, 0, now + 2);
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, now + 3);
  EXPECT_EQ(s.sender->inks().back().stroke, 2);
}

TEST(CoachClient, SimplificationKeepsWhatIsFurtherThanTheToleranceInPixels) {
  // 1080 pixels high: 61 normalised units are just over one pixel, 24 about 0.4 pixels.
  struct Case {
    const char* what;
    std::vector<WirePoint> in;
    std::uint32_t w, h;
    std::vector<WirePoint> out;
  };
  const Case cases[] = {
      {"two points stay", {{0, 0}, {9, 9}}, fw, fh, {{0, 0}, {9, 9}}},
      {"a straight line keeps its ends", {{0, 0}, {1000, 1000}, {2000, 2000}, {3000, 3000}}, fw, fh,
       {{0, 0}, {3000, 3000}}},
      {"one pixel off the line is kept", {{0, 1000}, {1000, 1061}, {2000, 1000}}, fw, fh,
       {{0, 1000}, {1000, 1061}, {2000, 1000}}},
      {"0.4 pixels off the line is dropped", {{0, 1000}, {1000, 1024}, {2000, 1000}}, fw, fh,
       {{0, 1000}, {2000, 1000}}},
      {"beyond the segment's end counts from that end", {{0, 0}, {3000, 0}, {1000, 0}}, fw, fh,
       {{0, 0}, {3000, 0}, {1000, 0}}},
      {"a frame below 2 pixels counts as 1", {{0, 0}, {32768, 26214}, {65535, 0}}, 0, 1,
       {{0, 0}, {65535, 0}}},
      {"a closed loop keeps its far point", {{0, 0}, {30000, 0}, {0, 0}}, fw, fh, {{0, 0}, {30000, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(simplify(c.in, c.w, c.h, 0.5), c.out);
  }
}

TEST(CoachClient, StoredStrokesAreBoundedPerOwner) {
  Started s(drawing, 3, 0);
  s.client->receive_ink(relay(0, 3, 8, 1, {{5, 5}}), 2000);
  for (std::uint16_t i = 0; i < 33; ++i) {
    s.client->receive_ink(relay(0, 3, 7, static_cast<std::uint16_t>(i + 1), {{static_cast<std::uint16_t>(100 * i), 0}}), 2000);
  }
  const Scene scene = s.client->scene(whole, fw, fh, 2001, 1);
  ASSERT_EQ(scene.inks.size(), 33u);
  EXPECT_EQ(scene.inks[0].colour, palette[0]); // owner 8's stroke stays
  EXPECT_EQ(scene.inks[1].parts[0][0].x, 960 * (100 + 0.5) / 65536); // owner 7's first is gone
}

TEST(CoachClient, ARosterWithPointingOffDropsEveryMarkAndTheTool) {
  Started s;
  s.client->set_tool(tool::draw, 1000);
  s.client->mouse_down(whole, fw, fh, 100, 100, 0, 2000);
  s.client->mouse_move(whole, fw, fh, 200, 300, 0, 2001);
  s.client->receive_ink(relay(0, 3, 7, 1, {{5, 5}}), 2001);
  s.client->receive_ink(relay(1, 0, 7, 0, {{5, 5}}), 2001);
  s.client->receive_pointers(pointers({entry(7, 1, 1, 100, 100)}), 2001);
  s.sender->sent.clear();
  s.client->receive_roster(roster(0, 5, {person(5, 3, "Me")}), 2002);
  EXPECT_EQ(s.client->tool(), tool::none);
  const Scene scene = s.client->scene(whole, fw, fh, 2003, 1);
  EXPECT_TRUE(scene.inks.empty());
  EXPECT_TRUE(scene.rings.empty());
  EXPECT_TRUE(scene.pointers.empty());
  EXPECT_FALSE(s.client->status().has_own_marks);
  // The open stroke was finished toward the host, then the mode went back to seeing only.
  const auto inks = s.sender->inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].flags, 3);
  ASSERT_FALSE(s.sender->sent.empty());
  EXPECT_EQ(s.sender->sent.back().what, 'm');
  EXPECT_EQ(s.sender->sent.back().flags, 1);
}

TEST(CoachClient, WithdrawnDrawingRightsEndTheStrokeAndFallBackToPoint) {
  Started s;
  s.client->set_tool(tool::draw, 1000);
  s.client->mouse_down(whole, fw, fh, zigzag(0).x, zigzag(0).y, 0, 2000);
  for (int i = 1; i < 5; ++i) s.client->mouse_move(whole, fw, fh, zigzag(i).x, zigzag(i).y, 0, 2001);
  s.sender->sent.clear();
  s.client->receive_roster(roster(drawing, 5, {person(5, 1, "Me")}), 2002);
  EXPECT_EQ(s.client->tool(), tool::point);
  const auto inks = s.sender->inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].flags, 3);
  EXPECT_EQ(inks[0].points.size(), 5u);
  EXPECT_TRUE(s.sender->of('m').empty()); // still a tool: the mode stays 7
  // Moving on draws nothing more.
  s.client->mouse_move(whole, fw, fh, 500, 500, 0, 2100);
  s.client->tick(2200);
  EXPECT_EQ(s.sender->inks().size(), 1u);
}

TEST(CoachClient, PointerUpdatesAreOrderedBySequenceNumberAcrossTheWrap) {
  struct Step {
    const char* what;
    gs_session::tallowfen::CoachPointer e;
    bool pointer_shown;
    std::uint16_t x;
  };
  const Step steps[] = {
      {"a new hidden pointer is not stored", entry(7, 0, 65000, 0, 0), false, 0},
      {"a pointer over a rewind moment is not shown", entry(7, 3, 65000, 100, 100), false, 0},
      {"the first shown update", entry(7, 1, 65535, 1000, 100), true, 1000},
      {"seq 1 after 65535 is newer", entry(7, 1, 1, 2000, 100), true, 2000},
      {"the same seq again is dropped", entry(7, 1, 1, 3000, 100), true, 2000},
      {"an older seq is dropped", entry(7, 1, 0, 4000, 100), true, 2000},
      {"the player's own pointer is not shown back", entry(5, 1, 9, 100, 100), true, 2000},
  };
  Started s;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    s.client->receive_pointers(pointers({step.e}), 2000);
    const Scene scene = s.client->scene(whole, fw, fh, 2000, 1);
    ASSERT_EQ(scene.pointers.size(), step.pointer_shown ? 1u : 0u);
    if (step.pointer_shown) {
      EXPECT_EQ(scene.pointers[0].participant, 7);
      EXPECT_DOUBLE_EQ(scene.pointers[0].x, 960 * (step.x + 0.5) / 65536);
    }
  }
  // Hidden, it fades for 300 ms and is gone.
  s.client->receive_pointers(pointers({entry(7, 0, 2, 0, 0)}), 3000);
  EXPECT_DOUBLE_EQ(s.client->scene(whole, fw, fh, 3150, 1).pointers.at(0).alpha, 0.5);
  EXPECT_TRUE(s.client->scene(whole, fw, fh, 3300, 1).pointers.empty());
}

TEST(CoachClient, AReplayedStrokeFadesByItsAge) {
  Started s(drawing, 3, 40);
  s.client->receive_ink(relay(0, 3, 7, 1, {{10, 10}, {20, 20}}, 30), 10000);
  struct Case {
    std::uint64_t at;
    std::size_t inks;
    double alpha;
  };
  for (const Case c : {Case{10500, 1, 1.0}, Case{10999, 1, 1.0}, Case{11200, 1, 0.5}, Case{11400, 0, 0}}) {
    SCOPED_TRACE(c.at);
    const Scene scene = s.client->scene(whole, fw, fh, c.at, 1);
    ASSERT_EQ(scene.inks.size(), c.inks);
    if (c.inks) {
      EXPECT_DOUBLE_EQ(scene.inks[0].alpha, c.alpha);
    }
  }
  // An age beyond the clock ends the stroke at time 0: gone at once.
  s.client->receive_ink(relay(0, 3, 7, 2, {{10, 10}}, 65535), 20000);
  EXPECT_TRUE(s.client->scene(whole, fw, fh, 20000, 1).inks.empty());
}

TEST(CoachClient, RelayedStrokesAreJoinedPieceByPieceAndCappedAt1024Points) {
  Started s(drawing, 3, 0);
  std::vector<WirePoint> piece(32);
  for (std::uint16_t i = 0; i < 32; ++i) piece[i] = {static_cast<std::uint16_t>(i * 100), 0};
  s.client->receive_ink(relay(0, 1, 7, 4, piece), 2000);
  for (int i = 0; i < 39; ++i) s.client->receive_ink(relay(0, 0, 7, 4, piece), 2000);
  Scene scene = s.client->scene(whole, fw, fh, 2001, 1);
  ASSERT_EQ(scene.inks.size(), 1u);
  EXPECT_EQ(points_of(scene.inks[0]), 1024u);
  // The end still closes it; a later begin of the same id is a new stroke.
  s.client->receive_ink(relay(0, 2, 7, 4, piece), 2000);
  s.client->receive_ink(relay(0, 1, 7, 4, {{1, 1}}), 2000);
  s.client->receive_ink(relay(0, 8, 7, 4, {{2, 2}}), 2000);
  scene = s.client->scene(whole, fw, fh, 2001, 1);
  ASSERT_EQ(scene.inks.size(), 2u);
  EXPECT_EQ(points_of(scene.inks[0]), 1024u);
  EXPECT_EQ(scene.inks[1].parts.size(), 2u); // the gap lifted the pen
}

TEST(CoachClient, RelaysThatCannotBeShownAreIgnored) {
  struct Case {
    const char* what;
    gs_session::tallowfen::CoachInkRelay r;
  };
  const Case cases[] = {
      {"a piece of a stroke never begun", relay(0, 0, 7, 9, {{1, 1}})},
      {"the end of a stroke never begun", relay(0, 2, 7, 9, {{1, 1}})},
      {"a rewind stroke", relay(0, 7, 7, 9, {{1, 1}})},
      {"a rewind ping", relay(1, 4, 7, 0, {{1, 1}})},
      {"a ping without a point", relay(1, 0, 7, 0, {})},
      {"an unknown kind", relay(2, 3, 7, 9, {{1, 1}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s;
    s.client->receive_ink(c.r, 2000);
    const Scene scene = s.client->scene(whole, fw, fh, 2000, 1);
    EXPECT_TRUE(scene.inks.empty());
    EXPECT_TRUE(scene.rings.empty());
  }
}

TEST(CoachClient, ClearsRemoveTheMarksOfWhoTheyName) {
  struct Case {
    const char* what;
    std::uint8_t who, reason;
    std::size_t inks, pointers;
  };
  const Case cases[] = {
      {"everyone", 255, 0, 0, 2},
      {"one participant", 7, 0, 1, 2},
      {"one participant who left", 7, 4, 1, 1},
      {"someone without marks", 9, 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(drawing, 3, 0);
    s.client->receive_ink(relay(0, 3, 7, 1, {{1, 1}}), 2000);
    s.client->receive_ink(relay(0, 3, 8, 1, {{1, 1}}), 2000);
    s.client->receive_pointers(pointers({entry(7, 1, 1, 10, 10), entry(8, 1, 1, 10, 10)}), 2000);
    s.client->receive_clear(clear_of(c.who, c.reason));
    const Scene scene = s.client->scene(whole, fw, fh, 2000, 1);
    EXPECT_EQ(scene.inks.size(), c.inks);
    EXPECT_EQ(scene.pointers.size(), c.pointers);
  }

  // A clear of the player's own marks drops the stroke being drawn: nothing more of it goes out.
  Started s;
  s.client->set_tool(tool::draw, 1000);
  s.client->mouse_down(whole, fw, fh, 10, 10, 0, 2000);
  s.client->mouse_move(whole, fw, fh, 50, 90, 0, 2001);
  s.client->receive_clear(clear_of(5, 1));
  s.client->mouse_move(whole, fw, fh, 90, 10, 0, 2002);
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, 2003);
  s.client->tick(2200);
  EXPECT_TRUE(s.sender->inks().empty());
  EXPECT_TRUE(s.client->scene(whole, fw, fh, 2200, 1).inks.empty());
}

TEST(CoachClient, DrawingRequestsAreSpacedTenSecondsApart) {
  Started s(drawing, 1);
  EXPECT_FALSE(s.client->status().asks_draw);
  EXPECT_TRUE(s.client->request_draw(2000));
  ASSERT_EQ(s.sender->of('r').size(), 1u);
  EXPECT_EQ(s.sender->of('r')[0].flags, 2);
  EXPECT_TRUE(s.client->status().asks_draw);
  EXPECT_FALSE(s.client->request_draw(11999));
  EXPECT_TRUE(s.client->request_draw(12000));
  EXPECT_EQ(s.sender->of('r').size(), 2u);
  // The next roster tells whether the host still holds it.
  s.client->receive_roster(roster(drawing, 5, {person(5, 1 | 8, "Me")}), 12001);
  EXPECT_TRUE(s.client->status().asks_draw);
  s.client->receive_roster(roster(drawing, 5, {person(5, 1, "Me")}), 12002);
  EXPECT_FALSE(s.client->status().asks_draw);
  // Who may draw already, or where pointing is off, has nothing to ask.
  s.client->receive_roster(roster(drawing, 5, {person(5, 3 | 8, "Me")}), 30000);
  EXPECT_FALSE(s.client->status().asks_draw);
  EXPECT_FALSE(s.client->request_draw(30000));
  s.client->receive_roster(roster(0, 5, {person(5, 1, "Me")}), 50000);
  EXPECT_FALSE(s.client->request_draw(50000));
}

TEST(CoachClient, ClearingOnesOwnMarksFinishesTheStrokeFirst) {
  Started s(drawing, 3, 0);
  s.client->receive_ink(relay(0, 3, 7, 1, {{1, 1}}), 1500);
  s.client->set_tool(tool::draw, 1000);
  s.client->mouse_down(whole, fw, fh, zigzag(0).x, zigzag(0).y, 0, 2000);
  s.client->mouse_move(whole, fw, fh, zigzag(1).x, zigzag(1).y, 0, 2001);
  s.sender->sent.clear();
  s.client->clear_mine(2002);
  auto inks = s.sender->inks();
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_EQ(inks[0].kind, 0);
  EXPECT_EQ(inks[0].flags, 3);
  EXPECT_EQ(inks[1].kind, 2);
  EXPECT_TRUE(inks[1].points.empty());
  EXPECT_EQ(inks[1].stroke, 0);
  EXPECT_EQ(inks[1].style, 0);
  EXPECT_EQ(inks[1].flags, 0);
  EXPECT_FALSE(s.client->status().has_own_marks);
  EXPECT_EQ(s.client->scene(whole, fw, fh, 2002, 1).inks.size(), 1u); // someone else's stays
  // Two clears a second at most.
  s.client->clear_mine(2003);
  s.client->clear_mine(2004);
  inks = s.sender->inks();
  EXPECT_EQ(std::count_if(inks.begin(), inks.end(), [](const Piece& p) { return p.kind == 2; }), 2);
  // The host's word of that clear comes back after a new stroke has begun: the stroke goes on
  // and ends whole, while a stroke of the player's own that the host had replayed to it goes.
  s.client->receive_ink(relay(0, 3, 5, 40, {{9, 9}}), 2005);
  s.client->mouse_down(whole, fw, fh, zigzag(2).x, zigzag(2).y, 0, 2600);
  s.client->mouse_move(whole, fw, fh, zigzag(3).x, zigzag(3).y, 0, 2601);
  s.sender->sent.clear();
  s.client->receive_clear(clear_of(5, 0));
  s.client->mouse_move(whole, fw, fh, zigzag(4).x, zigzag(4).y, 0, 2602);
  s.client->mouse_up(whole, fw, fh, 0, 0, 0, 2603);
  inks = s.sender->inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].flags, 3);
  EXPECT_EQ(inks[0].points.size(), 3u);
  EXPECT_TRUE(s.client->status().has_own_marks);
  EXPECT_EQ(s.client->scene(whole, fw, fh, 2603, 1).inks.size(), 2u); // the new one and someone else's
  // Without the right to point there is nothing to clear.
  Started none(drawing, 0);
  none.client->clear_mine(2000);
  EXPECT_TRUE(none.sender->sent.empty());
}

TEST(CoachClient, RelativeCaptureHidesThePointerAndEndsTheStroke) {
  Started s(drawing, 3, 40);
  s.client->set_tool(tool::draw, 1000);
  s.client->mouse_down(whole, fw, fh, 10, 10, 0, 2000);
  s.client->mouse_move(whole, fw, fh, 20, 90, 0, 2005);
  s.sender->sent.clear();
  s.client->set_relative_capture(true);
  EXPECT_FALSE(s.client->owns_mouse());
  EXPECT_TRUE(s.client->status().needs_absolute_pointer);
  ASSERT_FALSE(s.sender->sent.empty());
  EXPECT_EQ(s.sender->sent[0].what, 'p');
  EXPECT_EQ(s.sender->sent[0].flags, 0);
  ASSERT_EQ(s.sender->inks().size(), 1u);
  EXPECT_EQ(s.sender->inks()[0].flags, 3);
  EXPECT_FALSE(s.client->mouse_down(whole, fw, fh, 10, 10, 0, 2010));
  EXPECT_FALSE(s.client->mouse_move(whole, fw, fh, 10, 10, 0, 2010));
  // It ended when the pointer last went out, at 2000: the 4 s hold runs from there.
  EXPECT_DOUBLE_EQ(s.client->scene(whole, fw, fh, 6200, 1).inks.at(0).alpha, 0.5);
}

TEST(CoachClient, ARefusedModeIsRetriedByTick) {
  Started s;
  s.client->set_tool(tool::point, 1000); // the second mode within the second: 7
  s.client->set_tool(tool::none, 1001);  // the third is refused
  EXPECT_EQ(s.sender->of('m').size(), 1u);
  EXPECT_EQ(s.client->next_tick_ms(1001), 1501u);
  s.client->tick(1501);
  ASSERT_EQ(s.sender->of('m').size(), 2u);
  EXPECT_EQ(s.sender->of('m')[1].flags, 1);
  EXPECT_EQ(s.client->next_tick_ms(1502), 0u);
}

TEST(CoachClient, StatusSummarisesRightsAndSession) {
  struct Case {
    const char* what;
    std::uint8_t flags, rights;
    bool available, can_point, can_draw, session_draws, asks_draw;
  };
  const Case cases[] = {
      {"a drawing session, may draw", drawing | idle_flags, 3, true, true, true, true, false},
      {"a drawing session, may point", drawing, 1, true, true, false, true, false},
      {"a pointing session, asking", pointing, 1 | 8, true, true, false, false, true},
      {"coach off", 0, 3, false, false, false, false, false},
      {"drawing bit without pointing", 2, 3, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(c.flags, c.rights);
    const Status st = s.client->status();
    EXPECT_EQ(st.available, c.available);
    EXPECT_EQ(st.can_point, c.can_point);
    EXPECT_EQ(st.can_draw, c.can_draw);
    EXPECT_EQ(st.session_draws, c.session_draws);
    EXPECT_EQ(st.asks_draw, c.asks_draw);
    EXPECT_EQ(st.you, 5);
    ASSERT_EQ(st.people.size(), 2u);
    EXPECT_EQ(st.people[1].colour, 5);
  }
}

TEST(CoachClient, RosterNamesAndColoursAreTakenSafely) {
  gs_session::tallowfen::CoachRoster decoded;
  decoded.byte1 = drawing | idle_flags;
  decoded.byte2 = 5;
  decoded.value4 = 20;
  decoded.value8 = 77;
  gs_session::tallowfen::CoachRosterEntry e;
  e.values = {5, 0xFE, 3, 2};
  const std::string cut = "Caf\xC3";
  e.name.assign(cut.begin(), cut.end());
  decoded.entries.push_back(e);
  const Roster r = roster_of(decoded);
  EXPECT_EQ(r.flags, drawing | idle_flags);
  EXPECT_EQ(r.you, 5);
  EXPECT_EQ(r.hold, 20);
  EXPECT_EQ(r.seq, 77u);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].id, 5);
  EXPECT_EQ(r.entries[0].rights, 3);
  EXPECT_EQ(r.entries[0].role, 2);

  Started s;
  Roster many = r;
  for (int i = 0; i < 40; ++i) many.entries.push_back(person(static_cast<std::uint8_t>(100 + i), 0));
  s.client->receive_roster(many, 2000);
  const Status st = s.client->status();
  ASSERT_EQ(st.people.size(), 32u);
  EXPECT_EQ(st.people[0].name, "Caf\xEF\xBF\xBD");
  EXPECT_EQ(st.people[0].colour, 6);
}

// The coach client's remote side over timelines of the host's messages: pointer order by
// sequence number, fades of pointers, tags and strokes, clears, a roster that turns pointing
// off, ping ripples, pointers pinned to the video's edge, and the limits on what the host may
// make the client hold.
#include "coach_recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace coach_remote {

using coach_test::Recorder;
using coach_test::roster;
using coach_test::rosterWithRights;

const Coach::RectF k_Video{100, 50, 400, 300};
constexpr int k_W = 1920;
constexpr int k_H = 1080;

TF_COACH_POINTERS pointer(std::uint8_t person, std::uint8_t flags, std::uint16_t seq,
                          std::uint16_t x = 1000, std::uint16_t y = 1000) {
  TF_COACH_POINTERS p{};
  p.count = 1;
  p.entries[0].value1 = person;
  p.entries[0].value2 = flags;
  p.entries[0].value3 = seq;
  p.entries[0].value4 = x;
  p.entries[0].value5 = y;
  return p;
}

TF_COACH_INK_RELAY ink(std::uint8_t person, std::uint16_t stroke, std::uint8_t flags, int count,
                       std::uint16_t age = 0, std::uint8_t kind = 0) {
  TF_COACH_INK_RELAY m{};
  m.value1 = kind;
  m.value2 = flags;
  m.value3 = 2;
  m.value4 = stroke;
  m.value6 = person;
  m.value7 = age;
  m.pointCount = static_cast<std::uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    // Points above 32767 arrive as negative values of the record and mean the same.
    m.points[i].x = static_cast<std::int16_t>(static_cast<std::uint16_t>(40000 + i * 100));
    m.points[i].y = static_cast<std::int16_t>(1000 + (i % 2) * 500);
  }
  return m;
}

TF_COACH_CLEAR clear(std::uint8_t person, std::uint8_t scope) {
  TF_COACH_CLEAR c{};
  c.value1 = person;
  c.value2 = scope;
  return c;
}

// Started, the roster in (pointing and drawing on, this player 5 may draw), tool Point so
// that the overlay shows pointers.
struct Fixture {
  Coach::Client client;
  Recorder rec;

  explicit Fixture(Coach::Tool tool = Coach::Tool::Point, std::uint8_t flags = 0x03) {
    rec.client = &client;
    client.start(true, rec.sender(), 0);
    client.receiveRoster(
        roster(flags, 5, 40,
               {{0, 4, 0x07, 0, "Hostess"}, {5, 2, 0x07, 3, "Me"}, {7, 1, 0x07, 2, "Friend"}}),
        0);
    client.setTool(tool, 1000);
    rec.take();
  }

  Coach::Scene scene(std::uint64_t t) { return client.scene(k_Video, k_W, k_H, 1.0, t); }
};

TEST(CoachRemote, PointerUpdatesAreTakenBySignedSequenceOrder) {
  struct Case {
    std::uint16_t held, next;
    bool taken;
  };
  const Case cases[] = {
      {5, 5, false},         {5, 6, true},     {5, 4, false},     {5, 5 + 32767, true},
      {5, 5 + 32768, false}, {65535, 0, true}, {0, 65535, false}, {100, 99, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.client.receivePointers(pointer(7, 1, c.held, 1000, 1000), 2000);
    f.client.receivePointers(pointer(7, 1, c.next, 2000, 2000), 2001);
    const Coach::Scene scene = f.scene(2001);
    ASSERT_EQ(scene.pointers.size(), 1u);
    const Coach::PointF moved = Coach::fromWire(Coach::WirePoint{2000, 2000}, k_Video, k_W, k_H);
    EXPECT_EQ(scene.pointers[0].at.x == moved.x, c.taken) << c.held << " then " << c.next;
  }
  // A hidden first update creates nothing; our own id is skipped, and so are skip entries.
  Fixture f;
  f.client.receivePointers(pointer(9, 0, 1), 2000);
  f.client.receivePointers(pointer(5, 1, 1), 2000);
  f.client.receivePointers(pointer(8, 1 | 2, 1), 2000);
  EXPECT_TRUE(f.scene(2000).pointers.empty());
}

TEST(CoachRemote, PointerAndTagFades) {
  struct Point {
    std::uint64_t t;
    std::optional<double> alpha; // none: no pointer drawn
    std::optional<double> tag;
  };
  // Silent after one update at 1000: full for 3 s, fading 300 ms, removed at 3.3 s; the tag
  // shows 1.5 s after the last move and fades in 300 ms.
  {
    Fixture f;
    f.client.receivePointers(pointer(7, 1, 1), 1000);
    const Point timeline[] = {
        {1000, 1.0, 1.0},
        {2500, 1.0, 1.0},
        {2650, 1.0, 0.5},
        {2800, 1.0, std::nullopt},
        {3999, 1.0, std::nullopt},
        {4150, 0.5, std::nullopt},
        {4299, 1.0 / 300, std::nullopt},
        {4300, std::nullopt, std::nullopt},
    };
    for (const Point& p : timeline) {
      const Coach::Scene scene = f.scene(p.t);
      ASSERT_EQ(scene.pointers.size(), p.alpha ? 1u : 0u) << p.t;
      if (p.alpha) {
        EXPECT_NEAR(scene.pointers[0].alpha, *p.alpha, 1e-9) << p.t;
        EXPECT_EQ(scene.pointers[0].rgb, 0x7cc4ffu);
      }
      ASSERT_EQ(scene.labels.size(), p.tag ? 1u : 0u) << p.t;
      if (p.tag) {
        EXPECT_NEAR(scene.labels[0].alpha, *p.tag, 1e-9) << p.t;
        EXPECT_EQ(scene.labels[0].text, "Friend");
      }
    }
    // Gone from the client, not only from the picture.
    f.client.receivePointers(pointer(7, 0, 2), 4300);
    EXPECT_TRUE(f.scene(4300).pointers.empty());
  }
  // Hidden at 2000: fades in 300 ms.
  {
    Fixture f;
    f.client.receivePointers(pointer(7, 1, 1), 1000);
    f.client.receivePointers(pointer(7, 0, 2), 2000);
    EXPECT_NEAR(f.scene(2150).pointers.at(0).alpha, 0.5, 1e-9);
    EXPECT_TRUE(f.scene(2300).pointers.empty());
  }
  // With session flag bit 4 the tag stays until the host marks the pointer idle.
  {
    Fixture f(Coach::Tool::Point, 0x03 | 0x10);
    for (std::uint64_t t = 1000; t <= 6000; t += 1000) {
      f.client.receivePointers(pointer(7, 1, static_cast<std::uint16_t>(t / 1000)), t);
    }
    EXPECT_NEAR(f.scene(6000).labels.at(0).alpha, 1.0, 1e-9);
    f.client.receivePointers(pointer(7, 1 | 0x10, 7), 6500);
    EXPECT_NEAR(f.scene(6650).labels.at(0).alpha, 0.5, 1e-9);
    EXPECT_TRUE(f.scene(6800).labels.empty());
    EXPECT_EQ(f.scene(6800).pointers.size(), 1u);
  }
}

TEST(CoachRemote, StrokesHoldThenFade) {
  Fixture f;
  f.client.receiveInk(ink(7, 3, 1, 4), 5000);
  f.client.receiveInk(ink(7, 3, 8, 4), 5010);     // a new run
  f.client.receiveInk(ink(7, 3, 2, 2, 30), 5020); // ended 3 s ago: the 4 s hold ends at 6020
  Coach::Scene scene = f.scene(5020);
  ASSERT_EQ(scene.strokes.size(), 1u);
  EXPECT_EQ(scene.strokes[0].lines.size(), 2u);
  EXPECT_EQ(scene.strokes[0].lines[1].size(), 6u);
  EXPECT_EQ(scene.strokes[0].rgb, 0x7cc4ffu);
  EXPECT_NEAR(scene.strokes[0].width, 2.5, 1e-9); // 9 device pixels per 1080 of a 300-point video
  EXPECT_EQ(scene.wakeAtMs, 6020u);
  EXPECT_FALSE(scene.animating);
  // Without a video size every point is at the rectangle's origin.
  const Coach::Scene unsized = f.client.scene(k_Video, 0, 0, 1.0, 5020);
  for (const auto& line : unsized.strokes.at(0).lines) {
    for (const Coach::PointF& p : line) {
      EXPECT_EQ(p.x, 100);
      EXPECT_EQ(p.y, 50);
    }
  }
  EXPECT_NEAR(f.scene(6220).strokes.at(0).alpha, 0.5, 1e-9);
  EXPECT_TRUE(f.scene(6220).animating);
  EXPECT_TRUE(f.scene(6420).strokes.empty());

  // Points of a stroke never begun are dropped; bit 2 messages are ignored; bit 3 on the first
  // points after a begin adds no empty run.
  f.client.receiveInk(ink(7, 4, 0, 4), 7000);
  f.client.receiveInk(ink(7, 5, 1 | 4, 4), 7000);
  EXPECT_TRUE(f.scene(7000).strokes.empty());
  f.client.receiveInk(ink(7, 6, 1, 0), 7000);
  f.client.receiveInk(ink(7, 6, 8, 3), 7000);
  scene = f.scene(7000);
  ASSERT_EQ(scene.strokes.size(), 1u);
  EXPECT_EQ(scene.strokes[0].lines.size(), 1u);
}

TEST(CoachRemote, AClearForEveryoneWithScopeFour) {
  Fixture f(Coach::Tool::Draw);
  f.client.receivePointers(pointer(7, 1, 1), 2000);
  f.client.receiveInk(ink(7, 1, 1, 4), 2000);
  f.client.receiveInk(ink(0, 1, 0, 1, 0, 1), 2000); // a ping
  // The own stroke, still being sent.
  f.client.mouseDown(150, 100, k_Video, k_W, k_H, 0, 2000);
  for (int i = 1; i < 100; ++i) {
    f.client.mouseMove(150 + i * 3, 100 + (i % 2) * 10, k_Video, k_W, k_H, 0, 2000);
  }
  EXPECT_TRUE(f.client.status().hasOwnMarks);
  Coach::Scene scene = f.scene(2000);
  EXPECT_EQ(scene.strokes.size(), 2u);
  EXPECT_FALSE(scene.rings.empty());
  EXPECT_EQ(scene.pointers.size(), 1u);
  f.rec.take();

  f.client.receiveClear(clear(255, 4), 2001);
  scene = f.scene(2001);
  EXPECT_TRUE(scene.strokes.empty());
  EXPECT_TRUE(scene.rings.empty());
  EXPECT_TRUE(scene.pointers.empty());
  EXPECT_FALSE(f.client.status().hasOwnMarks);
  // Nothing more of the own stroke goes out, and the drag goes on drawing nothing.
  f.client.mouseMove(400, 300, k_Video, k_W, k_H, 0, 2100);
  f.client.tick(3000);
  f.client.mouseUp(400, 300, k_Video, k_W, k_H, 0, 3001);
  for (const coach_test::Sent& s : f.rec.take()) {
    EXPECT_NE(s.what, 'i');
  }
  // A clear for one person of another scope keeps the pointer.
  f.client.receivePointers(pointer(7, 1, 2), 4000);
  f.client.receiveInk(ink(7, 2, 1, 4), 4000);
  f.client.receiveClear(clear(7, 0), 4000);
  scene = f.scene(4000);
  EXPECT_TRUE(scene.strokes.empty());
  EXPECT_EQ(scene.pointers.size(), 1u);
}

TEST(CoachRemote, ARosterWithPointingOffLowersTheToolAndEmptiesEverything) {
  Fixture f(Coach::Tool::Draw);
  f.client.mouseDown(150, 100, k_Video, k_W, k_H, 0, 2000);
  f.client.mouseUp(150, 100, k_Video, k_W, k_H, 0, 2000);
  f.client.receiveInk(ink(7, 1, 1, 4), 2000);
  f.rec.take();
  f.client.receiveRoster(rosterWithRights(0x03, 0x00), 3000);
  EXPECT_EQ(f.client.tool(), Coach::Tool::Off);
  EXPECT_EQ(f.rec.summary(), "p0 m1");
  EXPECT_TRUE(f.scene(3000).strokes.empty());
  const Coach::Status status = f.client.status();
  EXPECT_FALSE(status.available);
  EXPECT_FALSE(status.hasOwnMarks);
  EXPECT_EQ(status.myId, 5);
  EXPECT_EQ(status.people.size(), 2u);
  // A roster never raises the tool again.
  f.client.receiveRoster(rosterWithRights(0x03), 4000);
  EXPECT_EQ(f.client.tool(), Coach::Tool::Off);
}

TEST(CoachRemote, PingRipples) {
  struct Point {
    std::uint64_t d;
    std::vector<double> radii;
    bool present;
  };
  const Point timeline[] = {
      {0, {6}, true},
      {150, {17, 6}, true},
      {299, {6 + 22 * 299 / 300.0, 6 + 22 * 149 / 300.0}, true},
      {300, {17, 6}, true},
      {450, {17}, true},
      {599, {6 + 22 * 299 / 300.0}, true},
      {600, {}, false},
  };
  for (const Point& p : timeline) {
    Fixture f;
    f.client.receiveInk(ink(7, 0, 0, 1, 0, 1), 1000);
    const Coach::Scene scene = f.scene(1000 + p.d);
    std::vector<double> radii;
    for (const Coach::Scene::Ring& ring : scene.rings) {
      radii.push_back(ring.radius);
      EXPECT_EQ(ring.rgb, 0x7cc4ffu);
      EXPECT_DOUBLE_EQ(ring.width, 2.5);
    }
    ASSERT_EQ(radii.size(), p.radii.size()) << p.d;
    for (std::size_t i = 0; i < radii.size(); ++i) {
      EXPECT_NEAR(radii[i], p.radii[i], 1e-9) << p.d;
    }
    EXPECT_EQ(scene.animating, p.present) << p.d;
  }
  // Reduced motion: one still ring for the whole life.
  Fixture f;
  f.client.setReducedMotion(true);
  f.client.setUiScale(2);
  f.client.receiveInk(ink(7, 0, 0, 1, 0, 1), 1000);
  const Coach::Scene scene = f.scene(1500);
  ASSERT_EQ(scene.rings.size(), 1u);
  EXPECT_DOUBLE_EQ(scene.rings[0].radius, 28);
  EXPECT_DOUBLE_EQ(scene.rings[0].alpha, 1);
}

TEST(CoachRemote, AnOutsidePointerIsPinnedToItsNearestEdge) {
  struct Case {
    std::uint16_t x, y;
    std::int32_t side;
    double atX, atY;
  };
  // The video spans 100..500 and 50..350; the margin is 4 points.
  const Case cases[] = {
      {0, 0, 0, 104, 54},     // as near the left as the top: left
      {65535, 0, 1, 496, 54}, // top-right corner: the top before the right
      {65535, 32768, 2, 496, 50 + 32768.5 / 65536 * 300},
      {32768, 65535, 3, 100 + 32768.5 / 65536 * 400, 346},
      {30000, 1000, 1, 100 + 30000.5 / 65536 * 400, 50 + 1000.5 / 65536 * 300},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.client.receivePointers(pointer(0, 1 | 4, 1, c.x, c.y), 1000);
    const Coach::Scene scene = f.scene(1000);
    EXPECT_TRUE(scene.pointers.empty());
    ASSERT_EQ(scene.edges.size(), 1u);
    EXPECT_EQ(scene.edges[0].side, c.side) << c.x << "," << c.y;
    EXPECT_NEAR(scene.edges[0].at.x, c.atX, 1e-6);
    EXPECT_NEAR(scene.edges[0].at.y, c.atY, 1e-6);
    EXPECT_EQ(scene.edges[0].name, "Hostess");
    EXPECT_EQ(scene.edges[0].rgb, 0xf39ad1u);
  }
  // The host's own desktop pointer has no arrow; a person not in the roster has no tag and
  // the colour of its id.
  Fixture f;
  f.client.receivePointers(pointer(0, 1 | 8, 1), 1000);
  f.client.receivePointers(pointer(11, 1, 1), 1000);
  const Coach::Scene scene = f.scene(1000);
  ASSERT_EQ(scene.pointers.size(), 2u);
  EXPECT_FALSE(scene.pointers[0].arrow);
  EXPECT_TRUE(scene.pointers[1].arrow);
  EXPECT_EQ(scene.pointers[1].rgb, Coach::paletteColour(11));
  ASSERT_EQ(scene.labels.size(), 1u);
  EXPECT_EQ(scene.labels[0].badge, "host");
}

// The host decides how much arrives; a relayed stroke holds at most 1024 points like one drawn
// here, and at most 64 pings are held.
TEST(CoachRemote, WhatTheHostSendsIsHeldWithinLimits) {
  Fixture f;
  f.client.receiveInk(ink(7, 1, 1, 32), 1000);
  for (int i = 0; i < 40; ++i) {
    f.client.receiveInk(ink(7, 1, 0, 32), 1000);
  }
  Coach::Scene scene = f.scene(1000);
  ASSERT_EQ(scene.strokes.size(), 1u);
  EXPECT_EQ(scene.strokes[0].lines.at(0).size(), 1024u);
  // Full, it ended where it stopped and fades after the hold.
  EXPECT_EQ(scene.wakeAtMs, 5000u);

  for (int i = 0; i < 200; ++i) {
    f.client.receiveInk(ink(static_cast<std::uint8_t>(i), 0, 0, 1, 0, 1), 2000);
  }
  scene = f.scene(2000);
  EXPECT_EQ(scene.rings.size(), 64u);
  EXPECT_EQ(scene.rings.back().rgb, Coach::paletteColour(199));

  // At most 32 strokes per person.
  for (int i = 0; i < 40; ++i) {
    f.client.receiveInk(ink(9, static_cast<std::uint16_t>(100 + i), 1 | 2, 2), 3000);
  }
  EXPECT_EQ(f.scene(3000).strokes.size(), 1u + 32u);
}

TEST(CoachRemote, StatusAndMarksMode) {
  Fixture f(Coach::Tool::Off);
  Coach::Status status = f.client.status();
  EXPECT_TRUE(status.available);
  EXPECT_TRUE(status.canPoint);
  EXPECT_TRUE(status.canDraw);
  EXPECT_TRUE(status.sessionDraws);
  EXPECT_EQ(status.myId, 5);
  ASSERT_EQ(status.people.size(), 3u);
  EXPECT_EQ(status.people[0].colour, 4);
  EXPECT_EQ(status.people[2].name, "Friend");

  // Tool off: pointers show only while someone live points (not the host's desktop pointer).
  f.client.receivePointers(pointer(0, 1 | 8, 1), 1000);
  EXPECT_TRUE(f.scene(1000).pointers.empty());
  f.client.receivePointers(pointer(7, 1, 1), 1000);
  EXPECT_EQ(f.scene(1000).pointers.size(), 2u);

  // Nothing before a start with the coach.
  Coach::Client idle;
  idle.receiveRoster(rosterWithRights(0x03), 0);
  idle.receivePointers(pointer(7, 1, 1), 0);
  EXPECT_FALSE(idle.status().available);
  EXPECT_TRUE(idle.scene(k_Video, k_W, k_H, 1, 0).pointers.empty());
}

// The host's first roster comes with the connection, before the launcher starts the client:
// the start takes the latest one, a start without the coach and a stop drop it.
TEST(CoachRemote, TheRosterBeforeTheStartCountsOnceStarted) {
  Coach::Client client;
  Recorder rec;
  rec.client = &client;
  client.receiveRoster(rosterWithRights(0x01), 0);
  client.receiveRoster(rosterWithRights(0x03), 10);
  EXPECT_FALSE(client.status().available);
  client.start(true, rec.sender(), 20);
  Coach::Status status = client.status();
  EXPECT_TRUE(status.available);
  EXPECT_TRUE(status.canDraw);
  EXPECT_EQ(status.myId, 5);
  EXPECT_EQ(status.people.size(), 2u);
  EXPECT_EQ(client.setTool(Coach::Tool::Draw, 30), Coach::Tool::Draw);

  client.stop();
  client.receiveRoster(rosterWithRights(0x03), 40);
  client.start(false, rec.sender(), 50);
  EXPECT_FALSE(client.status().available);
  client.start(true, rec.sender(), 60);
  EXPECT_FALSE(client.status().available);

  client.receiveRoster(rosterWithRights(0x03), 70);
  client.stop();
  client.start(true, rec.sender(), 80);
  EXPECT_FALSE(client.status().available);
  EXPECT_EQ(client.setTool(Coach::Tool::Point, 90), Coach::Tool::Off);
}

} // namespace coach_remote

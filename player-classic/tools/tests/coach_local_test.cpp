// The coach client's local side with a recording sender and the time passed in: its four
// buckets, the own pointer's pacing, ink chunks and their flags, draw requests, tool changes
// mid-stroke, and sends that run after the client's lock from several threads.
#include "coach_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace coach_local {

using coach_test::Recorder;
using coach_test::rosterWithRights;
using coach_test::Sent;

const Coach::RectF k_Video{0, 0, 1920, 1080};
constexpr int k_W = 1920;
constexpr int k_H = 1080;

// A zigzag that simplification keeps whole.
double zigX(int i) {
  return 100 + (i % 500) * 3;
}
double zigY(int i) {
  return 100 + (i % 2) * 20 + (i / 500) * 40;
}

struct Fixture {
  Coach::Client client;
  Recorder rec;

  // Started at 0 with these rights and the tool asked for at `toolAt`.
  Fixture(std::uint8_t rights, Coach::Tool tool, std::uint64_t toolAt = 1000) {
    rec.client = &client;
    client.start(true, rec.sender(), 0);
    client.receiveRoster(rosterWithRights(rights), 0);
    client.setTool(tool, toolAt);
    rec.take();
  }

  bool down(double x, double y, std::uint64_t t) {
    return client.mouseDown(x, y, k_Video, k_W, k_H, 77, t);
  }
  bool move(double x, double y, std::uint64_t t) {
    return client.mouseMove(x, y, k_Video, k_W, k_H, 77, t);
  }
  bool up(std::uint64_t t) { return client.mouseUp(0, 0, k_Video, k_W, k_H, 77, t); }

  std::vector<Sent> inks() {
    std::vector<Sent> out;
    for (const Sent& s : rec.take()) {
      if (s.what == 'i') {
        out.push_back(s);
      }
    }
    return out;
  }
};

// Ticks long enough for every pending point to go out at the bucket's rate.
std::uint64_t drain(Coach::Client& client, std::uint64_t t) {
  for (int i = 0; i < 300; ++i) {
    t += 17;
    client.tick(t);
  }
  return t;
}

int pointsIn(const std::vector<Sent>& inks) {
  int total = 0;
  for (const Sent& s : inks) {
    total += s.ink.pointCount;
  }
  return total;
}

TEST(CoachLocal, StartSendsModeOneAndRightsComeWithTheRoster) {
  Coach::Client client;
  Recorder rec;
  rec.client = &client;
  client.start(true, rec.sender(), 0);
  EXPECT_EQ(rec.summary(), "m1");
  EXPECT_EQ(client.setTool(Coach::Tool::Draw, 10), Coach::Tool::Off);
  EXPECT_FALSE(client.ownsMouse());

  // Point rights only: Draw gives Point and mode 7.
  client.receiveRoster(rosterWithRights(0x01), 20);
  EXPECT_EQ(client.setTool(Coach::Tool::Draw, 1000), Coach::Tool::Point);
  EXPECT_EQ(rec.summary(), "m7");
  EXPECT_TRUE(client.ownsMouse());
  client.setRelativeCapture(true);
  EXPECT_FALSE(client.ownsMouse());
  EXPECT_TRUE(client.status().needsAbsolutePointer);

  // Started without the coach nothing is sent and no tool is taken.
  client.start(false, rec.sender(), 2000);
  client.receiveRoster(rosterWithRights(0x03), 2000);
  EXPECT_EQ(client.setTool(Coach::Tool::Draw, 2000), Coach::Tool::Off);
  EXPECT_EQ(rec.summary(), "");
}

TEST(CoachLocal, TheFourBuckets) {
  // Pings: 8 at once, then one every 250 ms.
  {
    Fixture f(0x01, Coach::Tool::Point);
    for (int i = 0; i < 9; ++i) {
      EXPECT_TRUE(f.down(500, 500, 5000));
      f.up(5000);
    }
    std::vector<Sent> inks = f.inks();
    EXPECT_EQ(inks.size(), 8u);
    for (const Sent& s : inks) {
      EXPECT_EQ(s.ink.phase, 1);
      EXPECT_EQ(s.ink.pointCount, 1);
    }
    f.down(500, 500, 5249);
    EXPECT_EQ(f.inks().size(), 0u);
    f.down(500, 500, 5250);
    EXPECT_EQ(f.inks().size(), 1u);

    // Clears have their own bucket: two at once, the third dropped, one more after 500 ms.
    for (int i = 0; i < 3; ++i) {
      f.client.clearMine(5250);
    }
    std::vector<Sent> clears = f.inks();
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0].ink.phase, 2);
    EXPECT_EQ(clears[0].ink.pointCount, 0);
    f.client.clearMine(5749);
    EXPECT_EQ(f.inks().size(), 0u);
    f.client.clearMine(5750);
    EXPECT_EQ(f.inks().size(), 1u);
  }

  // Modes: the start and the tool took both tokens; the next waits for the tick.
  {
    Coach::Client client;
    Recorder rec;
    client.start(true, rec.sender(), 0);
    client.receiveRoster(rosterWithRights(0x01), 0);
    client.setTool(Coach::Tool::Point, 0);
    EXPECT_EQ(rec.summary(), "m1 m7");
    client.setTool(Coach::Tool::Off, 100);
    EXPECT_EQ(rec.summary(), "");
    EXPECT_EQ(client.nextTickMs(100), 600u);
    client.tick(350);
    EXPECT_EQ(rec.summary(), "");
    client.tick(600);
    EXPECT_EQ(rec.summary(), "m1");
    EXPECT_EQ(client.nextTickMs(600), 0u);
  }

  // Ink: 64 points at once, then 480 a second.
  {
    Fixture f(0x03, Coach::Tool::Draw);
    f.down(zigX(0), zigY(0), 5000);
    for (int i = 1; i < 200; ++i) {
      f.move(zigX(i), zigY(i), 5000);
    }
    std::vector<Sent> first = f.inks();
    EXPECT_EQ(pointsIn(first), 64);
    f.client.tick(5067); // 32.16 tokens
    EXPECT_EQ(pointsIn(f.inks()), 32);
    f.client.tick(5067);
    EXPECT_EQ(pointsIn(f.inks()), 0);
  }
}

TEST(CoachLocal, PointerPacingKeepAliveAndWrap) {
  Fixture f(0x01, Coach::Tool::Point);
  f.move(10, 10, 1000);
  std::vector<Sent> sent = f.rec.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 1);
  EXPECT_EQ(sent[0].seq, 1);
  f.move(20, 10, 1010);
  EXPECT_EQ(f.rec.summary(), "");
  EXPECT_EQ(f.client.nextTickMs(1010), 1017u);
  f.client.tick(1016);
  EXPECT_EQ(f.rec.summary(), "");
  f.client.tick(1017);
  sent = f.rec.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seq, 2);
  EXPECT_EQ(sent[0].at.x, Coach::toWire(20, 10, k_Video, k_W, k_H)->x);
  // Still: repeated every 1000 ms.
  EXPECT_EQ(f.client.nextTickMs(1017), 2017u);
  f.client.tick(2016);
  EXPECT_EQ(f.rec.summary(), "");
  f.client.tick(2017);
  EXPECT_EQ(f.rec.summary(), "p1");
  // Outside the video: hidden, and nothing kept alive.
  EXPECT_TRUE(f.move(1920, 10, 2100));
  EXPECT_EQ(f.rec.summary(), "p0");
  f.client.tick(5000);
  EXPECT_EQ(f.rec.summary(), "");
  EXPECT_EQ(f.client.nextTickMs(5000), 0u);

  // The sequence number wraps from 65535 to 0.
  std::uint64_t t = 10000;
  std::uint16_t last = 0;
  bool wrapped = false;
  for (int i = 0; i < 65540; ++i) {
    t += 17;
    f.move(10 + (i % 2), 10, t);
    for (const Sent& s : f.rec.take()) {
      wrapped = wrapped || (last == 65535 && s.seq == 0);
      last = s.seq;
    }
  }
  EXPECT_TRUE(wrapped);
}

TEST(CoachLocal, InkChunksAndTheirFlags) {
  Fixture f(0x03, Coach::Tool::Draw);
  // Flushed once 66 ms passed.
  f.down(zigX(0), zigY(0), 1000);
  for (int i = 1; i < 4; ++i) {
    f.move(zigX(i), zigY(i), 1000 + i);
  }
  f.client.tick(1065);
  EXPECT_EQ(f.inks().size(), 0u);
  EXPECT_EQ(f.client.nextTickMs(1065), 1066u);
  f.client.tick(1066);
  std::vector<Sent> inks = f.inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].ink.phase, 0);
  EXPECT_EQ(inks[0].ink.value1, 1); // first chunk
  EXPECT_EQ(inks[0].ink.value2, 1); // width class
  EXPECT_EQ(inks[0].ink.value3, 1); // stroke id
  EXPECT_EQ(inks[0].ink.value4, 0);
  EXPECT_EQ(inks[0].ink.value6, 77u);
  EXPECT_EQ(inks[0].ink.pointCount, 4);
  for (int i = 4; i < 7; ++i) {
    f.move(zigX(i), zigY(i), 1070);
  }
  f.up(1080);
  inks = f.inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].ink.value1, 2); // last chunk
  EXPECT_EQ(inks[0].ink.value4, 4);
  EXPECT_EQ(inks[0].ink.pointCount, 3);

  // One click: one message with flags 3 and one point.
  f.down(700, 700, 3000);
  f.up(3000);
  inks = f.inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].ink.value1, 3);
  EXPECT_EQ(inks[0].ink.pointCount, 1);
  EXPECT_EQ(inks[0].ink.value3, 2);

  // 64 pending: two chunks of 32; the release sends the last-chunk flag with no points.
  f.down(zigX(0), zigY(0), 5000);
  for (int i = 1; i < 64; ++i) {
    f.move(zigX(i), zigY(i), 5000);
  }
  inks = f.inks();
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_EQ(inks[0].ink.value1, 1);
  EXPECT_EQ(inks[0].ink.pointCount, 32);
  EXPECT_EQ(inks[1].ink.value1, 0);
  EXPECT_EQ(inks[1].ink.value4, 32);
  EXPECT_EQ(inks[1].ink.pointCount, 32);
  f.up(5000);
  inks = f.inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].ink.value1, 2);
  EXPECT_EQ(inks[0].ink.pointCount, 0);
  EXPECT_EQ(inks[0].ink.value4, 64);
}

TEST(CoachLocal, AStrokeEndsAt1024Points) {
  Fixture f(0x03, Coach::Tool::Draw);
  std::uint64_t t = 1000;
  f.down(zigX(0), zigY(0), t);
  for (int i = 1; i < 1100; ++i) {
    t += 1;
    f.move(zigX(i), zigY(i), t);
    f.client.tick(t);
  }
  t = drain(f.client, t);
  std::vector<Sent> inks = f.inks();
  ASSERT_FALSE(inks.empty());
  EXPECT_EQ(pointsIn(inks), 1024);
  EXPECT_EQ(inks.back().ink.value1 & 2, 2);
  for (const Sent& s : inks) {
    EXPECT_LE(s.ink.pointCount, 32);
  }
  // The rest of the drag draws nothing; a new press starts a new stroke.
  f.move(zigX(1), zigY(1), t + 100);
  f.move(zigX(2), zigY(2), t + 200);
  f.up(t + 300);
  EXPECT_EQ(pointsIn(f.inks()), 0);
  f.down(600, 600, t + 400);
  f.up(t + 400);
  inks = f.inks();
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].ink.value1, 3);
  EXPECT_EQ(inks[0].ink.value3, 2);
}

TEST(CoachLocal, OneDrawRequestPerTenSeconds) {
  Fixture f(0x01, Coach::Tool::Off);
  EXPECT_TRUE(f.client.requestDraw(20000));
  EXPECT_EQ(f.rec.summary(), "r2");
  EXPECT_TRUE(f.client.status().asksDraw);
  EXPECT_FALSE(f.client.requestDraw(29999));
  EXPECT_EQ(f.rec.summary(), "");
  EXPECT_TRUE(f.client.requestDraw(30000));
  EXPECT_EQ(f.rec.summary(), "r2");
  // Every roster answers; one that keeps the request waiting still shows it.
  f.client.receiveRoster(rosterWithRights(0x01 | 0x08), 30001);
  EXPECT_TRUE(f.client.status().asksDraw);
  f.client.receiveRoster(rosterWithRights(0x01), 30002);
  EXPECT_FALSE(f.client.status().asksDraw);
  // A player who may draw already does not ask.
  f.client.receiveRoster(rosterWithRights(0x03), 30003);
  EXPECT_FALSE(f.client.requestDraw(50000));
  EXPECT_EQ(f.rec.summary(), "");
}

TEST(CoachLocal, DrawToOffMidStrokeSendsEverythingThenHidesAndSendsModeOne) {
  Fixture f(0x03, Coach::Tool::Draw);
  f.down(zigX(0), zigY(0), 2000);
  for (int i = 1; i < 200; ++i) {
    f.move(zigX(i), zigY(i), 2000);
  }
  f.rec.take(); // the pointer and the first 64 points
  EXPECT_EQ(f.client.setTool(Coach::Tool::Off, 2000), Coach::Tool::Off);
  std::vector<Sent> sent = f.rec.take();
  ASSERT_GE(sent.size(), 3u);
  std::vector<Sent> inks(sent.begin(), sent.end() - 2);
  EXPECT_EQ(pointsIn(inks), 200 - 64);
  EXPECT_EQ(inks.back().ink.value1 & 2, 2);
  EXPECT_EQ(sent[sent.size() - 2].what, 'p');
  EXPECT_EQ(sent[sent.size() - 2].value, 0);
  EXPECT_EQ(sent.back().what, 'm');
  EXPECT_EQ(sent.back().value, 1);
  EXPECT_FALSE(f.client.ownsMouse());
  EXPECT_TRUE(f.client.status().hasOwnMarks);
}

// The sends queued by one call hold their own copies: a stop made by the first of them leaves
// the rest to go out as they were.
TEST(CoachLocal, AStopWhileSendsRunLeavesTheQueuedOnes) {
  Coach::Client client;
  Recorder rec;
  Coach::Sender sender = rec.sender();
  const auto record = sender.ink;
  bool stopping = false;
  sender.ink = [&](const TF_COACH_INK& ink) {
    if (stopping) {
      client.stop();
    }
    return record(ink);
  };
  client.start(true, sender, 0);
  client.receiveRoster(rosterWithRights(0x03), 0);
  client.setTool(Coach::Tool::Draw, 1000);
  client.mouseDown(zigX(0), zigY(0), k_Video, k_W, k_H, 0, 2000);
  for (int i = 1; i < 100; ++i) {
    client.mouseMove(zigX(i), zigY(i), k_Video, k_W, k_H, 0, 2000);
  }
  rec.take();
  stopping = true;
  client.setTool(Coach::Tool::Off, 2000);
  EXPECT_EQ(rec.summary(), "i0 i2 p0 m1");
  EXPECT_FALSE(client.enabled());
}

TEST(CoachLocal, PressesThatDrawNothing) {
  Fixture f(0x03, Coach::Tool::Draw);
  // Outside the video with a tool on: swallowed, nothing else.
  EXPECT_TRUE(f.down(1920, 5, 2000));
  EXPECT_EQ(f.rec.summary(), "");
  EXPECT_FALSE(f.client.status().hasOwnMarks);

  // A press while the last stroke is still being sent starts none.
  f.down(zigX(0), zigY(0), 3000);
  for (int i = 1; i < 150; ++i) {
    f.move(zigX(i), zigY(i), 3000);
  }
  f.up(3000);
  f.rec.take();
  EXPECT_TRUE(f.down(900, 900, 3001));
  f.up(3001);
  std::vector<Sent> inks = f.inks();
  EXPECT_TRUE(inks.empty());
  drain(f.client, 3001);
  inks = f.inks();
  for (const Sent& s : inks) {
    EXPECT_EQ(s.ink.value3, 1) << "only the first stroke is sent";
  }
  EXPECT_EQ(pointsIn(inks), 150 - 64);

  // Without a coach no press is the overlay's.
  f.client.stop();
  EXPECT_FALSE(f.down(900, 900, 9000));
}

// Queued sends hold their own copies: a stop between queueing and running changes nothing.
// The callbacks take an outer lock, as the launcher's connection lock is, while another thread
// holds that lock and calls in: the client's lock is never held around a send.
TEST(CoachLocal, SendsRunAfterTheLockFromSeveralThreads) {
  Coach::Client client;
  std::mutex connection;
  std::atomic<int> sends{0};
  Coach::Sender sender;
  const auto sent = [&] {
    std::lock_guard<std::mutex> lock(connection);
    (void)client.tool();
    sends.fetch_add(1);
    return 0;
  };
  sender.pointer = [&](std::uint8_t, std::uint16_t, Coach::WirePoint, std::uint64_t) {
    return sent();
  };
  sender.ink = [&](const TF_COACH_INK&) { return sent(); };
  sender.mode = [&](std::uint8_t) { return sent(); };
  sender.request = [&](std::uint8_t) { return sent(); };
  client.start(true, sender, 0);
  client.receiveRoster(rosterWithRights(0x03), 0);
  client.setTool(Coach::Tool::Draw, 1000);

  std::atomic<bool> done{false};
  std::thread host([&] {
    std::uint64_t t = 1000;
    while (!done.load()) {
      ++t;
      std::lock_guard<std::mutex> lock(connection);
      client.receiveRoster(rosterWithRights(0x03), t);
      TF_COACH_POINTERS pointers{};
      pointers.count = 1;
      pointers.entries[0].value1 = 9;
      pointers.entries[0].value2 = 1;
      pointers.entries[0].value3 = static_cast<std::uint16_t>(t);
      client.receivePointers(pointers, t);
      (void)client.status();
    }
  });
  std::thread view([&] {
    std::uint64_t t = 1000;
    while (!done.load()) {
      (void)client.scene(k_Video, k_W, k_H, 2.0, ++t);
      client.tick(t);
    }
  });
  std::uint64_t t = 1000;
  for (int round = 0; round < 50; ++round) {
    client.mouseDown(zigX(0), zigY(0), k_Video, k_W, k_H, 0, ++t);
    for (int i = 1; i < 40; ++i) {
      client.mouseMove(zigX(i), zigY(i), k_Video, k_W, k_H, 0, t += 5);
    }
    client.mouseUp(0, 0, k_Video, k_W, k_H, 0, ++t);
    client.clearMine(++t);
  }
  done.store(true);
  host.join();
  view.join();
  EXPECT_GT(sends.load(), 50);
  client.stop();
}

} // namespace coach_local

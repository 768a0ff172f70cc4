// The host cursor client on its own: images put together from chunks, states in sequence,
// the images asked of the host, the draw mode told to it, where the local pointer goes, and
// the scaling of an image to the local cursor. Times are passed in.

#include "cursorclient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// A namespace of its own: the test program builds several files as one.
namespace cursor_client_test {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, size_t at, std::uint16_t v)
{
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, std::uint32_t v)
{
  for (int i = 0; i < 4; i++) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

void putFloat(Bytes& b, size_t at, float v)
{
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  put32(b, at, bits);
}

// A 0x5640 message with the given header and `length` pixel bytes, each its offset in the
// image modulo 251.
Bytes chunkMessage(std::uint32_t id, int w, int h, std::uint16_t index, std::uint16_t count, size_t length,
                   std::uint16_t hotX = 0, std::uint16_t hotY = 0)
{
  Bytes b(20 + length, 0);
  b[0] = 1;
  put16(b, 2, index);
  put16(b, 4, count);
  put32(b, 8, id);
  put16(b, 12, static_cast<std::uint16_t>(w));
  put16(b, 14, static_cast<std::uint16_t>(h));
  put16(b, 16, hotX);
  put16(b, 18, hotY);
  for (size_t i = 0; i < length; i++) {
    b[20 + i] = static_cast<std::uint8_t>((index * 480 + i) % 251);
  }
  return b;
}

// The chunks of a whole image as the host sends them.
std::vector<Bytes> imageChunks(std::uint32_t id, int w, int h, std::uint16_t hotX = 0, std::uint16_t hotY = 0)
{
  const size_t size = static_cast<size_t>(w) * h * 4;
  const auto count = static_cast<std::uint16_t>(CursorClient::chunksFor(w, h));
  std::vector<Bytes> out;
  for (std::uint16_t i = 0; i < count; i++) {
    out.push_back(chunkMessage(id, w, h, i, count, std::min<size_t>(480, size - i * 480u), hotX, hotY));
  }
  return out;
}

CursorClient::Chunk parsed(const Bytes& message)
{
  CursorClient::Chunk chunk;
  EXPECT_TRUE(CursorClient::parseShapeChunk(message.data(), message.size(), chunk));
  return chunk;
}

Bytes stateMessage(std::uint16_t seq, std::uint8_t flags, std::uint32_t shape, float x, float y, float scale = 1.0f)
{
  Bytes b(32, 0);
  b[0] = 1;
  b[1] = flags;
  put16(b, 2, seq);
  put32(b, 4, shape);
  putFloat(b, 8, x);
  putFloat(b, 12, y);
  putFloat(b, 16, scale);
  putFloat(b, 20, 1.0f);
  return b;
}

struct Sent {
  std::uint16_t type;
  Bytes bytes;
};

struct Recorder {
  std::vector<Sent> sent;
  CursorClient::SendFunction function()
  {
    return [this](std::uint16_t type, const std::uint8_t* data, size_t length) {
      sent.push_back(Sent{type, Bytes(data, data + length)});
    };
  }
  std::vector<std::uint32_t> requests() const
  {
    std::vector<std::uint32_t> ids;
    for (const Sent& s : sent) {
      if (s.type == 0x5643 && s.bytes.size() == 8) {
        ids.push_back(s.bytes[4] | s.bytes[5] << 8 | s.bytes[6] << 16 | static_cast<std::uint32_t>(s.bytes[7]) << 24);
      }
    }
    return ids;
  }
};

bool receive(CursorClient::Client& client, const Bytes& message, std::uint16_t type, std::uint64_t now)
{
  return client.receive(type, message.data(), message.size(), now);
}

TEST(CursorShapes, ChunksMakeTheImageOnlyWhenEveryIndexArrived)
{
  EXPECT_EQ(CursorClient::chunksFor(128, 128), 137u);
  EXPECT_EQ(CursorClient::chunksFor(1, 1), 1u);
  EXPECT_EQ(CursorClient::chunksFor(10, 12), 1u);
  EXPECT_EQ(CursorClient::chunksFor(11, 11), 2u);

  CursorClient::ShapeCache cache;
  // One chunk is a whole small image; its hot spot is kept inside it.
  const Bytes single = chunkMessage(5, 10, 12, 0, 1, 480, 40, 11);
  const auto small = cache.add(parsed(single));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 10);
  EXPECT_EQ(small->height, 12);
  EXPECT_EQ(small->hotX, 9);
  EXPECT_EQ(small->hotY, 11);
  EXPECT_EQ(small->rgba, Bytes(single.begin() + 20, single.end()));

  // The largest image: 137 chunks, the last carrying 256 bytes; a repeated chunk does not
  // count twice, and the image ends with the last index still missing.
  const std::vector<Bytes> chunks = imageChunks(9, 128, 128, 3, 4);
  ASSERT_EQ(chunks.size(), 137u);
  EXPECT_EQ(chunks.back().size() - 20, 256u);
  for (size_t i = 0; i + 1 < chunks.size(); i++) {
    EXPECT_FALSE(cache.add(parsed(chunks[i]))) << i;
    if (i == 70) {
      EXPECT_FALSE(cache.add(parsed(chunks[i]))) << "repeated";
    }
  }
  EXPECT_TRUE(cache.has(9));
  EXPECT_FALSE(cache.get(9)) << "still under way";
  const auto big = cache.add(parsed(chunks.back()));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->id, 9u);
  ASSERT_EQ(big->rgba.size(), 65536u);
  for (size_t i = 0; i < big->rgba.size(); i += 997) {
    ASSERT_EQ(big->rgba[i], i % 251) << i;
  }
  EXPECT_EQ(cache.get(9), big);
  EXPECT_EQ(cache.pendingCount(), 0u);
}

TEST(CursorShapes, AChangedSizeRestartsAndABadCountOrOverrunIsDropped)
{
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    bool completes;
    int width;
  };
  const std::vector<Bytes> wide = imageChunks(7, 16, 16); // three chunks
  const std::vector<Bytes> narrow = imageChunks(7, 8, 8); // one chunk
  const std::vector<Bytes> other = imageChunks(7, 11, 11); // two chunks
  const std::vector<Case> cases = {
      {"in any order", {wide[2], wide[0], wide[1]}, true, 16},
      {"a missing index", {wide[0], wide[2], wide[2]}, false, 0},
      // The first chunk of a new size replaces what came before.
      {"new size", {wide[0], wide[1], narrow[0]}, true, 8},
      {"a size change in between", {wide[0], wide[1], other[0], wide[2]}, false, 0},
      {"a count that does not fit the size", {wide[0], chunkMessage(7, 16, 16, 1, 4, 480), wide[2]}, false, 0},
      {"a bad count does not stop the assembly", {wide[0], chunkMessage(7, 16, 16, 1, 2, 480), wide[1], wide[2]}, true,
       16},
      {"pixels past the end", {wide[0], chunkMessage(7, 16, 16, 2, 3, 65), wide[1]}, false, 0},
      {"the overrun dropped the assembly", {wide[0], chunkMessage(7, 16, 16, 2, 3, 65), wide[1], wide[2]}, false, 0},
  };
  for (const Case& c : cases) {
    CursorClient::ShapeCache cache;
    std::shared_ptr<const CursorClient::Shape> done;
    for (const Bytes& m : c.chunks) {
      if (auto shape = cache.add(parsed(m))) {
        done = shape;
      }
    }
    EXPECT_EQ(done != nullptr, c.completes) << c.name;
    if (done) {
      EXPECT_EQ(done->width, c.width) << c.name;
    }
  }
}

TEST(CursorShapes, BothListsStayBounded)
{
  CursorClient::ShapeCache cache;
  // Ever new ids that never complete: only the newest few are kept.
  for (std::uint32_t id = 1; id <= 1000; id++) {
    cache.add(parsed(chunkMessage(id, 16, 16, 0, 3, 480)));
    ASSERT_LE(cache.pendingCount(), CursorClient::ShapeCache::k_MaxPending);
  }
  EXPECT_FALSE(cache.has(1));
  EXPECT_TRUE(cache.has(1000));
  // A pruned assembly starts again from nothing.
  cache.add(parsed(chunkMessage(1, 16, 16, 1, 3, 480)));
  EXPECT_FALSE(cache.add(parsed(chunkMessage(1, 16, 16, 2, 3, 64))));

  cache.clear();
  for (std::uint32_t id = 1; id <= 64; id++) {
    ASSERT_TRUE(cache.add(parsed(chunkMessage(id, 4, 4, 0, 1, 64))));
  }
  // A hit is the most recent: the oldest other one goes first.
  EXPECT_TRUE(cache.get(1));
  ASSERT_TRUE(cache.add(parsed(chunkMessage(65, 4, 4, 0, 1, 64))));
  EXPECT_EQ(cache.shapeCount(), 64u);
  EXPECT_TRUE(cache.has(1));
  EXPECT_FALSE(cache.has(2));
  EXPECT_TRUE(cache.has(65));
  // The same id again replaces its image.
  ASSERT_TRUE(cache.add(parsed(chunkMessage(65, 2, 2, 0, 1, 16))));
  EXPECT_EQ(cache.shapeCount(), 64u);
  EXPECT_EQ(cache.get(65)->width, 2);
}

TEST(CursorMessages, HeadersOutsideTheirRangesAreRefused)
{
  CursorClient::Chunk chunk;
  const Bytes good = chunkMessage(3, 4, 4, 0, 1, 64);
  EXPECT_TRUE(CursorClient::parseShapeChunk(good.data(), good.size(), chunk));
  EXPECT_EQ(chunk.length, 64u);
  EXPECT_TRUE(CursorClient::parseShapeChunk(good.data(), 20, chunk)) << "no pixels yet";
  EXPECT_EQ(chunk.length, 0u);
  struct Case {
    const char* name;
    size_t at;
    int size; // 1 byte or 2 bytes
    unsigned value;
  };
  const std::vector<Case> cases = {
      {"version 0", 0, 1, 0},  {"reserved byte", 1, 1, 1}, {"count 0", 4, 2, 0},    {"index = count", 2, 2, 1},
      {"shape id 0", 8, 2, 0}, {"width 0", 12, 2, 0},      {"width 129", 12, 2, 129}, {"height 0", 14, 2, 0},
      {"height 129", 14, 2, 129},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    if (c.size == 1) {
      bad[c.at] = static_cast<std::uint8_t>(c.value);
    } else {
      put16(bad, c.at, static_cast<std::uint16_t>(c.value));
    }
    EXPECT_FALSE(CursorClient::parseShapeChunk(bad.data(), bad.size(), chunk)) << c.name;
  }
  EXPECT_FALSE(CursorClient::parseShapeChunk(good.data(), 19, chunk));
  EXPECT_FALSE(CursorClient::parseShapeChunk(nullptr, 100, chunk));

  CursorClient::State state;
  const Bytes s = stateMessage(0x1234, 5, 0xA1B2C3D4, 0.25f, 0.75f, 1.5f);
  ASSERT_TRUE(CursorClient::parseState(s.data(), s.size(), state));
  EXPECT_EQ(state.flags, 5);
  EXPECT_EQ(state.seq, 0x1234);
  EXPECT_EQ(state.shapeId, 0xA1B2C3D4u);
  EXPECT_EQ(state.x, 0.25f);
  EXPECT_EQ(state.y, 0.75f);
  EXPECT_EQ(state.cursorScale, 1.5f);
  EXPECT_FALSE(CursorClient::parseState(s.data(), 31, state));
  Bytes zero = s;
  zero[0] = 0;
  EXPECT_FALSE(CursorClient::parseState(zero.data(), zero.size(), state));
  EXPECT_FALSE(CursorClient::parseState(nullptr, 32, state));

  EXPECT_EQ(CursorClient::encodeMode(true), (Bytes{1, 1, 0, 0}));
  EXPECT_EQ(CursorClient::encodeMode(false), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(CursorClient::encodeShapeRequest(0x01020304), (Bytes{1, 0, 0, 0, 4, 3, 2, 1}));
}

TEST(CursorMessages, AnyBytesAreTakenSafely)
{
  // Short, zero version, sizes and counts far too large, random: nothing breaks, nothing is
  // drawn from them.
  Recorder rec;
  CursorClient::Client client;
  client.start(true, rec.function());
  client.setClientDraws(true);
  EXPECT_FALSE(client.receive(0x5640, nullptr, 1u << 30, 0));
  EXPECT_FALSE(client.receive(0x5641, nullptr, 32, 0));
  EXPECT_FALSE(client.receive(0x5640, nullptr, 0, 0));
  Bytes huge = chunkMessage(1, 128, 128, 65534, 65535, 480);
  EXPECT_FALSE(receive(client, huge, 0x5640, 0));
  huge = chunkMessage(1, 0xFFFF, 0xFFFF, 0, 1, 480);
  EXPECT_FALSE(receive(client, huge, 0x5640, 0));
  std::mt19937 random(1234);
  Bytes noise(700);
  for (int round = 0; round < 20000; round++) {
    const size_t length = random() % noise.size();
    for (size_t i = 0; i < length; i++) {
      noise[i] = static_cast<std::uint8_t>(random());
    }
    if (round % 3 == 0 && length > 1) {
      noise[1] = 0; // a chunk header that may parse
    }
    const std::uint16_t type = static_cast<std::uint16_t>(0x5640 + random() % 3);
    client.receive(type, noise.data(), length, static_cast<std::uint64_t>(round));
    const CursorClient::Presentation shown = client.presentation();
    if (shown.hasImage) {
      ASSERT_EQ(shown.image->rgba.size(), static_cast<size_t>(shown.image->width) * shown.image->height * 4);
      const CursorClient::ScaledShape scaled = CursorClient::scaledShape(*shown.image, shown.scale, 1.0, 1.0);
      ASSERT_GE(scaled.width, 1);
      ASSERT_LE(scaled.width, 256);
    }
    client.pointer(0.5f, 0.5f, static_cast<std::uint64_t>(round));
    const CursorClient::Warp warp = client.warp(static_cast<std::uint64_t>(round) + 1000, 0, 1280, 720, 1280, 720);
    if (warp.kind == CursorClient::Warp::k_Now) {
      ASSERT_TRUE(warp.x >= 0.0f && warp.x <= 1.0f && warp.y >= 0.0f && warp.y <= 1.0f);
    }
  }
  for (const Sent& s : rec.sent) {
    ASSERT_TRUE(s.type == 0x5642 || s.type == 0x5643) << s.type;
  }
  client.stop();
}

TEST(CursorStates, OnlyNewerSequencesAreTaken)
{
  struct Case {
    std::uint16_t a;
    std::uint16_t b;
    bool newer;
  };
  const std::vector<Case> cases = {{1, 0, true},     {0, 65535, true},  {0, 0, false},     {32767, 0, true},
                                   {32768, 0, false}, {0, 1, false},     {65535, 0, false}, {100, 65500, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(CursorClient::newerSeq(c.a, c.b), c.newer) << c.a << " after " << c.b;
  }

  CursorClient::Client client;
  EXPECT_FALSE(receive(client, stateMessage(1, 1, 0, 0.5f, 0.5f), 0x5641, 0)) << "not started";
  client.start(true, nullptr);
  struct Step {
    std::uint16_t seq;
    bool taken;
  };
  const std::vector<Step> steps = {{65534, true}, {65535, true}, {0, true}, {0, false}, {65535, false}, {5, true}};
  for (const Step& s : steps) {
    EXPECT_EQ(receive(client, stateMessage(s.seq, 1, 0, 0.5f, 0.5f), 0x5641, 0), s.taken) << s.seq;
  }
  // Any sequence is taken first after a new start.
  client.start(true, nullptr);
  EXPECT_TRUE(receive(client, stateMessage(3, 1, 0, 0.5f, 0.5f), 0x5641, 0));
  EXPECT_FALSE(receive(client, stateMessage(3, 1, 0, 0.5f, 0.5f), 0x5641, 0));
  EXPECT_FALSE(receive(client, stateMessage(4, 1, 0, 0.5f, 0.5f), 0x5642, 0)) << "not a cursor message";
  client.stop();
  EXPECT_FALSE(receive(client, stateMessage(9, 1, 0, 0.5f, 0.5f), 0x5641, 0));
}

TEST(CursorStates, AnUnknownShapeIsAskedForOncePerSecond)
{
  Recorder rec;
  CursorClient::Client client;
  client.start(true, rec.function());
  std::uint16_t seq = 0;
  struct Step {
    std::uint64_t at;
    std::uint32_t shape;
    std::vector<std::uint32_t> asked; // all requests so far
  };
  const std::vector<Step> steps = {
      {0, 42, {42}},        {10, 42, {42}},         {999, 42, {42}},           {1000, 42, {42, 42}},
      {1500, 43, {42, 42, 43}}, {1600, 42, {42, 42, 43}}, {2000, 42, {42, 42, 43, 42}}, {2100, 0, {42, 42, 43, 42}},
  };
  for (const Step& s : steps) {
    receive(client, stateMessage(++seq, 1, s.shape, 0.5f, 0.5f), 0x5641, s.at);
    EXPECT_EQ(rec.requests(), s.asked) << "at " << s.at;
  }
  // A chunk re-checks the state's shape too; one under way or complete is not asked for.
  receive(client, stateMessage(++seq, 1, 44, 0.5f, 0.5f), 0x5641, 3000);
  EXPECT_EQ(rec.requests().size(), 5u);
  const std::vector<Bytes> chunks = imageChunks(44, 16, 16);
  EXPECT_FALSE(receive(client, chunks[0], 0x5640, 5000));
  EXPECT_FALSE(receive(client, chunks[1], 0x5640, 6000));
  EXPECT_TRUE(receive(client, chunks[2], 0x5640, 7000));
  receive(client, stateMessage(++seq, 1, 44, 0.5f, 0.5f), 0x5641, 9000);
  EXPECT_EQ(rec.requests().size(), 5u);
  const Bytes garbage = {1, 2, 3};
  receive(client, stateMessage(++seq, 1, 45, 0.5f, 0.5f), 0x5641, 10000);
  receive(client, garbage, 0x5640, 11000);
  EXPECT_EQ(rec.requests(), (std::vector<std::uint32_t>{42, 42, 43, 42, 44, 45, 45}));
  for (const Sent& s : rec.sent) {
    EXPECT_EQ(s.type, 0x5643);
  }
  client.stop();
}

TEST(CursorMode, TheHostHearsWhetherThePlayerDraws)
{
  Recorder rec;
  CursorClient::Client client;
  client.setClientDraws(true);
  EXPECT_TRUE(client.clientDraws());
  client.start(false, rec.function());
  EXPECT_TRUE(rec.sent.empty()) << "without the channel nothing goes out";
  client.start(true, rec.function());
  ASSERT_EQ(rec.sent.size(), 1u);
  EXPECT_EQ(rec.sent[0].type, 0x5642);
  EXPECT_EQ(rec.sent[0].bytes, (Bytes{1, 1, 0, 0}));
  client.setClientDraws(true);
  EXPECT_EQ(rec.sent.size(), 1u) << "unchanged";
  client.setClientDraws(false);
  ASSERT_EQ(rec.sent.size(), 2u);
  EXPECT_EQ(rec.sent[1].bytes, (Bytes{1, 0, 0, 0}));
  client.stop();
  client.setClientDraws(true);
  EXPECT_EQ(rec.sent.size(), 2u) << "after stop";
  client.start(true, rec.function());
  EXPECT_EQ(rec.sent.size(), 3u);
  client.setClientDraws(false);
  client.start(true, rec.function());
  EXPECT_EQ(rec.sent.size(), 4u) << "not drawing: start tells nothing";
}

TEST(CursorPresentation, OnlyAShownCursorThePlayerDrawsAndTheHostLeavesOut)
{
  CursorClient::Client client;
  client.start(true, nullptr);
  client.setClientDraws(true);
  ASSERT_TRUE(receive(client, imageChunks(8, 4, 4)[0], 0x5640, 0));
  struct Case {
    std::uint8_t flags;
    std::uint32_t shape;
    float scale;
    bool hasImage;
    float shownScale;
  };
  const std::vector<Case> cases = {
      {1, 8, 1.5f, true, 1.5f}, {5, 8, 0.0f, true, 1.0f},  {5, 8, -2.0f, true, 1.0f}, {3, 8, 1.0f, false, 1.0f},
      {2, 8, 1.0f, false, 1.0f}, {0, 8, 1.0f, false, 1.0f}, {5, 9, 1.0f, false, 1.0f},
  };
  std::uint16_t seq = 0;
  for (const Case& c : cases) {
    receive(client, stateMessage(++seq, c.flags, c.shape, 0.5f, 0.5f, c.scale), 0x5641, 0);
    const CursorClient::Presentation shown = client.presentation();
    EXPECT_EQ(shown.hasImage, c.hasImage) << int(c.flags) << " " << c.shape;
    EXPECT_EQ(shown.scale, c.shownScale) << int(c.flags) << " " << c.shape;
    if (c.hasImage) {
      EXPECT_EQ(shown.image->id, 8u);
    }
  }
  receive(client, stateMessage(++seq, 5, 8, 0.5f, 0.5f), 0x5641, 0);
  EXPECT_TRUE(client.presentation().hasImage);
  client.setClientDraws(false);
  EXPECT_FALSE(client.presentation().hasImage);
  client.setClientDraws(true);
  client.stop();
  EXPECT_FALSE(client.presentation().hasImage);
}

TEST(CursorWarp, ThePointerMovesToTheHostCursorOnceItRested)
{
  // A region the size of the stream: one window point is one stream pixel, the threshold 2.
  // (Sizes whose pixels are exact binary fractions.)
  constexpr int w = 1024;
  constexpr int h = 512;
  struct Case {
    const char* name;
    float offsetPx;
    std::uint64_t now;
    int kind;
  };
  const std::vector<Case> cases = {
      {"1 pixel away", 1.0f, 5000, 0},
      {"2 pixels away, just moved", 2.0f, 1000 + 30 + 249, 2},
      {"2 pixels away, at rest", 2.0f, 1000 + 30 + 250, 1},
      {"far away, at rest", 300.0f, 9000, 1},
  };
  for (const Case& c : cases) {
    CursorClient::Client client;
    client.start(true, nullptr);
    client.setClientDraws(true);
    receive(client, stateMessage(1, 5, 8, 0.5f, 0.5f), 0x5641, 0);
    client.pointer(0.5f + c.offsetPx / w, 0.5f, 1000);
    const CursorClient::Warp warp = client.warp(c.now, 30, w, h, w, h);
    EXPECT_EQ(warp.kind, c.kind) << c.name;
    if (warp.kind == 2) {
      EXPECT_EQ(warp.retryMs, 1280u) << c.name;
    }
    if (warp.kind == 1) {
      EXPECT_EQ(warp.x, 0.5f) << c.name;
      EXPECT_EQ(warp.y, 0.5f) << c.name;
      // Once there, no second move until the host cursor moves.
      EXPECT_EQ(client.warp(c.now + 5000, 30, w, h, w, h).kind, 0) << c.name;
      receive(client, stateMessage(2, 5, 8, 0.25f, 0.5f), 0x5641, 0);
      EXPECT_EQ(client.warp(c.now + 5000, 30, w, h, w, h).kind, 1) << c.name;
    }
  }

  // In a smaller region one point is several stream pixels.
  CursorClient::Client client;
  client.start(true, nullptr);
  client.setClientDraws(true);
  receive(client, stateMessage(1, 5, 8, 0.5f, 0.5f), 0x5641, 0);
  client.pointer(0.5f + 3.0f / w, 0.5f, 0);
  EXPECT_EQ(client.warp(5000, 0, w, h, w / 4.0, h / 4.0).kind, 0);
  client.pointer(0.5f + 5.0f / w, 0.5f, 0);
  EXPECT_EQ(client.warp(5000, 0, w, h, w / 4.0, h / 4.0).kind, 1);

  // Each condition on its own keeps the pointer where it is.
  struct Off {
    const char* name;
    std::uint8_t flags;
    bool draws;
    bool inside;
    double regionW;
    int videoW;
    float hostX;
  };
  const std::vector<Off> offs = {
      {"drawn into the video", 7, true, true, w, w, 0.1f},
      {"outside the frame", 1, true, true, w, w, 0.1f},
      {"hidden", 4, true, true, w, w, 0.1f},
      {"the host draws", 5, false, true, w, w, 0.1f},
      {"pointer outside", 5, true, false, w, w, 0.1f},
      {"no region", 5, true, true, 0.0, w, 0.1f},
      {"no video", 5, true, true, w, 0, 0.1f},
      {"not a place", 5, true, true, w, w, std::numeric_limits<float>::quiet_NaN()},
      {"off the frame", 5, true, true, w, w, 1.5f},
  };
  for (const Off& o : offs) {
    CursorClient::Client c;
    c.start(true, nullptr);
    c.setClientDraws(o.draws);
    receive(c, stateMessage(1, o.flags, 8, o.hostX, 0.5f), 0x5641, 0);
    c.pointer(0.9f, 0.5f, 0);
    if (!o.inside) {
      c.leave();
    }
    EXPECT_EQ(c.warp(5000, 0, o.videoW, h, o.regionW, h).kind, 0) << o.name;
  }
}

TEST(CursorScaling, ScaledShapesKeepTheirAspectWithinOneTo256)
{
  struct Case {
    int w;
    int h;
    int hotX;
    int hotY;
    float cursorScale;
    double regionScale;
    double pixelRatio;
    int outW;
    int outH;
    int outHotX;
    int outHotY;
  };
  const std::vector<Case> cases = {
      {32, 32, 0, 0, 10.0f, 1.0, 1.0, 256, 256, 0, 0},
      {1, 1, 0, 0, 0.1f, 1.0, 1.0, 1, 1, 0, 0},
      {32, 16, 31, 8, 0.0f, 2.0, 2.0, 128, 64, 124, 32},
      {32, 16, 31, 8, 1.0f, 20.0, 1.0, 256, 128, 248, 64},
      {32, 16, 31, 8, 1.0f, 0.001, 1.0, 1, 1, 0, 0},
      {24, 24, 23, 23, 1.5f, 1.0, 1.0, 36, 36, 35, 35},
      {24, 24, 12, 12, 1.0f, 0.0, 1.0, 1, 1, 0, 0},
      {24, 24, 12, 12, std::numeric_limits<float>::quiet_NaN(), 1.0, 1.0, 24, 24, 12, 12},
      {24, 24, 12, 12, std::numeric_limits<float>::infinity(), 1.0, 1.0, 256, 256, 128, 128},
  };
  for (const Case& c : cases) {
    CursorClient::Shape shape;
    shape.width = c.w;
    shape.height = c.h;
    shape.hotX = c.hotX;
    shape.hotY = c.hotY;
    shape.rgba.assign(static_cast<size_t>(c.w) * c.h * 4, 0x7F);
    const CursorClient::ScaledShape scaled = CursorClient::scaledShape(shape, c.cursorScale, c.regionScale, c.pixelRatio);
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.cursorScale);
    EXPECT_EQ(scaled.width, c.outW) << name;
    EXPECT_EQ(scaled.height, c.outH) << name;
    EXPECT_EQ(scaled.hotX, c.outHotX) << name;
    EXPECT_EQ(scaled.hotY, c.outHotY) << name;
    EXPECT_EQ(scaled.rgba.size(), static_cast<size_t>(c.outW) * c.outH * 4) << name;
  }
  CursorClient::Shape broken;
  broken.width = 4;
  broken.height = 4;
  EXPECT_EQ(CursorClient::scaledShape(broken, 1.0f, 1.0, 1.0).width, 0) << "no pixels";
}

TEST(CursorScaling, ResampleWeighsColourByAlpha)
{
  struct Case {
    const char* name;
    Bytes src;
    int srcW;
    int srcH;
    int dstW;
    int dstH;
    Bytes want;
  };
  const std::vector<Case> cases = {
      // The transparent half's green never shows; the pixel is half covered.
      {"opaque and clear", {255, 0, 0, 255, 0, 255, 0, 0}, 2, 1, 1, 1, {255, 0, 0, 128}},
      // 255·255 / 383 and 128·255 / 383 of the colours, alpha (255 + 128) / 2 rounded up.
      {"opaque and half", {255, 0, 0, 255, 0, 0, 255, 128}, 2, 1, 1, 1, {170, 0, 85, 192}},
      {"all clear", {9, 9, 9, 0, 200, 100, 50, 0}, 2, 1, 1, 1, {0, 0, 0, 0}},
      {"the same size", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"doubled", {10, 20, 30, 40}, 1, 1, 2, 2, {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}},
      // Two thirds of the middle pixel go to each side: (255·1 + 0) / (1 + 2/3·0) for the
      // colour, alpha (255 + 0) / 1.5.
      {"three to two", {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255}, 3, 1, 2, 1, {255, 255, 255, 170, 0, 0, 255, 170}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CursorClient::resample(c.src.data(), c.srcW, c.srcH, c.dstW, c.dstH), c.want) << c.name;
  }
  EXPECT_TRUE(CursorClient::resample(nullptr, 1, 1, 0, 3).empty());
  EXPECT_EQ(CursorClient::resample(nullptr, 1, 1, 1, 1), (Bytes{0, 0, 0, 0}));
}

} // namespace cursor_client_test

// The classic player's marks over any bytes. The first byte chooses what the rest feeds; with
// the coach records, a script of the host's coach messages (parsed as the connection parses
// them) mixed with the user's mouse, tools and ticks goes into the coach client: whatever
// arrives, it never crashes, sends nothing under its lock (the sender calls back into it),
// every ink record it sends is one the connection can write, and every scene and status it
// gives stays within what the host and the user may make it hold. With the cursor messages,
// chunks and states go into the host cursor's client between the pointer's moves, warps and
// scalings: its caches stay bounded, every image it presents is whole, and it sends only
// well-formed mode and image requests, never under its lock.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coachclient.h"
#include "cursorclient.h"
#include "fuzz_reader.h"

#include <protocol/tf_extension.h>

namespace {

using fuzz_input::check;
using Reader = fuzz_input::reader_t;

// What the first byte selects.
enum Selector : std::uint8_t {
  k_CoachRecords = 0,
  k_CursorMessages = 1,
};

bool unit(double value) {
  return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

Coach::Sender checkingSender(Coach::Client& client) {
  Coach::Sender sender;
  sender.pointer = [&client](std::uint8_t visible, std::uint16_t, Coach::WirePoint, std::uint64_t) {
    check(visible <= 1);
    (void)client.tool(); // would hang if the client's lock were held
    return 0;
  };
  sender.ink = [&client](const TF_COACH_INK& ink) {
    std::uint8_t bytes[TF_COACH_INK_MAX_SIZE];
    check(TfSerializeCoachInk(bytes, sizeof(bytes), &ink) == 28 + 4 * ink.pointCount);
    (void)client.tool();
    return 0;
  };
  sender.mode = [&client](std::uint8_t flags) {
    check(flags == 1 || flags == 7);
    (void)client.tool();
    return 0;
  };
  sender.request = [&client](std::uint8_t kind) {
    check(kind == 2);
    (void)client.tool();
    return -1;
  };
  return sender;
}

void checkScene(const Coach::Scene& scene, std::uint64_t now) {
  check(scene.wakeAtMs == 0 || scene.wakeAtMs > now);
  // 32 strokes per person and origin: 256 people and two origins at most.
  check(scene.strokes.size() <= 32 * 256 * 2);
  for (const auto& stroke : scene.strokes) {
    check(!stroke.lines.empty() && unit(stroke.alpha) && stroke.width > 0);
    std::size_t points = 0;
    for (const auto& line : stroke.lines) {
      check(!line.empty());
      points += line.size();
    }
    check(points <= Coach::Client::k_MaxStrokePoints);
  }
  check(scene.rings.size() <= 3 * Coach::Client::k_MaxPings);
  for (const auto& ring : scene.rings) {
    check(unit(ring.alpha) && ring.radius > 0);
  }
  for (const auto& pointer : scene.pointers) {
    check(unit(pointer.alpha));
  }
  for (const auto& label : scene.labels) {
    check(unit(label.alpha) && !label.text.empty());
  }
  for (const auto& edge : scene.edges) {
    check(unit(edge.alpha) && edge.side >= 0 && edge.side <= 3);
  }
}

void coachRecords(Reader& in) {
  Coach::Client client;
  client.start(true, checkingSender(client), 0);
  const Coach::RectF video{10, 20, 640, 360};
  std::uint64_t now = 1;
  while (in.more()) {
    now += in.byte() * 7;
    const std::uint8_t op = in.byte();
    switch (op % 8) {
    case 0: {
      const auto bytes = in.bytes(in.u16() % 1024);
      TF_COACH_ROSTER roster;
      if (TfParseCoachRoster(bytes.data(), bytes.size(), &roster)) {
        client.receiveRoster(roster, now);
      }
      break;
    }
    case 1: {
      const auto bytes = in.bytes(in.byte() + 8);
      TF_COACH_POINTERS pointers;
      if (TfParseCoachPointers(bytes.data(), bytes.size(), &pointers)) {
        client.receivePointers(pointers, now);
      }
      break;
    }
    case 2: {
      const auto bytes = in.bytes(in.byte() + 24);
      TF_COACH_INK_RELAY ink;
      if (TfParseCoachInkRelay(bytes.data(), bytes.size(), &ink)) {
        client.receiveInk(ink, now);
      }
      break;
    }
    case 3: {
      const auto bytes = in.bytes(4);
      TF_COACH_CLEAR clear;
      if (TfParseCoachClear(bytes.data(), bytes.size(), &clear)) {
        client.receiveClear(clear, now);
      }
      break;
    }
    case 4: {
      const double x = in.u16() % 700;
      const double y = in.u16() % 400;
      const int w = in.byte() * 8;
      const int h = in.byte() * 8;
      switch (op / 8 % 4) {
      case 0:
        client.mouseDown(x, y, video, w, h, now * 1000, now);
        break;
      case 1:
        client.mouseUp(x, y, video, w, h, now * 1000, now);
        break;
      case 2:
        client.mouseLeave(now);
        break;
      default:
        client.mouseMove(x, y, video, w, h, now * 1000, now);
        break;
      }
      break;
    }
    case 5: {
      const Coach::Tool asked = static_cast<Coach::Tool>(op / 8 % 3);
      const Coach::Tool given = client.setTool(asked, now);
      check(static_cast<int>(given) <= static_cast<int>(asked));
      break;
    }
    case 6:
      switch (op / 8 % 4) {
      case 0:
        client.clearMine(now);
        break;
      case 1:
        client.requestDraw(now);
        break;
      case 2:
        client.setRelativeCapture((op & 0x80) != 0);
        break;
      default:
        client.setReducedMotion((op & 0x80) != 0);
        break;
      }
      break;
    default: {
      const std::uint64_t next = client.nextTickMs(now);
      check(next == 0 || next > now);
      client.tick(now);
      const Coach::Scene scene = client.scene(video, in.byte(), in.byte(), in.byte() / 64.0, now);
      checkScene(scene, now);
      const Coach::Status status = client.status();
      check(status.people.size() <= TF_COACH_MAX_ENTRIES);
      check(!status.canDraw || status.canPoint);
      // Rosters lower the tool as rights go: it never outruns them.
      check(status.tool != Coach::Tool::Point || status.canPoint);
      check(status.tool != Coach::Tool::Draw || status.canDraw);
      break;
    }
    }
  }
  checkScene(client.scene(video, 1920, 1080, 1.0, now), now);
  client.stop();
}

void checkShape(const CursorClient::Shape& shape) {
  check(shape.width >= 1 && shape.width <= 128 && shape.height >= 1 && shape.height <= 128);
  check(shape.hotX >= 0 && shape.hotX < shape.width && shape.hotY >= 0 && shape.hotY < shape.height);
  check(shape.rgba.size() == static_cast<std::size_t>(shape.width) * shape.height * 4);
}

void cursorMessages(Reader& in) {
  CursorClient::Client client;
  client.start(true, [&client](std::uint16_t type, const std::uint8_t* data, std::size_t length) {
    (void)client.clientDraws(); // would hang if the client's lock were held
    check((type == CursorClient::k_ModeType && length == 4 && data[0] == 1 && data[1] <= 1) ||
          (type == CursorClient::k_ShapeRequestType && length == 8 && data[0] == 1));
  });
  CursorClient::ShapeCache cache;
  std::uint64_t now = 1;
  while (in.more()) {
    now += in.byte() * 11;
    const std::uint8_t op = in.byte();
    switch (op % 6) {
    case 0: {
      // A chunk: its header mostly well formed, so that assemblies get under way.
      const auto given = in.bytes(20 + in.u16() % 512);
      std::vector<std::uint8_t> bytes(given.begin(), given.end());
      if (bytes.size() >= 20 && (op & 0x80) == 0) {
        bytes[0] = 1;
        bytes[12] %= 129;
        bytes[13] = 0;
        bytes[14] %= 129;
        bytes[15] = 0;
      }
      client.receive(CursorClient::k_ShapeType, bytes.data(), bytes.size(), now);
      CursorClient::Chunk chunk;
      if (CursorClient::parseShapeChunk(bytes.data(), bytes.size(), chunk)) {
        if (const auto shape = cache.add(chunk)) {
          checkShape(*shape);
        }
      }
      check(cache.shapeCount() <= CursorClient::ShapeCache::k_MaxShapes);
      check(cache.pendingCount() <= CursorClient::ShapeCache::k_MaxPending);
      break;
    }
    case 1: {
      const auto bytes = in.bytes(in.byte() % 2 == 0 ? 32 : in.byte());
      client.receive(CursorClient::k_StateType, bytes.data(), bytes.size(), now);
      break;
    }
    case 2:
      if ((op & 0x80) != 0) {
        client.leave();
      } else {
        client.pointer(in.u16() / 65535.0f, in.u16() / 65535.0f, now);
      }
      break;
    case 3:
      client.setClientDraws((op & 0x80) != 0);
      break;
    case 4: {
      const auto warp = client.warp(now, in.byte(), in.u16() % 4096, in.u16() % 4096, in.u16() % 4096,
                                    in.u16() % 4096);
      check(warp.kind >= CursorClient::Warp::k_Nothing && warp.kind <= CursorClient::Warp::k_Later);
      if (warp.kind == CursorClient::Warp::k_Now) {
        check(warp.x >= 0.0f && warp.x <= 1.0f && warp.y >= 0.0f && warp.y <= 1.0f);
      }
      check(warp.kind != CursorClient::Warp::k_Later || warp.retryMs > now);
      break;
    }
    default: {
      const auto shown = client.presentation();
      if (shown.hasImage) {
        check(shown.image != nullptr);
        checkShape(*shown.image);
        const auto scaled = CursorClient::scaledShape(*shown.image, in.byte() / 16.0f, in.byte() / 32.0,
                                                      in.byte() / 64.0);
        check(scaled.width >= 1 && scaled.width <= 256 && scaled.height >= 1 && scaled.height <= 256);
        check(scaled.hotX >= 0 && scaled.hotX < scaled.width && scaled.hotY >= 0 && scaled.hotY < scaled.height);
        check(scaled.rgba.size() == static_cast<std::size_t>(scaled.width) * scaled.height * 4);
      }
      break;
    }
    }
  }
  client.stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  Reader in{std::span<const std::uint8_t>(data + 1, size - 1)};
  switch (data[0]) {
  case k_CoachRecords:
    coachRecords(in);
    break;
  case k_CursorMessages:
    cursorMessages(in);
    break;
  default:
    break; // not a selector yet
  }
  return 0;
}

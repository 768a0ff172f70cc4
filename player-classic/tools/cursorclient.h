#pragma once
// The host cursor: the engine tells the player its cursor's shape and position, and the player
// may draw it over the stream or put its own pointer there. The drawing comes with its own
// work; until then the client applies no message, so the player never draws a host cursor and
// never moves its pointer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace CursorClient {

// A cursor image: RGBA pixels, row by row.
struct Shape {
  std::uint32_t id = 0;
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint8_t> rgba;
};

struct Presentation {
  bool drawable = false;
  std::shared_ptr<const Shape> shape;
  double scale = 1.0;
};

// What the player should do with its own pointer.
struct Warp {
  int kind = 0; // 0 nothing, 1 move to (x, y), 2 ask again at dueMs
  double x = 0.0;
  double y = 0.0;
  std::uint64_t dueMs = 0;
};

struct ScaledShape {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint8_t> rgba;
};

using SendFunction = std::function<int(std::uint16_t type, const std::uint8_t* data, std::uint16_t length)>;

class Client {
public:
  static Client* instance();

  void start(bool enabled, SendFunction send);
  void stop();

  // Applies an engine cursor message; true when the host cursor changed.
  bool receive(std::uint16_t type, const std::uint8_t* data, std::uint16_t length, std::uint64_t nowMs);
  void setClientDraws(bool draws);
  // The local pointer, normalised in the video.
  void pointer(double x, double y, std::uint64_t nowMs);
  void leave();
  Warp warp(std::uint64_t nowMs, int rttMs, int streamWidth, int streamHeight, double videoWidth,
            double videoHeight);
  Presentation presentation() const;

  // Set by the launcher when a message changed the client, cleared by the input handler.
  std::atomic<bool> updatePending{false};

private:
  mutable std::mutex m_Lock;
  bool m_Started = false;
  bool m_ClientDraws = false;
  SendFunction m_Send;
};

// The shape resampled to its size × video scale × shape scale × pixel ratio, at most 256
// pixels on its longer side and at least 1, its hot spot scaled and kept inside.
ScaledShape scaledShape(const Shape& shape, double shapeScale, double videoScale, double pixelRatio);

} // namespace CursorClient

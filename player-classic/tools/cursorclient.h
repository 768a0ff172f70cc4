#pragma once
// The host cursor: with its cursor channel the engine leaves the mouse cursor out of the video
// and sends its image in chunks and its place as states. The client puts the images together,
// keeps the latest state, asks the host for images it lacks, tells the host whether the player
// draws the cursor itself, and tells the input handler which image to show at what scale and
// when to move the local pointer to where the host moved its cursor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace CursorClient {

constexpr std::uint16_t k_ShapeType = 0x5640;
constexpr std::uint16_t k_StateType = 0x5641;
constexpr std::uint16_t k_ModeType = 0x5642;
constexpr std::uint16_t k_ShapeRequestType = 0x5643;

// Pixel bytes a chunk carries at most.
constexpr std::size_t k_ChunkBytes = 480;

// One complete cursor image, never changed once complete: RGBA rows top to bottom, straight
// alpha.
struct Shape {
  std::uint32_t id = 0;
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint8_t> rgba;
};

// One 0x5640 message; `data` points into the message.
struct Chunk {
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  std::uint32_t shapeId = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hotX = 0;
  std::uint16_t hotY = 0;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

// One 0x5641 message.
struct State {
  static constexpr std::uint8_t k_Shown = 0x1;  // shown, with an image
  static constexpr std::uint8_t k_InVideo = 0x2; // the host draws it into the video
  static constexpr std::uint8_t k_Inside = 0x4;  // the position lies inside the frame

  std::uint8_t flags = 0;
  std::uint16_t seq = 0;
  std::uint32_t shapeId = 0;
  float x = 0.0f;
  float y = 0.0f;
  float cursorScale = 0.0f; // video pixels per image pixel
  float frameScale = 0.0f;  // video pixels per host point
  std::uint32_t inputSeq = 0;
  std::uint32_t sampleMs = 0;
};

struct Presentation {
  bool hasImage = false;
  std::shared_ptr<const Shape> image;
  float scale = 1.0f;
};

// What the input handler does with the local pointer.
struct Warp {
  static constexpr int k_Nothing = 0;
  static constexpr int k_Now = 1;
  static constexpr int k_Later = 2;

  int kind = k_Nothing;
  float x = 0.0f; // host position, 0 to 1 across the video
  float y = 0.0f;
  std::uint64_t retryMs = 0; // for k_Later: when to ask again
};

struct ScaledShape {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint8_t> rgba;
};

bool parseShapeChunk(const std::uint8_t* data, std::size_t length, Chunk& out);
bool parseState(const std::uint8_t* data, std::size_t length, State& out);
std::vector<std::uint8_t> encodeMode(bool clientDraws);
std::vector<std::uint8_t> encodeShapeRequest(std::uint32_t shapeId);
// a is 1 to 32767 steps ahead of b, modulo 65536.
bool newerSeq(std::uint16_t a, std::uint16_t b);
// The chunks an image of width × height pixels arrives in: ⌈width × height × 4 / 480⌉.
std::size_t chunksFor(int width, int height);

// Area average weighted by alpha, so that the colour of transparent pixels never bleeds in.
std::vector<std::uint8_t> resample(const std::uint8_t* rgba, int srcW, int srcH, int dstW, int dstH);
// The shape at (cursor scale or 1) × region scale × pixel ratio, at most 256 pixels on its
// longer side (aspect kept) and at least 1, its hot spot scaled and kept inside.
ScaledShape scaledShape(const Shape& shape, float cursorScale, double regionScale, double pixelRatio);

// Complete shapes (most recently used last) and the assemblies under way (oldest first).
class ShapeCache {
public:
  static constexpr std::size_t k_MaxShapes = 64;
  // A host that starts ever new ids never finishes them: the oldest go first.
  static constexpr std::size_t k_MaxPending = 4;

  // The shape the chunk completed, or none.
  std::shared_ptr<const Shape> add(const Chunk& chunk);
  std::shared_ptr<const Shape> get(std::uint32_t id);
  // Complete or under way.
  bool has(std::uint32_t id) const;
  void clear();

  std::size_t shapeCount() const { return m_Shapes.size(); }
  std::size_t pendingCount() const { return m_Pending.size(); }

private:
  struct Assembly {
    std::shared_ptr<Shape> shape;
    std::uint16_t count = 0;
    std::vector<bool> got;
    std::size_t received = 0;
  };

  std::vector<std::shared_ptr<const Shape>> m_Shapes;
  std::vector<Assembly> m_Pending;
};

using SendFunction = std::function<void(std::uint16_t type, const std::uint8_t* data, std::size_t length)>;

class Client {
public:
  static constexpr std::size_t k_MaxRequests = 64;
  static constexpr std::uint64_t k_RequestEveryMs = 1000;
  // After the player's own motion the host cursor may still be catching up.
  static constexpr std::uint64_t k_SettleMs = 250;

  static Client* instance();

  void start(bool enabled, SendFunction send);
  void stop();

  // Takes a 0x5640 or 0x5641 message; true when a state was accepted or a shape completed.
  bool receive(std::uint16_t type, const std::uint8_t* data, std::size_t length, std::uint64_t nowMs);
  void setClientDraws(bool draws);
  bool clientDraws() const;
  // The local pointer over the video region, 0 to 1 across it.
  void pointer(float x, float y, std::uint64_t nowMs);
  void leave();
  // For callers that hold the lock already.
  bool drawableLocked() const;
  Presentation presentation();
  Warp warp(std::uint64_t nowMs, std::uint32_t rttMs, int videoW, int videoH, double regionW, double regionH);

  // Set by the launcher when a message changed the client, cleared by the input handler: at
  // most one refresh is queued.
  std::atomic<bool> updatePending{false};

private:
  // The request for the latest state's shape that is due now, if any.
  std::optional<std::uint32_t> shapeCheckLocked(std::uint64_t nowMs);
  void send(const SendFunction& to, std::uint16_t type, const std::vector<std::uint8_t>& bytes) const;

  mutable std::mutex m_Lock;
  bool m_Enabled = false;
  bool m_ClientDraws = false;
  SendFunction m_Send;
  ShapeCache m_Cache;
  bool m_HaveState = false;
  State m_State;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> m_Requests;
  bool m_PointerInside = false;
  float m_PointerX = 0.0f;
  float m_PointerY = 0.0f;
  std::uint64_t m_PointerMs = 0;
  bool m_Warped = false;
};

} // namespace CursorClient

#pragma once
// Coach marks: pointing and drawing on the host's picture together with the host and the
// other people of the stream. One process-wide client takes the local mouse and tool
// (coachclient.cpp), what the host sends (coachclient_remote.cpp), and gives the scene and
// status (coachscene.cpp). One mutex guards it; sends run after it is released.

#include "coachmodel.h"

#include <protocol/tf_extension.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Coach {

// Bits of the host's coach messages that the client reads.
namespace Bits {
constexpr std::uint8_t k_SessionPointing = 0x01;
constexpr std::uint8_t k_SessionDrawing = 0x02;
constexpr std::uint8_t k_SessionLive = 0x08;
constexpr std::uint8_t k_SessionReportsIdle = 0x10;
constexpr std::uint8_t k_PointerVisible = 0x01;
constexpr std::uint8_t k_PointerSkip = 0x02;
constexpr std::uint8_t k_PointerOutside = 0x04;
constexpr std::uint8_t k_PointerDesktop = 0x08;
constexpr std::uint8_t k_PointerIdle = 0x10;
} // namespace Bits

class Client {
public:
  using Bucket = Coach::Bucket;

  struct Stroke {
    std::uint8_t person = 0;
    std::uint16_t id = 0;
    std::uint8_t widthClass = 0;
    std::vector<std::vector<WirePoint>> runs; // points of a run are joined, runs are not
    std::uint64_t points = 0;
    bool live = false;
    std::uint64_t endedMs = 0;
    bool mine = false;
  };

  struct Ping {
    std::uint8_t person = 0;
    WirePoint at;
    std::uint64_t atMs = 0;
  };

  struct RemotePointer {
    std::uint8_t person = 0;
    std::uint8_t flags = 0; // bit 0 visible, 2 outside the video, 3 host desktop pointer, 4 idle
    std::uint16_t seq = 0;
    WirePoint at;
    std::uint64_t seenMs = 0;
    std::uint64_t hiddenMs = 0;
    std::uint64_t movedMs = 0;
    std::uint64_t idleMs = 0;
  };

  // Points one stroke holds at most, sent or relayed.
  static constexpr std::uint64_t k_MaxStrokePoints = 1024;
  // Pings held at most; the oldest go first.
  static constexpr std::size_t k_MaxPings = 64;

  static Client* instance();
  Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void start(bool enabled, Sender sender, std::uint64_t nowMs);
  void stop();
  bool enabled() const;
  void setUiScale(double scale);
  void setReducedMotion(bool reduced);

  // Applies the tool as far as the rights allow; gives the tool in force.
  Tool setTool(Tool tool, std::uint64_t nowMs);
  Tool tool() const;
  // Mouse input over the video belongs to the overlay, not the host.
  bool ownsMouse() const;
  void setRelativeCapture(bool on);

  // Window points, the video rectangle, the stream's video size, the host time of the frame on
  // screen and the client clock; true when the event is the overlay's.
  bool mouseMove(double x, double y, const RectF& video, int videoW, int videoH,
                 std::uint64_t frameUs, std::uint64_t nowMs);
  bool mouseDown(double x, double y, const RectF& video, int videoW, int videoH,
                 std::uint64_t frameUs, std::uint64_t nowMs);
  bool mouseUp(double x, double y, const RectF& video, int videoW, int videoH,
               std::uint64_t frameUs, std::uint64_t nowMs);
  void mouseLeave(std::uint64_t nowMs);

  void clearMine(std::uint64_t nowMs);
  // False when refused here.
  bool requestDraw(std::uint64_t nowMs);
  void tick(std::uint64_t nowMs);
  // When tick has work next; 0 for none.
  std::uint64_t nextTickMs(std::uint64_t nowMs) const;

  void receiveRoster(const TF_COACH_ROSTER& roster, std::uint64_t nowMs);
  void receivePointers(const TF_COACH_POINTERS& pointers, std::uint64_t nowMs);
  void receiveInk(const TF_COACH_INK_RELAY& ink, std::uint64_t nowMs);
  void receiveClear(const TF_COACH_CLEAR& clear, std::uint64_t nowMs);

  Scene scene(const RectF& video, int videoW, int videoH, double pixelRatio, std::uint64_t nowMs);
  Status status() const;
  // Bumped whenever status() may have changed.
  std::uint32_t generation() const { return m_Generation.load(); }

  // A redraw is already queued (the view's).
  std::atomic<bool> updateQueued{false};

private:
  using Sends = std::vector<std::function<void()>>;

  void resetLocked();
  static void runSends(Sends& sends);
  void bumpLocked();

  const Person* personLocked(std::uint8_t id) const;
  std::uint8_t myRightsLocked() const;
  bool canPointLocked() const;
  bool canDrawLocked() const;
  Tool allowedLocked(Tool tool) const;
  bool ownsMouseLocked() const;
  std::uint8_t modeFlagsLocked() const;

  void sendModeLocked(std::uint64_t nowMs, Sends& sends);
  void sendPointerLocked(bool visible, std::uint64_t nowMs, Sends& sends);
  void hidePointerLocked(Sends& sends);
  void movePointerLocked(WirePoint at, std::uint64_t frameUs, std::uint64_t nowMs, Sends& sends);
  Stroke* localStrokeLocked();
  void addStrokeLocked(Stroke stroke);
  void flushInkLocked(std::uint64_t nowMs, bool final, Sends& sends);
  void endStrokeLocked(std::uint64_t nowMs, Sends& sends);
  void applyToolLocked(Tool requested, std::uint64_t nowMs, Sends& sends);
  void clearMineLocked(std::uint64_t nowMs, Sends& sends);
  bool requestDrawLocked(std::uint64_t nowMs, Sends& sends);
  void addPingLocked(Ping ping);

  void applyRosterLocked(const TF_COACH_ROSTER& roster, std::uint64_t nowMs, Sends& sends);
  void expireLocked(std::uint64_t nowMs);
  bool marksModeLocked(std::uint64_t nowMs) const;
  double nameAlphaLocked(const RemotePointer& pointer, std::uint64_t nowMs) const;

  mutable std::mutex m_Mutex;
  bool m_Enabled = false;
  Sender m_Sender;

  // The host's latest roster while the client is not started yet.
  std::optional<TF_COACH_ROSTER> m_EarlyRoster;
  bool m_RosterSeen = false;
  std::uint8_t m_SessionFlags = 0;
  std::uint8_t m_MyId = 0;
  std::uint16_t m_HoldTenths = 40;
  std::vector<Person> m_People;

  std::vector<RemotePointer> m_Pointers;
  std::vector<Stroke> m_Strokes;
  std::vector<Ping> m_Pings;

  Tool m_Tool = Tool::Off;
  bool m_RelativeCapture = false;
  bool m_ModePending = false;
  std::uint8_t m_SentMode = 255;

  std::uint16_t m_PointerSeq = 0;
  bool m_PointerShown = false;
  bool m_PointerPending = false;
  WirePoint m_PointerAt;
  std::uint64_t m_PointerFrameUs = 0;
  std::uint64_t m_PointerSentMs = 0;

  bool m_ButtonDown = false;
  std::uint16_t m_StrokeId = 0;
  bool m_StrokeActive = false;
  std::vector<WirePoint> m_PendingPoints;
  WirePoint m_LastSentPoint;
  bool m_HasLastSent = false;
  std::uint64_t m_SentCount = 0;
  bool m_StrokeEnded = false;
  bool m_InkPending = false;
  std::uint64_t m_StrokeFrameUs = 0;
  std::uint64_t m_LastFlushMs = 0;
  int m_VideoW = 0;
  int m_VideoH = 0;

  bool m_DrawAsked = false;
  std::uint64_t m_LastAskMs = 0;
  bool m_AskedOnce = false;

  double m_UiScale = 1.0;
  bool m_ReducedMotion = false;

  Bucket m_InkBucket;
  Bucket m_PingBucket;
  Bucket m_ClearBucket;
  Bucket m_ModeBucket;

  std::atomic<std::uint32_t> m_Generation{0};
};

} // namespace Coach

#pragma once
// The view of coach marks and the tools bar over the stream window. Redraws happen on the
// stream's event loop: other threads ask for one with `requestUpdate`, which posts the loop's
// user event 107 once until the redraw ran.

#include "coachclient.h"

#include <cstdint>
#include <functional>

struct SDL_Window;
namespace Overlay {
class OverlayManager;
}

class CoachView {
public:
  // The SDL user event code of a redraw request.
  static constexpr int k_UpdateEventCode = 107;

  CoachView(SDL_Window* window, int streamWidth, int streamHeight, Overlay::OverlayManager* overlays);
  ~CoachView();
  CoachView(const CoachView&) = delete;
  CoachView& operator=(const CoachView&) = delete;

  // Safe from any thread; requests before the redraw count once.
  static void requestUpdate();
  // The stream's thread: applies what was posted to the bar and redraws.
  void update();

  // The local-clock capture time in microseconds of the latest decoded frame (0 unknown).
  static void noteDecodedFrame(std::uint64_t captureUs);
  // The host-clock time in microseconds of the frame on screen: its capture time plus the
  // clock offset; 0 while either is unknown.
  static std::uint64_t shownFrameHostUs();

  // The one listener of coach status changes.
  static void setStatusListener(std::function<void(const Coach::Status&)> listener);
  // The one listener of the tools bar's state: whether the bar and the keys sheet are open,
  // called from `update` when either changed.
  static void setToolsListener(std::function<void(bool open, bool keys)> listener);

private:
  [[maybe_unused]] SDL_Window* m_Window;
  [[maybe_unused]] int m_StreamWidth;
  [[maybe_unused]] int m_StreamHeight;
  [[maybe_unused]] Overlay::OverlayManager* m_Overlays;
  // Arms the one-shot timer that brings the next redraw at dueMs (0: none needed).
  void scheduleRedraw(std::uint64_t dueMs, std::uint64_t nowMs);

  // The coach status generation last reported to the listener; -1 reports the first one.
  std::int64_t m_StatusGeneration = -1;
  // The tools state last reported: bit 0 the bar open, bit 1 the keys sheet shown.
  int m_ToolsState = 0;
  // The armed redraw timer (0 none) and when it fires.
  int m_TimerId = 0;
  std::uint64_t m_TimerDueMs = 0;
};

#pragma once
// The view of coach marks and the tools bar over the stream window. Redraws happen on the
// stream's event loop: other threads ask for one with `requestUpdate`, which posts the loop's
// user event 107 once until the redraw ran. Each redraw merges the marks' scene with the bar's
// layout and paints it with the native layer when the window has one, else with the software
// rasteriser into the renderer's coach overlay.

#include "coachclient.h"
#include "coachraster.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
typedef struct _TTF_Font TTF_Font;
class CoachSurface;
namespace Overlay {
class OverlayManager;
}

class CoachView {
public:
  // The SDL user event code of a redraw request.
  static constexpr int k_UpdateEventCode = 107;

  // Reads the coach font; overlays may be null (nothing is shown then).
  CoachView(SDL_Window* window, int streamWidth, int streamHeight, Overlay::OverlayManager* overlays);
  ~CoachView();
  CoachView(const CoachView&) = delete;
  CoachView& operator=(const CoachView&) = delete;

  // Safe from any thread; requests before the redraw count once.
  static void requestUpdate();
  // The redraw timer's callback: a request that does not repeat.
  static std::uint32_t timerCallback(std::uint32_t interval, void* param);
  // The stream's thread: one redraw.
  void update();

  // The local-clock capture time in microseconds of the latest decoded frame (0 unknown).
  static void noteDecodedFrame(std::uint64_t captureUs);
  // The host-clock time in microseconds of the frame on screen: its capture time plus the
  // clock offset; 0 while either is unknown.
  static std::uint64_t shownFrameHostUs();
  // The host-clock time now: the local clock plus the clock offset; 0 while it is unknown.
  static std::uint64_t hostNowUs();

  // The one listener of coach status changes.
  static void setStatusListener(std::function<void(const Coach::Status&)> listener);
  // The one listener of the tools bar's state: whether the bar and the keys sheet are open,
  // called from `update` when either changed.
  static void setToolsListener(std::function<void(bool open, bool keys)> listener);

  // The stream's rectangle in the window, in points, fitted with its aspect kept and centred.
  Coach::RectF videoRegion() const;
  // Keeps, replaces or arms the one-shot redraw timer for dueMs (0: no redraw needed).
  void schedule(std::uint64_t dueMs, std::uint64_t nowMs);
  // When the armed timer is due; 0 while none is armed.
  std::uint64_t timerDueMs() const { return m_TimerId != 0 ? m_TimerDueMs : 0; }

  // The fallback's font for a text at a pixel size (symbol texts take the symbol slot; sizes
  // below 6.5 open at 6); null without one.
  TTF_Font* fontFor(const std::string& text, double sizePx, bool bold);
  // The text's coverage in that font; empty without a font.
  CoachRaster::TextMask renderText(const std::string& text, double sizePx, bool bold);
  double measureText(const std::string& text, double size, bool bold, bool mono, double scale) const;

  // Chooses the painter for the window's state, once and again after a change between
  // exclusive full screen and the other states.
  void ensureSurface();
  // Paints into the coach overlay; an empty scene takes the overlay down once.
  void showFallback(const Coach::Scene& scene, double pixelRatio, double uiScale);
  bool fallbackShown() const { return m_FallbackShown; }

private:
  SDL_Window* m_Window;
  int m_StreamWidth;
  int m_StreamHeight;
  Overlay::OverlayManager* m_Overlays;
  std::unique_ptr<CoachSurface> m_LayerSurface;
  bool m_SurfaceChecked = false;
  bool m_ExclusiveFullScreen = false;
  bool m_FallbackShown = false;
  CoachRaster::Image m_Image;
  // Regular, bold and symbol faces.
  std::vector<unsigned char> m_FontData[3];
  std::map<int, TTF_Font*> m_Fonts;
  bool m_TtfStarted = false;
  bool m_PrefersLight = true;

  // The coach status generation last reported to the listener; -1 reports the first one.
  std::int64_t m_StatusGeneration = -1;
  // The tools state last reported: bit 0 the bar open, bit 1 the keys sheet shown.
  int m_ToolsState = 0;
  // The armed redraw timer (0 none) and when it fires.
  int m_TimerId = 0;
  std::uint64_t m_TimerDueMs = 0;
};

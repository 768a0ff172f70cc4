// The mouse half of the input handler: relative and absolute motion, buttons and wheel, the
// pointer's confinement to the picture, the hand-off to the tool bar and the coach marks, and
// the local display of the host's cursor.

#include "streaming/input/input.h"

#include "coachclient.h"
#include "coachview.h"
#include "cursorclient.h"
#include "streaming/session.h"

#include <protocol/qb_protocol.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

bool isTouchMouse(Uint32 which)
{
  return which == SDL_TOUCH_MOUSEID;
}

Coach::RectF regionOf(const SDL_Rect& region)
{
  return Coach::RectF{static_cast<double>(region.x), static_cast<double>(region.y), static_cast<double>(region.w),
                       static_cast<double>(region.h)};
}

// The surface functions of a newer SDL underneath a compatibility library: they give the
// cursor a second image for high-density displays.
struct Sdl3Surfaces {
  using CreateSurfaceFrom = void* (*)(int, int, Uint32, void*, int);
  using AddSurfaceAlternateImage = bool (*)(void*, void*);
  using CreateColorCursor = SDL_Cursor* (*)(void*, int, int);
  using DestroySurface = void (*)(void*);
  CreateSurfaceFrom createSurfaceFrom = nullptr;
  AddSurfaceAlternateImage addSurfaceAlternateImage = nullptr;
  CreateColorCursor createColorCursor = nullptr;
  DestroySurface destroySurface = nullptr;
  bool available = false;
};

int findSdl3Library(struct dl_phdr_info* info, size_t, void* data)
{
  const char* name = info->dlpi_name;
  if (name == nullptr || (std::strstr(name, "libSDL3") == nullptr && std::strstr(name, "SDL3.framework") == nullptr)) {
    return 0;
  }
  void* handle = dlopen(name, RTLD_NOLOAD | RTLD_LAZY);
  if (handle == nullptr) {
    return 0;
  }
  *static_cast<void**>(data) = handle;
  return 1;
}

const Sdl3Surfaces& sdl3Surfaces()
{
  static Sdl3Surfaces surfaces;
  static std::once_flag once;
  std::call_once(once, [] {
    if (SDL_GetHint("SDL3_VERSION") == nullptr) {
      return;
    }
    void* handle = nullptr;
    dl_iterate_phdr(findSdl3Library, &handle);
    if (handle == nullptr) {
      return;
    }
    surfaces.createSurfaceFrom = reinterpret_cast<Sdl3Surfaces::CreateSurfaceFrom>(dlsym(handle, "SDL_CreateSurfaceFrom"));
    surfaces.addSurfaceAlternateImage =
        reinterpret_cast<Sdl3Surfaces::AddSurfaceAlternateImage>(dlsym(handle, "SDL_AddSurfaceAlternateImage"));
    surfaces.createColorCursor = reinterpret_cast<Sdl3Surfaces::CreateColorCursor>(dlsym(handle, "SDL_CreateColorCursor"));
    surfaces.destroySurface = reinterpret_cast<Sdl3Surfaces::DestroySurface>(dlsym(handle, "SDL_DestroySurface"));
    surfaces.available = surfaces.createSurfaceFrom != nullptr && surfaces.addSurfaceAlternateImage != nullptr &&
                         surfaces.createColorCursor != nullptr && surfaces.destroySurface != nullptr;
  });
  return surfaces;
}

// RGBA bytes to the byte order of SDL's ARGB8888 on this machine: first and third swapped.
std::vector<uint8_t> toArgb(const std::vector<uint8_t>& rgba)
{
  std::vector<uint8_t> out(rgba);
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    std::swap(out[i], out[i + 2]);
  }
  return out;
}

constexpr Uint32 k_ButtonMasks[] = {SDL_BUTTON_LMASK, SDL_BUTTON_MMASK, SDL_BUTTON_RMASK, SDL_BUTTON_X1MASK,
                                    SDL_BUTTON_X2MASK};
constexpr int k_Buttons[] = {BUTTON_LEFT, BUTTON_MIDDLE, BUTTON_RIGHT, BUTTON_X1, BUTTON_X2};

} // namespace

void SdlInputHandler::handleMouseMotionEvent(SDL_MouseMotionEvent* event)
{
  Tools::Bar& bar = Tools::Bar::instance();
  const bool touchMouse = isTouchMouse(event->which);
  if (!touchMouse && handleToolsMouseMotion(event->x, event->y)) {
    if (bar.takesInput() || Coach::Client::instance()->ownsMouse() || !isCaptureActive()) {
      return;
    }
  }
  if (!bar.mouseKeysMine.load()) {
    return;
  }
  if (!touchMouse && handleCoachMouseMotion(event)) {
    return;
  }
  if (!isCaptureActive() || touchMouse) {
    return;
  }

  // Everything already queued goes out as one packet.
  int x = event->x;
  int y = event->y;
  int dx = event->xrel;
  int dy = event->yrel;
  SDL_Event next;
  while (SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) == 1) {
    if (isTouchMouse(next.motion.which)) {
      continue;
    }
    x = next.motion.x;
    y = next.motion.y;
    dx += next.motion.xrel;
    dy += next.motion.yrel;
  }

  if (!m_AbsoluteMouseMode) {
    QbSendMouseMoveEvent(static_cast<short>(dx), static_cast<short>(dy));
    return;
  }

  const SDL_Rect region = videoRegion();
  const bool inside = x >= region.x && x <= region.x + region.w && y >= region.y && y <= region.y + region.h;
  const int videoX = std::clamp(x - region.x, 0, std::max(region.w, 0));
  const int videoY = std::clamp(y - region.y, 0, std::max(region.h, 0));
  const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);

  if (buttons == 0 && m_DraggingOutside) {
    if (m_ManualMouseCapture) {
      SDL_CaptureMouse(SDL_FALSE);
    }
    m_DraggingOutside = false;
  }

  CursorClient::Client* cursor = CursorClient::Client::instance();
  if (inside || m_PointerOverVideo || m_DraggingOutside) {
    QbSendMousePositionEvent(static_cast<short>(videoX), static_cast<short>(videoY), static_cast<short>(region.w),
                             static_cast<short>(region.h));
    if (inside && region.w >= 1 && region.h >= 1) {
      cursor->pointer(static_cast<float>(static_cast<double>(videoX) / region.w),
                      static_cast<float>(static_cast<double>(videoY) / region.h), QbGetMillis());
    } else {
      cursor->leave();
    }
  } else {
    cursor->leave();
  }

  if (inside != m_PointerOverVideo) {
    applyCursorOverVideo(inside);
    if (!inside && buttons != 0) {
      m_DraggingOutside = true;
    }
  }
  m_PointerOverVideo = inside;
}

void SdlInputHandler::handleMouseButtonEvent(SDL_MouseButtonEvent* event)
{
  if (isTouchMouse(event->which)) {
    return;
  }
  if (handleToolsMouseButton(event) || handleCoachMouseButton(event)) {
    return;
  }
  if (!Tools::Bar::instance().mouseKeysMine.load()) {
    return;
  }

  if (!isCaptureActive()) {
    // The click that brings the mouse back to the stream is not sent.
    if (event->button == SDL_BUTTON_LEFT && event->state == SDL_RELEASED && isMouseInVideoRegion(event->x, event->y)) {
      setCaptureActive(true);
    }
    return;
  }

  const bool press = event->state == SDL_PRESSED;
  if (m_AbsoluteMouseMode && press && !isMouseInVideoRegion(event->x, event->y)) {
    return;
  }
  int button = event->button;
  if (button < SDL_BUTTON_LEFT || button > SDL_BUTTON_X2) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unhandled button event: %d", button);
    return;
  }
  if (m_SwapMouseButtons) {
    if (button == SDL_BUTTON_LEFT) {
      button = BUTTON_RIGHT;
    } else if (button == SDL_BUTTON_RIGHT) {
      button = BUTTON_LEFT;
    }
  }
  QbSendMouseButtonEvent(press ? BUTTON_ACTION_PRESS : BUTTON_ACTION_RELEASE, button);
}

void SdlInputHandler::handleMouseWheelEvent(SDL_MouseWheelEvent* event)
{
  Tools::Bar& bar = Tools::Bar::instance();
  if (Coach::Client::instance()->ownsMouse() || !bar.mouseKeysMine.load()) {
    return;
  }
  if (bar.running && !SDL_GetRelativeMouseMode()) {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    if (bar.takesInput() || bar.pointerMove(x, y, QbGetMillis())) {
      return;
    }
  }
  if (!isCaptureActive() || isTouchMouse(event->which)) {
    return;
  }
  if (m_AbsoluteMouseMode) {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    if (!isMouseInVideoRegion(x, y)) {
      return;
    }
  }

  const float sign = m_ReverseScrollDirection ? -1.0f : 1.0f;
  if (event->preciseY != 0.0f) {
    const float amount = std::clamp(event->preciseY * sign, -1.0f, 1.0f);
    QbSendHighResScrollEvent(static_cast<short>(amount * 120));
  }
  if (event->preciseX != 0.0f) {
    const float amount = std::clamp(event->preciseX * sign, -1.0f, 1.0f);
    QbSendHighResHScrollEvent(static_cast<short>(amount * 120));
  }
}

void SdlInputHandler::notifyMouseLeave()
{
  const uint64_t now = QbGetMillis();
  Coach::Client::instance()->mouseLeave(now);
  Tools::Bar::instance().pointerLeave(now);
  CoachView::requestUpdate();

  // A drag that leaves the window keeps reporting motion.
  if (m_ManualMouseCapture && m_AbsoluteMouseMode && isCaptureActive()) {
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    if ((buttons & (SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK | SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK)) != 0) {
      SDL_CaptureMouse(SDL_TRUE);
    }
  }
}

void SdlInputHandler::updatePointerRegionLock()
{
  if (SDL_GetRelativeMouseMode() || m_Window == nullptr) {
    return;
  }
  if (!m_PointerRegionLockChosen) {
    const Uint32 flags = SDL_GetWindowFlags(m_Window);
    if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) {
      // Confining to one of several displays would keep the pointer from the others.
      m_PointerRegionLock = SDL_GetNumVideoDisplays() == 1;
    } else {
      m_PointerRegionLock = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    }
  }
  if (isCaptureActive() && m_PointerRegionLock) {
    const SDL_Rect region = videoRegion();
    SDL_SetWindowMouseRect(m_Window, &region);
  } else {
    SDL_SetWindowMouseRect(m_Window, nullptr);
  }
}

bool SdlInputHandler::handleToolsMouseButton(SDL_MouseButtonEvent* event)
{
  Tools::Bar& bar = Tools::Bar::instance();
  if (!bar.running || SDL_GetRelativeMouseMode()) {
    return false;
  }
  const uint64_t pressed = eventMillis(event->timestamp);
  if (event->button != SDL_BUTTON_LEFT) {
    return bar.takesInput() || bar.pointerMove(event->x, event->y, pressed);
  }
  if (event->state == SDL_PRESSED) {
    if (!bar.pointerDown(event->x, event->y, pressed)) {
      return false;
    }
    m_ToolsPointerDown = true;
  } else {
    if (!m_ToolsPointerDown) {
      return false;
    }
    m_ToolsPointerDown = false;
    bar.pointerUp(event->x, event->y, pressed);
  }
  Coach::Client::instance()->mouseLeave(QbGetMillis());
  CoachView::requestUpdate();
  return true;
}

bool SdlInputHandler::handleToolsMouseMotion(int x, int y)
{
  Tools::Bar& bar = Tools::Bar::instance();
  if (!bar.running || SDL_GetRelativeMouseMode()) {
    return false;
  }
  const uint64_t now = QbGetMillis();
  const bool over = bar.pointerMove(x, y, now);
  if (bar.takeDirty()) {
    CoachView::requestUpdate();
  }
  if (over && !m_ToolsPointerDown) {
    Coach::Client::instance()->mouseLeave(now);
    return true;
  }
  return over || m_ToolsPointerDown;
}

bool SdlInputHandler::handleCoachMouseButton(SDL_MouseButtonEvent* event)
{
  Coach::Client* coach = Coach::Client::instance();
  const bool owns = coach->ownsMouse();
  if (event->button != SDL_BUTTON_LEFT) {
    return owns;
  }
  const Coach::RectF region = regionOf(videoRegion());
  const uint64_t frame = CoachView::shownFrameHostUs();
  const bool taken = event->state == SDL_PRESSED
                         ? coach->mouseDown(event->x, event->y, region, m_StreamWidth, m_StreamHeight, frame, QbGetMillis())
                         : coach->mouseUp(event->x, event->y, region, m_StreamWidth, m_StreamHeight, frame, QbGetMillis());
  CoachView::requestUpdate();
  return taken || owns;
}

bool SdlInputHandler::handleCoachMouseMotion(SDL_MouseMotionEvent* event)
{
  Coach::Client* coach = Coach::Client::instance();
  if (!coach->ownsMouse()) {
    return false;
  }
  int x = event->x;
  int y = event->y;
  SDL_Event next;
  while (SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) == 1) {
    if (!isTouchMouse(next.motion.which)) {
      x = next.motion.x;
      y = next.motion.y;
    }
  }
  coach->mouseMove(x, y, regionOf(videoRegion()), m_StreamWidth, m_StreamHeight, CoachView::shownFrameHostUs(),
                   QbGetMillis());
  CoachView::requestUpdate();
  return true;
}

void SdlInputHandler::syncCoachMouse()
{
  Coach::Client* coach = Coach::Client::instance();
  const bool owns = coach->ownsMouse();
  const int tool = static_cast<int>(coach->tool());
  if (owns == m_CoachOwnedMouse && tool == m_CoachTool) {
    return;
  }
  // Buttons held at the host when the coach takes the mouse would stay down there.
  if (owns && !m_CoachOwnedMouse && isCaptureActive()) {
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    for (size_t i = 0; i < std::size(k_Buttons); i++) {
      if ((buttons & k_ButtonMasks[i]) != 0) {
        QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, k_Buttons[i]);
      }
    }
  }
  m_CoachOwnedMouse = owns;
  m_CoachTool = tool;
  syncHostCursorMode();
  updateHostCursor(false);
}

void SdlInputHandler::syncHostCursorMode()
{
  const bool capture = isCaptureActive();
  Coach::Client::instance()->setRelativeCapture(capture && !m_AbsoluteMouseMode);
  CursorClient::Client::instance()->setClientDraws(m_AbsoluteMouseMode && capture &&
                                                   !Coach::Client::instance()->ownsMouse());
}

void SdlInputHandler::requestHostCursorUpdate(bool force)
{
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  event.user.code = Session::kHostCursor;
  event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(force ? 1 : 0));
  SDL_PushEvent(&event);
}

Uint32 SdlInputHandler::hostCursorTimerCallback()
{
  requestHostCursorUpdate(true);
  return 0;
}

void SdlInputHandler::updateHostCursor(bool force)
{
  CursorClient::Client* cursor = CursorClient::Client::instance();
  cursor->updatePending.store(false);
  if (force) {
    // Its timer has fired (or a forced update makes it moot); a new one may start below.
    m_Timers.cancel(InputTimers::HostCursor);
  }
  if (m_Window == nullptr) {
    return;
  }
  if (Coach::Client::instance()->ownsMouse()) {
    applyCursorOverVideo(true);
    return;
  }
  if (m_CrosshairCursor != nullptr && SDL_GetCursor() == m_CrosshairCursor) {
    SDL_SetCursor(SDL_GetDefaultCursor());
  }

  if (m_AbsoluteMouseMode && isCaptureActive()) {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    if (SDL_GetMouseFocus() != m_Window) {
      applyCursorOverVideo(false);
      return;
    }
    const bool inside = isMouseInVideoRegion(x, y);
    applyCursorOverVideo(inside);
    if (!inside || (SDL_GetWindowFlags(m_Window) & SDL_WINDOW_INPUT_FOCUS) == 0) {
      return;
    }
    uint32_t rtt = 0;
    uint32_t variance = 0;
    if (!QbGetEstimatedRttInfo(&rtt, &variance)) {
      rtt = 0;
    }
    const SDL_Rect region = videoRegion();
    const uint64_t now = QbGetMillis();
    const CursorClient::Warp warp = cursor->warp(now, rtt, m_StreamWidth, m_StreamHeight, region.w, region.h);
    if (warp.kind == CursorClient::Warp::k_Now) {
      SDL_WarpMouseInWindow(m_Window, region.x + static_cast<int>(std::lround(static_cast<double>(warp.x) * region.w)),
                            region.y + static_cast<int>(std::lround(static_cast<double>(warp.y) * region.h)));
    } else if (warp.kind == CursorClient::Warp::k_Later && !m_Timers.running(InputTimers::HostCursor)) {
      const uint64_t delay = warp.retryMs > now ? warp.retryMs - now : 1;
      m_Timers.start(InputTimers::HostCursor, static_cast<Uint32>(std::max<uint64_t>(delay, 1)),
                     [this] { return hostCursorTimerCallback(); });
    }
    return;
  }

  if (m_HostCursorApplied) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    m_HostCursorApplied = false;
  }
  if (!isCaptureActive()) {
    SDL_ShowCursor(SDL_ENABLE);
  }
}

void SdlInputHandler::applyCursorOverVideo(bool show)
{
  if (Coach::Client::instance()->ownsMouse()) {
    SDL_Cursor* wanted = SDL_GetDefaultCursor();
    if (Coach::Client::instance()->tool() == Coach::Tool::Draw) {
      if (m_CrosshairCursor == nullptr) {
        m_CrosshairCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
      }
      if (m_CrosshairCursor != nullptr) {
        wanted = m_CrosshairCursor;
      }
    }
    SDL_SetCursor(wanted);
    m_HostCursorApplied = false;
    SDL_ShowCursor(SDL_ENABLE);
    return;
  }
  if (m_CrosshairCursor != nullptr && SDL_GetCursor() == m_CrosshairCursor) {
    SDL_SetCursor(SDL_GetDefaultCursor());
  }

  const CursorClient::Presentation presentation = CursorClient::Client::instance()->presentation();
  if (show && presentation.hasImage && m_Window != nullptr && m_StreamWidth > 0) {
    const SDL_Rect region = videoRegion();
    const double videoScale = static_cast<double>(region.w) / m_StreamWidth;
    const CursorClient::ScaledShape base = CursorClient::scaledShape(*presentation.image, presentation.scale, videoScale, 1.0);
    int pointsWidth = 0;
    int pointsHeight = 0;
    int pixelsWidth = 0;
    int pixelsHeight = 0;
    SDL_GetWindowSize(m_Window, &pointsWidth, &pointsHeight);
    SDL_GetWindowSizeInPixels(m_Window, &pixelsWidth, &pixelsHeight);
    const double pixelRatio =
        (pointsWidth < 1 || pixelsWidth < 1) ? 1.0 : static_cast<double>(pixelsWidth) / pointsWidth;
    const CursorClient::ScaledShape dense =
        pixelRatio > 1.0 ? CursorClient::scaledShape(*presentation.image, presentation.scale, videoScale, pixelRatio)
                         : base;

    bool haveCursor = m_HostCursor != nullptr;
    if (m_HostCursor == nullptr || m_HostCursorShapeId != presentation.image->id || m_HostCursorWidth != base.width ||
        m_HostCursorHeight != base.height || m_HostCursorHiDpiWidth != dense.width) {
      std::vector<uint8_t> basePixels = toArgb(base.rgba);
      std::vector<uint8_t> densePixels = toArgb(dense.rgba);
      SDL_Cursor* made = nullptr;
      const Sdl3Surfaces& sdl3 = sdl3Surfaces();
      if (sdl3.available) {
        void* surface = sdl3.createSurfaceFrom(base.width, base.height, SDL_PIXELFORMAT_ARGB8888, basePixels.data(),
                                               base.width * 4);
        if (surface != nullptr) {
          if (dense.width != base.width) {
            void* alternate = sdl3.createSurfaceFrom(dense.width, dense.height, SDL_PIXELFORMAT_ARGB8888,
                                                     densePixels.data(), dense.width * 4);
            if (alternate != nullptr) {
              sdl3.addSurfaceAlternateImage(surface, alternate);
              sdl3.destroySurface(alternate);
            }
          }
          made = sdl3.createColorCursor(surface, base.hotX, base.hotY);
          sdl3.destroySurface(surface);
        }
      } else {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(basePixels.data(), base.width, base.height, 32,
                                                                  base.width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (surface != nullptr) {
          made = SDL_CreateColorCursor(surface, base.hotX, base.hotY);
          SDL_FreeSurface(surface);
        }
      }
      if (made != nullptr) {
        if (m_HostCursorApplied) {
          SDL_SetCursor(made);
        }
        if (m_HostCursor != nullptr) {
          SDL_FreeCursor(m_HostCursor);
        }
        m_HostCursor = made;
        m_HostCursorShapeId = presentation.image->id;
        m_HostCursorWidth = base.width;
        m_HostCursorHeight = base.height;
        m_HostCursorHiDpiWidth = dense.width;
        haveCursor = true;
      } else {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Host cursor %dx%d could not be created: %s", base.width, base.height,
                    SDL_GetError());
      }
    }
    if (haveCursor) {
      if (!m_HostCursorApplied) {
        SDL_SetCursor(m_HostCursor);
        m_HostCursorApplied = true;
      }
      SDL_ShowCursor(SDL_ENABLE);
      return;
    }
  }

  if (m_HostCursorApplied) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    m_HostCursorApplied = false;
  }
  SDL_ShowCursor(show ? m_MouseCursorCapturedVisibilityState : SDL_ENABLE);
}

// The session's life on the main thread: the stream window, the SDL event loop with its
// decoder re-creation and flush barrier, and the teardown that queues the clean-up task.

#include "streaming/session.h"

#include "coachview.h"
#include "displayloss.h"
#include "mainqueue.h"
#include "nvcomputer.h"
#include "richpresencemanager.h"
#include "streaming/input/input.h"
#include "streaming/video/decoder.h"
#include "streamingpreferences.h"
#include "streamutils.h"
#include "toolsbar.h"
#include "wmutils.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>

#include <cmath>
#include <cstring>

namespace {

bool isEglfs()
{
  return QGuiApplication::platformName() == QLatin1String("eglfs");
}

// The events on which the rich-presence library gets a turn besides the loop's idle wake-ups.
bool pumpsPresence(Uint32 type)
{
  switch (type) {
  case SDL_WINDOWEVENT:
  case SDL_KEYDOWN:
  case SDL_KEYUP:
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
  case SDL_CONTROLLERBUTTONDOWN:
  case SDL_CONTROLLERBUTTONUP:
    return true;
  default:
    return false;
  }
}

} // namespace

void Session::exec()
{
  if (!m_Connected) {
    delete m_InputHandler;
    m_InputHandler = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    queueCleanup();
    return;
  }

  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QCoreApplication::sendPostedEvents();

  int x, y, width, height;
  getWindowDimensions(x, y, width, height);

  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!m_FullScreen && m_QtWindow != nullptr) {
    if (m_QtWindow->windowState() & Qt::WindowMaximized) {
      flags |= SDL_WINDOW_MAXIMIZED;
    }
    if (m_QtWindow->windowState() & Qt::WindowMinimized) {
      flags |= SDL_WINDOW_MINIMIZED;
    }
  }

  const QByteArray title = (m_Computer->name + QStringLiteral(" — Kestrove")).toUtf8();
  m_Window = SDL_CreateWindow(title.constData(), x, y, width, height, flags | StreamUtils::getPlatformWindowFlags());
  if (m_Window == nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateWindow() failed with platform flags: %s", SDL_GetError());
    m_Window = SDL_CreateWindow(title.constData(), x, y, width, height, flags);
    if (m_Window == nullptr) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateWindow() failed: %s", SDL_GetError());
      delete m_InputHandler;
      m_InputHandler = nullptr;
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      queueCleanup();
      return;
    }
  }

  DisplayLoss::watchWindow(m_Window);
  m_InputHandler->setWindow(m_Window);
  m_CoachView = new CoachView(m_Window, m_StreamConfig.width, m_StreamConfig.height, &m_OverlayManager);
  m_Audio.setVolume(s_Volume.load());
  startTools();
  CoachView::requestUpdate();

  updateOptimalWindowDisplayMode();
  if (m_FullScreen) {
    SDL_SetWindowFullscreen(m_Window, m_FullScreenMode);
  }

  m_CaptureOnEnter = false;
  m_CaptureOnDecoder = false;
  if (m_FullScreen || m_Preferences->absoluteMouseMode) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "wayland") == 0) {
      m_CaptureOnEnter = true;
    } else {
      m_CaptureOnDecoder = true;
    }
  }

  if (m_Preferences->keepAwake) {
    SDL_DisableScreenSaver();
  }
  if (isEglfs()) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
  }

  SDL_SetHint("SDL_TIMER_RESOLUTION", "1");
  m_DisplayIndex = SDL_GetWindowDisplayIndex(m_Window);
  m_EndedAbnormally = false;

  m_OverlayManager.setOverlayState(Overlay::OverlayStats, m_Preferences->showPerformanceOverlay);
  StreamUtils::enterAsyncLoggingMode();

  {
    // Lives exactly as long as the loop; its library events are delivered from here.
    RichPresenceManager presence(*m_Preferences, m_App.name);
    // The main queue is served while the loop waits, as SDL's wait runs the main run loop on a Mac.
    MainQueue::SdlEvents events;
    for (;;) {
      SDL_Event event;
      if (events.wait(&event, 1000) == 0) {
        presence.runCallbacks();
        continue;
      }
      if (pumpsPresence(event.type)) {
        presence.runCallbacks();
      }
      if (!handleEvent(event)) {
        break;
      }
    }
  }

  teardown();
}

bool Session::handleEvent(SDL_Event& event)
{
  switch (event.type) {
  case SDL_QUIT:
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Quit event received");
    return false;
  case SDL_DISPLAYEVENT:
    if (event.display.event == SDL_DISPLAYEVENT_CONNECTED || event.display.event == SDL_DISPLAYEVENT_DISCONNECTED) {
      m_InputHandler->updatePointerRegionLock();
    }
    break;
  case SDL_WINDOWEVENT:
    return handleWindowEvent(event.window);
  case SDL_RENDER_DEVICE_RESET:
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Recreating renderer by internal request: %d", event.type);
    return recreateDecoder();
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    m_InputHandler->handleKeyEvent(&event.key);
    break;
  case SDL_MOUSEMOTION:
    m_InputHandler->handleMouseMotionEvent(&event.motion);
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    m_InputHandler->handleMouseButtonEvent(&event.button);
    break;
  case SDL_MOUSEWHEEL:
    m_InputHandler->handleMouseWheelEvent(&event.wheel);
    break;
  case SDL_JOYDEVICEADDED:
    m_InputHandler->handleJoystickArrivalEvent(&event.jdevice);
    break;
  case SDL_JOYBATTERYUPDATED:
    m_InputHandler->handleJoystickBatteryEvent(&event.jbattery);
    break;
  case SDL_CONTROLLERAXISMOTION:
    m_InputHandler->handleControllerAxisEvent(&event.caxis);
    break;
  case SDL_CONTROLLERBUTTONDOWN:
  case SDL_CONTROLLERBUTTONUP:
    m_InputHandler->handleControllerButtonEvent(&event.cbutton);
    break;
  case SDL_CONTROLLERDEVICEADDED:
  case SDL_CONTROLLERDEVICEREMOVED:
    m_InputHandler->handleControllerDeviceEvent(&event.cdevice);
    break;
  case SDL_CONTROLLERTOUCHPADDOWN:
  case SDL_CONTROLLERTOUCHPADMOTION:
  case SDL_CONTROLLERTOUCHPADUP:
    m_InputHandler->handleControllerTouchpadEvent(&event.ctouchpad);
    break;
  case SDL_CONTROLLERSENSORUPDATE:
    m_InputHandler->handleControllerSensorEvent(&event.csensor);
    break;
  case SDL_FINGERDOWN:
  case SDL_FINGERUP:
  case SDL_FINGERMOTION:
    m_InputHandler->handleTouchFingerEvent(&event.tfinger);
    break;
  case SDL_USEREVENT: {
    const auto data1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.user.data1));
    const auto data2 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.user.data2));
    switch (event.user.code) {
    case kRenderFrame:
      if (m_Decoder != nullptr) {
        m_Decoder->renderFrameOnMainThread();
      }
      break;
    case kFlushBarrier:
      m_PendingFlushes--;
      break;
    case kRumble:
      m_InputHandler->rumble(data1, data2 >> 16, data2 & 0xFFFF);
      break;
    case kRumbleTriggers:
      m_InputHandler->rumbleTriggers(data1, data2 >> 16, data2 & 0xFFFF);
      break;
    case kMotionState:
      m_InputHandler->setMotionEventState(data1, (data2 >> 16) & 0xFF, data2 & 0xFFFF);
      break;
    case kControllerLed:
      m_InputHandler->setControllerLED(data1, (data2 >> 16) & 0xFF, (data2 >> 8) & 0xFF, data2 & 0xFF);
      break;
    case kAdaptiveTriggers:
      m_InputHandler->setAdaptiveTriggers(data1, static_cast<unsigned char*>(event.user.data2));
      break;
    case kHostCursor:
      m_InputHandler->updateHostCursor(data1 != 0);
      break;
    case kCoachUpdate:
      if (m_CoachView != nullptr) {
        m_CoachView->update();
      }
      m_InputHandler->syncCoachMouse();
      break;
    default:
      break;
    }
    break;
  }
  default:
    break;
  }
  return true;
}

bool Session::handleWindowEvent(const SDL_WindowEvent& event)
{
  // The renderer's own hidden windows live in the same SDL; only the stream window counts.
  if (m_Window != nullptr && event.windowID != SDL_GetWindowID(m_Window)) {
    return true;
  }
  switch (event.event) {
  case SDL_WINDOWEVENT_CLOSE:
    // SDL turns a close into a quit only for a process's last window, and the renderer's
    // hidden window is another one.
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Window close requested");
    return false;
  case SDL_WINDOWEVENT_SIZE_CHANGED:
    m_InputHandler->updateHostCursor(false);
    CoachView::requestUpdate();
    break;
  case SDL_WINDOWEVENT_SHOWN:
  case SDL_WINDOWEVENT_MOVED:
  case SDL_WINDOWEVENT_MINIMIZED:
  case SDL_WINDOWEVENT_RESTORED:
    CoachView::requestUpdate();
    break;
  case SDL_WINDOWEVENT_LEAVE:
    m_InputHandler->notifyMouseLeave();
    break;
  case SDL_WINDOWEVENT_FOCUS_GAINED:
    if (m_Preferences->muteOnFocusLoss) {
      m_Audio.setMuted(false);
    }
    m_InputHandler->notifyFocusGained();
    break;
  case SDL_WINDOWEVENT_FOCUS_LOST:
    if (m_Preferences->muteOnFocusLoss) {
      m_Audio.setMuted(true);
    }
    m_InputHandler->notifyFocusLost();
    break;
  default:
    break;
  }

  if (event.event == SDL_WINDOWEVENT_ENTER && m_CaptureOnEnter) {
    m_InputHandler->setCaptureActive(true);
    m_CaptureOnEnter = false;
  }

  const bool relevant = (event.event == SDL_WINDOWEVENT_SHOWN && m_Decoder == nullptr) ||
                        event.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                        event.event == SDL_WINDOWEVENT_DISPLAY_CHANGED;
  if (!relevant) {
    return true;
  }
  if (m_PendingFlushes > 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Dropping window event during flush: %d (%d %d)", event.event,
                event.data1, event.data2);
    return true;
  }

  bool recreate = true;
  if (m_Decoder != nullptr) {
    WINDOW_STATE_CHANGE_INFO notice{};
    notice.window = m_Window;
    if (event.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      notice.stateChangeFlags |= WINDOW_STATE_CHANGE_SIZE;
      notice.width = event.data1;
      notice.height = event.data2;
    }
    const int display = SDL_GetWindowDisplayIndex(m_Window);
    bool forceRecreate = false;
    if (display != m_DisplayIndex) {
      notice.stateChangeFlags |= WINDOW_STATE_CHANGE_DISPLAY;
      notice.displayIndex = display;
      SDL_DisplayMode oldMode;
      SDL_DisplayMode newMode;
      if (SDL_GetCurrentDisplayMode(m_DisplayIndex, &oldMode) != 0 ||
          SDL_GetCurrentDisplayMode(display, &newMode) != 0 || oldMode.refresh_rate != newMode.refresh_rate) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Forcing renderer recreation due to refresh rate change between displays");
        forceRecreate = true;
      }
    }
    if (!forceRecreate) {
      if (m_Decoder->notifyWindowChanged(&notice)) {
        if ((notice.stateChangeFlags & WINDOW_STATE_CHANGE_DISPLAY) != 0) {
          updateOptimalWindowDisplayMode();
          m_DisplayIndex = display;
        }
        recreate = false;
      }
    }
  }
  if (!recreate) {
    return true;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Recreating renderer for window event: %d (%d %d)", event.event,
              event.data1, event.data2);
  return recreateDecoder();
}

bool Session::recreateDecoder()
{
  SDL_LockMutex(m_DecoderLock);
  delete m_Decoder;
  m_Decoder = nullptr;

  SDL_PumpEvents();
  flushWindowEvents();

  const int display = SDL_GetWindowDisplayIndex(m_Window);
  if (display != m_DisplayIndex) {
    m_DisplayIndex = display;
    updateOptimalWindowDisplayMode();
  }

  SDL_PumpEvents();
  SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);

  bool vsync = m_Preferences->enableVsync;
  bool pacing = vsync && m_Preferences->framePacing;
  if (StreamUtils::getDisplayRefreshRate(m_Window) + 5 < m_StreamConfig.fps) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Disabling V-sync because refresh rate limit exceeded");
    vsync = false;
    pacing = false;
  }

  if (!chooseDecoder(m_Preferences->videoDecoderSelection, m_Preferences->rendererSelection, m_Window,
                     m_ActiveFormat, m_ActiveWidth, m_ActiveHeight, m_ActiveFrameRate, vsync, pacing, false,
                     m_Decoder)) {
    SDL_UnlockMutex(m_DecoderLock);
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to recreate decoder after reset");
    emit displayLaunchError(tr("Unable to initialize video decoder. Please check your streaming settings and try "
                               "again."));
    return false;
  }

  if (m_CaptureOnDecoder) {
    m_InputHandler->setCaptureActive(true);
  }
  m_CaptureOnDecoder = false;
  m_CaptureOnEnter = false;
  QbRequestIdrFrame();
  m_Decoder->setHdrMode(QbGetCurrentHostDisplayHdrMode());
  m_InputHandler->updatePointerRegionLock();
  SDL_UnlockMutex(m_DecoderLock);
  return true;
}

void Session::teardown()
{
  StreamUtils::exitAsyncLoggingMode();

  m_InputHandler->setCaptureActive(false);
  SDL_EnableScreenSaver();
  SDL_SetHint("SDL_TIMER_RESOLUTION", "0");
  if (isEglfs()) {
    QGuiApplication::restoreOverrideCursor();
  }
  m_InputHandler->raiseAllKeys();
  delete m_InputHandler;
  m_InputHandler = nullptr;

  Tools::Bar::instance().stop();
  delete m_CoachView;
  m_CoachView = nullptr;

  SDL_LockMutex(m_DecoderLock);
  delete m_Decoder;
  m_Decoder = nullptr;
  SDL_UnlockMutex(m_DecoderLock);

  // Feedback posted for this loop is never handled now; what it carries is freed here.
  discardPendingUserEvents();

  if (!m_FullScreen && m_QtWindow != nullptr) {
    if ((SDL_GetWindowFlags(m_Window) & SDL_WINDOW_MINIMIZED) != 0) {
      m_QtWindow->showMinimized();
    } else if (m_QtWindow->windowState() & Qt::WindowMinimized) {
      m_QtWindow->showNormal();
    }
  }

  SDL_DestroyWindow(m_Window);
  m_Window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  queueCleanup();
}

void Session::updateOptimalWindowDisplayMode()
{
  const int display = SDL_GetWindowDisplayIndex(m_Window);
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(display, &desktop) != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetDesktopDisplayMode() failed: %s", SDL_GetError());
    return;
  }
  const int videoWidth = m_ActiveWidth > 0 ? m_ActiveWidth : m_StreamConfig.width;
  const int videoHeight = m_ActiveHeight > 0 ? m_ActiveHeight : m_StreamConfig.height;
  if (desktop.w < videoWidth || desktop.h < videoHeight) {
    SDL_Rect safeArea;
    if (!StreamUtils::getNativeDesktopMode(display, &desktop, &safeArea)) {
      return;
    }
  }

  bool isNumber = false;
  const int matchEnv = qEnvironmentVariableIntValue("MATCH_DISPLAY_MODE_TO_VIDEO", &isNumber);
  bool match;
  if (isNumber) {
    match = matchEnv != 0;
  } else {
    const char* driver = SDL_GetCurrentVideoDriver();
    match = WMUtils::isGpuSlow() || (driver != nullptr && std::strcmp(driver, "KMSDRM") == 0);
  }

  const int fps = m_StreamConfig.fps > 0 ? m_StreamConfig.fps : 60;
  SDL_DisplayMode best = desktop;
  best.refresh_rate = 0;
  bool kept = false;
  const int modeCount = SDL_GetNumDisplayModes(display);
  if (!match) {
    for (int i = 0; i < modeCount; i++) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(display, i, &mode) != 0) {
        continue;
      }
      if (mode.w == desktop.w && mode.h == desktop.h && mode.refresh_rate % fps == 0) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Found display mode with desktop resolution: %dx%dx%d", mode.w,
                    mode.h, mode.refresh_rate);
        if (!kept || mode.refresh_rate > best.refresh_rate) {
          best = mode;
          kept = true;
        }
      }
    }
  }
  if (!kept) {
    const double videoAspect = static_cast<double>(videoWidth) / videoHeight;
    for (int i = 0; i < modeCount; i++) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(display, i, &mode) != 0) {
        continue;
      }
      if (mode.w >= videoWidth && mode.h >= videoHeight && mode.refresh_rate % fps == 0) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Found display mode with video resolution: %dx%dx%d", mode.w,
                    mode.h, mode.refresh_rate);
        const double aspectGap = std::fabs(static_cast<double>(mode.w) / mode.h - videoAspect);
        const double keptGap = std::fabs(static_cast<double>(best.w) / best.h - videoAspect);
        if (mode.refresh_rate >= best.refresh_rate && (!kept || aspectGap <= keptGap)) {
          best = mode;
          kept = true;
        }
      }
    }
    if (!kept) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No matching display mode found; using desktop mode");
      best = desktop;
    }
  }

  if ((SDL_GetWindowFlags(m_Window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Chosen best display mode: %dx%dx%d", best.w, best.h,
                best.refresh_rate);
  }
  SDL_SetWindowDisplayMode(m_Window, &best);
}

void Session::toggleFullscreen()
{
  const Uint32 flags = SDL_GetWindowFlags(m_Window);
  SDL_LockMutex(m_DecoderLock);
  delete m_Decoder;
  m_Decoder = nullptr;
  SDL_UnlockMutex(m_DecoderLock);

  if ((flags & m_FullScreenMode) != 0) {
    SDL_SetWindowFullscreen(m_Window, 0);
    if (m_FullScreenMode == SDL_WINDOW_FULLSCREEN) {
      int x, y, width, height;
      getWindowDimensions(x, y, width, height);
      SDL_SetWindowSize(m_Window, width, height);
      SDL_SetWindowPosition(m_Window, x, y);
    }
  } else {
    SDL_SetWindowFullscreen(m_Window, m_FullScreenMode);
  }
  m_InputHandler->updateKeyboardGrabState();
  m_InputHandler->updatePointerRegionLock();
}

void Session::flushWindowEvents()
{
  SDL_PumpEvents();
  m_PendingFlushes++;
  SDL_Event barrier{};
  barrier.type = SDL_USEREVENT;
  barrier.user.code = kFlushBarrier;
  SDL_PushEvent(&barrier);
}

void Session::notifyMouseEmulationMode(bool enabled)
{
  m_MouseEmulationCount += enabled ? 1 : -1;
  if (m_MouseEmulationCount > 0) {
    m_OverlayManager.setOverlayColor(Overlay::OverlayStatus, SDL_Color{204, 0, 0, 255});
    m_OverlayManager.updateOverlayText(Overlay::OverlayStatus,
                                       "Gamepad mouse mode active\nLong press Start to deactivate");
  }
  m_OverlayManager.setOverlayState(Overlay::OverlayStatus, m_MouseEmulationCount > 0);
}

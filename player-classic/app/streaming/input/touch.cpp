// Touch screens and pens: touch and pen packets when the host takes them, else one finger
// drives the host mouse at the touched point; in relative touch mode the screen is a trackpad.

#include "streaming/input/input.h"

#include <protocol/qb_protocol.h>

#include <QByteArrayView>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr Uint32 k_LongPressMs = 650;
constexpr Uint32 k_DragStartMs = 650;
constexpr Uint32 k_TapReleaseMs = 100;
constexpr Uint32 k_TapMaxMs = 250;
constexpr Uint32 k_DoubleTapMaxMs = 250;
constexpr float k_DoubleTapMaxDistance = 0.025f;
constexpr float k_StillMaxDistance = 0.01f;

float distance(float x1, float y1, float x2, float y2) {
  return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}

float distance(const SDL_TouchFingerEvent& a, const SDL_TouchFingerEvent& b) {
  return distance(a.x, a.y, b.x, b.y);
}

// Where a finger is in the window's pixels, held inside the video's region.
std::pair<int, int> pointInRegion(SDL_Window* window, const SDL_TouchFingerEvent& event, const SDL_Rect& region) {
  int windowWidth = 0;
  int windowHeight = 0;
  if (window != nullptr) {
    SDL_GetWindowSize(window, &windowWidth, &windowHeight);
  }
  return {std::clamp(static_cast<int>(event.x * static_cast<float>(windowWidth)), region.x, region.x + region.w),
          std::clamp(static_cast<int>(event.y * static_cast<float>(windowHeight)), region.y, region.y + region.h)};
}

// Finger ids that fit 32 bits go as they are; others as the CRC-16 of their bytes.
std::uint32_t pointerIdOf(SDL_FingerID fingerId) {
  const auto raw = static_cast<std::uint64_t>(fingerId);
  if ((raw >> 32) == 0) {
    return static_cast<std::uint32_t>(raw);
  }
  char bytes[sizeof fingerId];
  std::memcpy(bytes, &fingerId, sizeof bytes);
  return qChecksum(QByteArrayView(bytes, sizeof bytes));
}

bool isPenDevice(SDL_TouchID touchId) {
  for (int i = 0; i < SDL_GetNumTouchDevices(); i++) {
    if (SDL_GetTouchDevice(i) == touchId) {
      const char* name = SDL_GetTouchName(i);
      return name != nullptr && std::strcmp(name, "pen") == 0;
    }
  }
  return false;
}

} // namespace

void SdlInputHandler::handleTouchFingerEvent(SDL_TouchFingerEvent* event) {
  // Trackpads reach the player as mouse events.
  if (SDL_GetTouchDeviceType(event->touchId) != SDL_TOUCH_DEVICE_DIRECT) {
    return;
  }
  if (m_AbsoluteTouchMode) {
    handleAbsoluteFingerEvent(event);
  } else {
    handleRelativeFingerEvent(event);
  }
}

void SdlInputHandler::handleAbsoluteFingerEvent(SDL_TouchFingerEvent* event) {
  if (event->type != SDL_FINGERDOWN && event->type != SDL_FINGERUP &&
      event->type != SDL_FINGERMOTION) {
    return;
  }
  const SDL_Rect region = videoRegion();
  const auto [x, y] = pointInRegion(m_Window, *event, region);

  if ((QbGetHostFeatureFlags() & LI_FF_PEN_TOUCH_EVENTS) == 0) {
    emulateAbsoluteFingerEvent(event);
    return;
  }
  if (region.w <= 0 || region.h <= 0) {
    return;
  }

  std::uint8_t type = LI_TOUCH_EVENT_MOVE;
  if (event->type == SDL_FINGERDOWN) {
    type = LI_TOUCH_EVENT_DOWN;
  } else if (event->type == SDL_FINGERUP) {
    type = LI_TOUCH_EVENT_UP;
  }
  const float vx = static_cast<float>(x - region.x) / static_cast<float>(region.w);
  const float vy = static_cast<float>(y - region.y) / static_cast<float>(region.h);

  if (isPenDevice(event->touchId)) {
    QbSendPenEvent(type, 1, 0, 0xFFFF, 0xFF, vx, vy, event->pressure, 0.0f, 0.0f);
  } else {
    QbSendTouchEvent(type, pointerIdOf(event->fingerId), 0xFFFF, vx, vy, event->pressure, 0.0f,
                     0.0f);
  }

  if (!m_TouchFeedbackDone) {
    disableTouchFeedback();
    m_TouchFeedbackDone = true;
  }
}

void SdlInputHandler::emulateAbsoluteFingerEvent(SDL_TouchFingerEvent* event) {
  if (event->type == SDL_FINGERDOWN) {
    if (SDL_GetNumTouchFingers(event->touchId) > 1) {
      return;
    }
  } else if (event->fingerId != m_LastTouchDownEvent.fingerId) {
    return;
  }

  if (distance(*event, m_LastTouchDownEvent) > k_StillMaxDistance) {
    m_Timers.cancel(InputTimers::LongPress);
  }

  const SDL_Rect region = videoRegion();
  const bool doubleTap = event->type == SDL_FINGERDOWN &&
                         event->timestamp - m_LastTouchUpEvent.timestamp <= k_DoubleTapMaxMs &&
                         distance(*event, m_LastTouchUpEvent) <= k_DoubleTapMaxDistance;
  // The second tap of a double tap lands where the first one did.
  if (!doubleTap && region.w > 0 && region.h > 0) {
    const auto [x, y] = pointInRegion(m_Window, *event, region);
    QbSendMousePositionEvent(static_cast<short>(x - region.x), static_cast<short>(y - region.y),
                             static_cast<short>(region.w), static_cast<short>(region.h));
  }

  if (event->type == SDL_FINGERUP) {
    m_LastTouchUpEvent = *event;
    m_Timers.cancel(InputTimers::LongPress);
    QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_LEFT);
    QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_RIGHT);
  } else if (event->type == SDL_FINGERDOWN) {
    m_LastTouchDownEvent = *event;
    m_Timers.start(InputTimers::LongPress, k_LongPressMs,
                   [this] { return longPressTimerCallback(); });
    QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_LEFT);
  }
}

Uint32 SdlInputHandler::longPressTimerCallback() {
  // A long press becomes a right press that lasts until the finger lifts.
  QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_LEFT);
  QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_RIGHT);
  return 0;
}

void SdlInputHandler::handleRelativeFingerEvent(SDL_TouchFingerEvent* event) {
  int fingerIndex = -1;
  if (event->type == SDL_FINGERDOWN) {
    const int fingers = SDL_GetNumTouchFingers(event->touchId);
    for (int i = 0; i < fingers; i++) {
      const SDL_Finger* finger = SDL_GetTouchFinger(event->touchId, i);
      if (finger != nullptr && finger->id == event->fingerId) {
        fingerIndex = i;
        break;
      }
    }
  } else {
    for (int i = 0; i < 2; i++) {
      if (m_TouchDownEvent[i].fingerId == event->fingerId) {
        fingerIndex = i;
        break;
      }
    }
  }
  if (fingerIndex < 0 || fingerIndex > 1) {
    return;
  }

  if (fingerIndex == 0) {
    const auto dx = static_cast<short>(event->dx * static_cast<float>(m_StreamWidth));
    const auto dy = static_cast<short>(event->dy * static_cast<float>(m_StreamHeight));
    if (dx != 0 || dy != 0) {
      QbSendMouseMoveEvent(dx, dy);
    }
  }

  SDL_TouchFingerEvent& record = m_TouchDownEvent[fingerIndex];
  if (event->type == SDL_FINGERDOWN) {
    m_Timers.start(InputTimers::Drag, k_DragStartMs, [this] { return dragTimerCallback(); });
  } else if (event->type == SDL_FINGERMOTION) {
    if (distance(*event, record) > k_StillMaxDistance) {
      m_Timers.cancel(InputTimers::Drag);
      // A finger that moved no longer counts as a tap.
      record.timestamp = 0;
    }
  } else if (event->type == SDL_FINGERUP) {
    m_Timers.cancel(InputTimers::Drag);
    const std::int8_t dragButton = m_DragButton.exchange(0);
    if (dragButton != 0) {
      QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, dragButton);
    } else if (m_TouchDownEvent[1].timestamp != 0 &&
               event->timestamp - m_TouchDownEvent[1].timestamp < k_TapMaxMs) {
      // Two fingers tapped: a right click.
      m_TouchDownEvent[0].timestamp = 0;
      QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_RIGHT);
      m_Timers.start(InputTimers::RightRelease, k_TapReleaseMs,
                     [this] { return releaseRightButtonTimerCallback(); });
    } else if (m_TouchDownEvent[0].timestamp != 0 &&
               event->timestamp - m_TouchDownEvent[0].timestamp < k_TapMaxMs) {
      QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_LEFT);
      m_Timers.start(InputTimers::LeftRelease, k_TapReleaseMs,
                     [this] { return releaseLeftButtonTimerCallback(); });
    }
  }

  m_NumFingersDown = SDL_GetNumTouchFingers(event->touchId);

  if (event->type == SDL_FINGERUP) {
    record = SDL_TouchFingerEvent{};
  } else if (event->type == SDL_FINGERDOWN) {
    record = *event;
  }
}

Uint32 SdlInputHandler::dragTimerCallback() {
  // One finger held still drags with the left button, two with the right.
  const int fingers = m_NumFingersDown.load();
  std::int8_t button = m_DragButton.load();
  if (fingers == 1) {
    button = BUTTON_LEFT;
  } else if (fingers == 2) {
    button = BUTTON_RIGHT;
  }
  if (button != 0) {
    m_DragButton = button;
    QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, button);
  }
  return 0;
}

Uint32 SdlInputHandler::releaseLeftButtonTimerCallback() {
  QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_LEFT);
  return 0;
}

Uint32 SdlInputHandler::releaseRightButtonTimerCallback() {
  QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_RIGHT);
  return 0;
}

// The platform's touch feedback needs no change here.
void SdlInputHandler::disableTouchFeedback() {}

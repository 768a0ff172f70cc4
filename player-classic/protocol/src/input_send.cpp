// The input send functions: each builds its packet into a holder and queues it, or merges
// into the one still waiting (motion, controller state). Any thread may call them.

#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "connection_state.h"
#include "input_internal.h"
#include "log.h"

namespace {

constexpr int not_started = -2;
constexpr int no_holder = -1;
constexpr int invalid_argument = -3;
constexpr int scroll_step = 120;

// Takes, fills (fill gets the bytes after the type) and queues one packet.
template <typename Fill>
int queuePacket(uint32_t length, uint32_t type, uint8_t channelId, bool reliable, Fill fill) {
  if (!input.started) {
    return not_started;
  }
  input_holder_t* holder = takeInputHolder(length, type, channelId, reliable);
  if (holder == nullptr) {
    return no_holder;
  }
  fill(holder->packet + 8);
  return queueInputHolder(holder);
}

// Builds (or refreshes, when a state with the same buttons still waits) a controller's state
// packet. Stick and trigger changes merge; a button change always makes a new packet.
int queueControllerEvent(short controllerNumber, short activeGamepadMask, int buttonFlags,
                         unsigned char leftTrigger, unsigned char rightTrigger, short leftStickX,
                         short leftStickY, short rightStickX, short rightStickY) {
  if (!input.started) {
    return not_started;
  }
  const bool ext = isExtensionHost();
  uint16_t controller;
  uint16_t mask = static_cast<uint16_t>(activeGamepadMask);
  uint32_t buttons = static_cast<uint32_t>(buttonFlags);
  if (ext) {
    controller = static_cast<uint16_t>(controllerNumber) % MAX_CONTROLLERS;
    if (buttonFlags < 0) {
      buttons &= 0xFFFF;
    }
  } else {
    controller = static_cast<uint16_t>(controllerNumber) % 4;
    mask &= 0x0F;
    if (buttons & MISC_FLAG) {
      buttons |= SPECIAL_FLAG;
    }
  }
  const bool gen3 = hostGeneration() == 3;

  auto fill = [&](uint8_t* body) {
    if (gen3) {
      body[0] = 0x00;
      body[1] = 0x14;
      storeLe16(body + 2, static_cast<uint16_t>(buttons));
      body[4] = leftTrigger;
      body[5] = rightTrigger;
      storeLe16(body + 6, static_cast<uint16_t>(leftStickX));
      storeLe16(body + 8, static_cast<uint16_t>(leftStickY));
      storeLe16(body + 10, static_cast<uint16_t>(rightStickX));
      storeLe16(body + 12, static_cast<uint16_t>(rightStickY));
      storeLe32(body + 14, 156);
      storeLe16(body + 18, 85);
      return;
    }
    storeLe16(body, 26);
    storeLe16(body + 2, controller);
    storeLe16(body + 4, mask);
    storeLe16(body + 6, 20);
    storeLe16(body + 8, static_cast<uint16_t>(buttons));
    body[10] = leftTrigger;
    body[11] = rightTrigger;
    storeLe16(body + 12, static_cast<uint16_t>(leftStickX));
    storeLe16(body + 14, static_cast<uint16_t>(leftStickY));
    storeLe16(body + 16, static_cast<uint16_t>(rightStickX));
    storeLe16(body + 18, static_cast<uint16_t>(rightStickY));
    storeLe16(body + 20, 156);
    storeLe16(body + 22, ext ? static_cast<uint16_t>(buttons >> 16) : 0);
    storeLe16(body + 24, 85);
  };

  PltLockMutex(&input.mutex);
  input_holder_t* queued = input.queuedControllerState[controller];
  if (queued != nullptr && !gen3) {
    const uint8_t* body = queued->packet + 8;
    const uint16_t queuedLow = static_cast<uint16_t>(body[8] | body[9] << 8);
    const uint16_t queuedHigh = static_cast<uint16_t>(body[22] | body[23] << 8);
    if (queuedLow == static_cast<uint16_t>(buttons) &&
        (!ext || queuedHigh == static_cast<uint16_t>(buttons >> 16))) {
      fill(queued->packet + 8);
      PltUnlockMutex(&input.mutex);
      return 0;
    }
  }

  uint32_t length;
  uint32_t type;
  if (gen3) {
    length = 24;
    type = INPUT_TYPE_CONTROLLER_GEN3;
  } else {
    length = 30;
    type = hostGeneration() <= 4 ? INPUT_TYPE_MULTI_CONTROLLER_GEN4 : INPUT_TYPE_MULTI_CONTROLLER;
  }
  input_holder_t* holder = takeInputHolder(length, type,
                                           static_cast<uint8_t>(CTRL_CHANNEL_GAMEPAD_BASE + controller),
                                           true);
  if (holder == nullptr) {
    PltUnlockMutex(&input.mutex);
    return no_holder;
  }
  fill(holder->packet + 8);
  if (!gen3) {
    input.queuedControllerState[controller] = holder;
  }
  int err = LbqOfferQueueItem(&input.packetQueue, holder, &holder->entry);
  if (err != LBQ_OK) {
    input.queuedControllerState[controller] = nullptr;
    PltUnlockMutex(&input.mutex);
    QbLog("Input queue reached maximum size limit\n");
    recycleInputHolder(holder);
    return err;
  }
  PltUnlockMutex(&input.mutex);
  return 0;
}

int sendScroll(short amount) {
  return queuePacket(10, hostGeneration() <= 4 ? INPUT_TYPE_SCROLL_GEN4 : INPUT_TYPE_SCROLL,
                     CTRL_CHANNEL_MOUSE, true, [&](uint8_t* body) {
                       storeBe16(body, static_cast<uint16_t>(amount));
                       storeBe16(body + 2, static_cast<uint16_t>(amount));
                       storeBe16(body + 4, 0);
                     });
}

} // namespace

extern "C" {

int QbSendMouseMoveEvent(short deltaX, short deltaY) {
  if (!input.started) {
    return not_started;
  }
  if (deltaX == 0 && deltaY == 0) {
    return 0;
  }
  PltLockMutex(&input.mutex);
  input.relativeDeltaX += deltaX;
  input.relativeDeltaY += deltaY;
  if (input.relativeQueued) {
    PltUnlockMutex(&input.mutex);
    return 0;
  }
  const uint32_t type =
      hostGeneration() <= 4 ? INPUT_TYPE_REL_MOUSE_MOVE_GEN4 : INPUT_TYPE_REL_MOUSE_MOVE;
  input_holder_t* holder = takeInputHolder(8, type, CTRL_CHANNEL_MOUSE, true);
  if (holder == nullptr) {
    PltUnlockMutex(&input.mutex);
    return no_holder;
  }
  input.relativeQueued = true;
  int err = LbqOfferQueueItem(&input.packetQueue, holder, &holder->entry);
  if (err != LBQ_OK) {
    input.relativeQueued = false;
    PltUnlockMutex(&input.mutex);
    QbLog("Input queue reached maximum size limit\n");
    recycleInputHolder(holder);
    return err;
  }
  PltUnlockMutex(&input.mutex);
  return 0;
}

int QbSendMousePositionEvent(short x, short y, short referenceWidth, short referenceHeight) {
  if (!input.started) {
    return not_started;
  }
  PltLockMutex(&input.mutex);
  input.absoluteX = x;
  input.absoluteY = y;
  input.absoluteWidth = referenceWidth;
  input.absoluteHeight = referenceHeight;
  const auto normalize = [](short value, short extent) {
    const int last = extent - 1;
    if (last <= 0) {
      return 0.0f;
    }
    const int clamped = value < 0 ? 0 : value > last ? last : value;
    return static_cast<float>(clamped) / static_cast<float>(last);
  };
  input.lastNormalizedX = normalize(x, referenceWidth);
  input.lastNormalizedY = normalize(y, referenceHeight);
  if (input.absoluteQueued) {
    PltUnlockMutex(&input.mutex);
    return 0;
  }
  input_holder_t* holder = takeInputHolder(14, INPUT_TYPE_ABS_MOUSE_MOVE, CTRL_CHANNEL_MOUSE, true);
  if (holder == nullptr) {
    PltUnlockMutex(&input.mutex);
    return no_holder;
  }
  input.absoluteQueued = true;
  int err = LbqOfferQueueItem(&input.packetQueue, holder, &holder->entry);
  if (err != LBQ_OK) {
    input.absoluteQueued = false;
    PltUnlockMutex(&input.mutex);
    QbLog("Input queue reached maximum size limit\n");
    recycleInputHolder(holder);
    return err;
  }
  PltUnlockMutex(&input.mutex);
  return 0;
}

int QbSendMouseMoveAsMousePositionEvent(short deltaX, short deltaY, short referenceWidth,
                                        short referenceHeight) {
  if (!input.started) {
    return not_started;
  }
  PltLockMutex(&input.mutex);
  const float normalizedX = input.lastNormalizedX;
  const float normalizedY = input.lastNormalizedY;
  PltUnlockMutex(&input.mutex);
  const auto place = [](short delta, float normalized, short extent) {
    int value = delta + static_cast<int>(normalized * static_cast<float>(extent));
    value = value < 0 ? 0 : value > extent ? extent : value;
    return static_cast<short>(value);
  };
  return QbSendMousePositionEvent(place(deltaX, normalizedX, referenceWidth),
                                  place(deltaY, normalizedY, referenceHeight), referenceWidth,
                                  referenceHeight);
}

int QbSendMouseButtonEvent(char action, int button) {
  const uint32_t type =
      static_cast<uint32_t>(static_cast<uint8_t>(action)) + (hostGeneration() >= 5 ? 1 : 0);
  return queuePacket(5, type, CTRL_CHANNEL_MOUSE, true,
                     [&](uint8_t* body) { body[0] = static_cast<uint8_t>(button); });
}

int QbSendKeyboardEvent2(short keyCode, char keyAction, char modifiers, char flags) {
  uint8_t mods = static_cast<uint8_t>(modifiers);
  uint8_t keyFlags = static_cast<uint8_t>(flags);
  if (!isExtensionHost()) {
    // Other hosts want the modifier state as it is after this key, not before.
    switch (keyCode & 0xFF) {
    case 0x5B:
    case 0x5C:
      mods &= static_cast<uint8_t>(~MODIFIER_META);
      break;
    case 0xA0:
      mods |= MODIFIER_SHIFT;
      break;
    case 0xA1:
      mods &= static_cast<uint8_t>(~MODIFIER_SHIFT);
      break;
    case 0xA2:
      mods |= MODIFIER_CTRL;
      break;
    case 0xA3:
      mods &= static_cast<uint8_t>(~MODIFIER_CTRL);
      break;
    case 0xA4:
      mods |= MODIFIER_ALT;
      break;
    case 0xA5:
      mods &= static_cast<uint8_t>(~MODIFIER_ALT);
      break;
    default:
      break;
    }
    mods &= static_cast<uint8_t>(~0x10);
    keyFlags = 0;
  }
  return queuePacket(10, static_cast<uint8_t>(keyAction), CTRL_CHANNEL_KEYBOARD, true,
                     [&](uint8_t* body) {
                       body[0] = keyFlags;
                       storeLe16(body + 1, static_cast<uint16_t>(keyCode));
                       body[3] = mods;
                       storeLe16(body + 4, 0);
                     });
}

int QbSendKeyboardEvent(short keyCode, char keyAction, char modifiers) {
  return QbSendKeyboardEvent2(keyCode, keyAction, modifiers, 0);
}

int QbSendUtf8TextEvent(const char* text, unsigned int length) {
  if (!input.started) {
    return not_started;
  }
  if ((text == nullptr && length > 0) || length > 0xFFFFu) {
    return invalid_argument;
  }
  return queuePacket(4 + length, INPUT_TYPE_UTF8_TEXT, CTRL_CHANNEL_KEYBOARD, true,
                     [&](uint8_t* body) {
                       if (length > 0) {
                         std::memcpy(body, text, length);
                       }
                     });
}

int QbSendControllerEvent(int buttonFlags, unsigned char leftTrigger, unsigned char rightTrigger,
                          short leftStickX, short leftStickY, short rightStickX,
                          short rightStickY) {
  return queueControllerEvent(0, 0x1, buttonFlags, leftTrigger, rightTrigger, leftStickX,
                              leftStickY, rightStickX, rightStickY);
}

int QbSendMultiControllerEvent(short controllerNumber, short activeGamepadMask, int buttonFlags,
                               unsigned char leftTrigger, unsigned char rightTrigger,
                               short leftStickX, short leftStickY, short rightStickX,
                               short rightStickY) {
  return queueControllerEvent(controllerNumber, activeGamepadMask, buttonFlags, leftTrigger,
                              rightTrigger, leftStickX, leftStickY, rightStickX, rightStickY);
}

int QbSendHighResScrollEvent(short scrollAmount) {
  if (!input.started) {
    return not_started;
  }
  if (scrollAmount == 0) {
    return 0;
  }
  if (!input.accumulatedScrolling) {
    return sendScroll(scrollAmount);
  }
  // These hosts act on whole notches only: partial amounts wait for the rest.
  PltLockMutex(&input.mutex);
  if ((input.scrollAccumulator < 0) != (scrollAmount < 0)) {
    input.scrollAccumulator = 0;
  }
  input.scrollAccumulator += scrollAmount;
  int notches = 0;
  while (input.scrollAccumulator >= scroll_step) {
    input.scrollAccumulator -= scroll_step;
    notches++;
  }
  while (input.scrollAccumulator <= -scroll_step) {
    input.scrollAccumulator += scroll_step;
    notches--;
  }
  PltUnlockMutex(&input.mutex);
  int err = 0;
  for (; notches > 0 && err == 0; --notches) {
    err = sendScroll(scroll_step);
  }
  for (; notches < 0 && err == 0; ++notches) {
    err = sendScroll(-scroll_step);
  }
  return err;
}

int QbSendScrollEvent(signed char scrollClicks) {
  return QbSendHighResScrollEvent(static_cast<short>(scrollClicks * scroll_step));
}

int QbSendHighResHScrollEvent(short scrollAmount) {
  if (!input.started) {
    return not_started;
  }
  if (!isExtensionHost()) {
    return LI_ERR_UNSUPPORTED;
  }
  if (scrollAmount == 0) {
    return 0;
  }
  return queuePacket(6, INPUT_TYPE_HSCROLL, CTRL_CHANNEL_MOUSE, true, [&](uint8_t* body) {
    storeBe16(body, static_cast<uint16_t>(scrollAmount));
  });
}

int QbSendHScrollEvent(signed char scrollClicks) {
  return QbSendHighResHScrollEvent(static_cast<short>(scrollClicks * scroll_step));
}

int QbSendTouchEvent(uint8_t eventType, uint32_t pointerId, uint16_t rotation, float x, float y,
                     float pressureOrDistance, float contactAreaMajor, float contactAreaMinor) {
  if (!input.started) {
    return not_started;
  }
  if (!(HostFeatureFlags & LI_FF_PEN_TOUCH_EVENTS)) {
    return LI_ERR_UNSUPPORTED;
  }
  const bool motionOnly = eventType == LI_TOUCH_EVENT_HOVER || eventType == LI_TOUCH_EVENT_MOVE;
  return queuePacket(32, INPUT_TYPE_TOUCH, CTRL_CHANNEL_TOUCH, !motionOnly, [&](uint8_t* body) {
    body[0] = eventType;
    body[1] = 0;
    storeLe16(body + 2, rotation);
    storeLe32(body + 4, pointerId);
    storeLeFloat(body + 8, x);
    storeLeFloat(body + 12, y);
    storeLeFloat(body + 16, pressureOrDistance);
    storeLeFloat(body + 20, contactAreaMajor);
    storeLeFloat(body + 24, contactAreaMinor);
  });
}

int QbSendPenEvent(uint8_t eventType, uint8_t toolType, uint8_t penButtons, uint16_t rotation,
                   uint8_t tilt, float x, float y, float pressureOrDistance,
                   float contactAreaMajor, float contactAreaMinor) {
  if (!input.started) {
    return not_started;
  }
  if (!(HostFeatureFlags & LI_FF_PEN_TOUCH_EVENTS)) {
    return LI_ERR_UNSUPPORTED;
  }
  PltLockMutex(&input.mutex);
  const bool sameButtons = input.lastPenButtons == penButtons;
  input.lastPenButtons = penButtons;
  PltUnlockMutex(&input.mutex);
  const bool motionOnly = eventType == LI_TOUCH_EVENT_HOVER || eventType == LI_TOUCH_EVENT_MOVE;
  return queuePacket(32, INPUT_TYPE_PEN, CTRL_CHANNEL_PEN, !(motionOnly && sameButtons),
                     [&](uint8_t* body) {
                       body[0] = eventType;
                       body[1] = toolType;
                       body[2] = penButtons;
                       body[3] = 0;
                       storeLeFloat(body + 4, x);
                       storeLeFloat(body + 8, y);
                       storeLeFloat(body + 12, pressureOrDistance);
                       storeLe16(body + 16, rotation);
                       body[18] = tilt;
                       body[19] = 0;
                       storeLeFloat(body + 20, contactAreaMajor);
                       storeLeFloat(body + 24, contactAreaMinor);
                     });
}

int QbSendControllerArrivalEvent(uint8_t controllerNumber, uint16_t activeGamepadMask,
                                 uint8_t type, uint32_t supportedButtonFlags,
                                 uint16_t capabilities) {
  if (!input.started) {
    return not_started;
  }
  controllerNumber %= MAX_CONTROLLERS;
  if (isExtensionHost()) {
    if (capabilities & 0x100) {
      capabilities |= LI_CCAP_TOUCHPAD;
    }
    int err = queuePacket(12, INPUT_TYPE_CONTROLLER_ARRIVAL,
                          static_cast<uint8_t>(CTRL_CHANNEL_GAMEPAD_BASE + controllerNumber), true,
                          [&](uint8_t* body) {
                            body[0] = controllerNumber;
                            body[1] = type;
                            storeLe16(body + 2, capabilities);
                            storeLe32(body + 4, supportedButtonFlags);
                          });
    if (err != 0) {
      return err;
    }
  }
  // A neutral state makes the controller appear on hosts without arrival packets, and gives
  // it a defined state on the others.
  return queueControllerEvent(controllerNumber, static_cast<short>(activeGamepadMask), 0, 0, 0, 0,
                              0, 0, 0);
}

int QbSendControllerTouchEvent2(uint8_t controllerNumber, uint8_t eventType,
                                uint8_t touchpadIndex, uint32_t pointerId, float x, float y,
                                float pressure) {
  if (!input.started) {
    return not_started;
  }
  if (!(HostFeatureFlags & LI_FF_CONTROLLER_TOUCH_EVENTS)) {
    return LI_ERR_UNSUPPORTED;
  }
  const bool motionOnly = eventType == LI_TOUCH_EVENT_HOVER || eventType == LI_TOUCH_EVENT_MOVE;
  return queuePacket(24, INPUT_TYPE_CONTROLLER_TOUCH,
                     static_cast<uint8_t>(CTRL_CHANNEL_GAMEPAD_BASE + controllerNumber % MAX_CONTROLLERS),
                     !motionOnly, [&](uint8_t* body) {
                       body[0] = controllerNumber;
                       body[1] = eventType;
                       body[2] = 0;
                       body[3] = touchpadIndex;
                       storeLe32(body + 4, pointerId);
                       storeLeFloat(body + 8, x);
                       storeLeFloat(body + 12, y);
                       storeLeFloat(body + 16, pressure);
                     });
}

int QbSendControllerTouchEvent(uint8_t controllerNumber, uint8_t eventType, uint32_t pointerId,
                               float x, float y, float pressure) {
  return QbSendControllerTouchEvent2(controllerNumber, eventType, 0, pointerId, x, y, pressure);
}

int QbSendControllerMotionEvent(uint8_t controllerNumber, uint8_t motionType, float x, float y,
                                float z) {
  if (!input.started) {
    return not_started;
  }
  if (motionType != LI_MOTION_TYPE_ACCEL && motionType != LI_MOTION_TYPE_GYRO) {
    return invalid_argument;
  }
  if (!(HostFeatureFlags & LI_FF_CONTROLLER_TOUCH_EVENTS)) {
    return LI_ERR_UNSUPPORTED;
  }
  const uint8_t controller = controllerNumber % MAX_CONTROLLERS;
  PltLockMutex(&input.mutex);
  input_motion_slot_t& slot = input.motion[controller][motionType - 1];
  slot.x = x;
  slot.y = y;
  slot.z = z;
  if (slot.queued) {
    PltUnlockMutex(&input.mutex);
    return 0;
  }
  input_holder_t* holder =
      takeInputHolder(20, INPUT_TYPE_CONTROLLER_MOTION,
                      static_cast<uint8_t>(CTRL_CHANNEL_SENSOR_BASE + controller), false);
  if (holder == nullptr) {
    PltUnlockMutex(&input.mutex);
    return no_holder;
  }
  holder->packet[8] = controllerNumber;
  holder->packet[9] = motionType;
  storeLe16(holder->packet + 10, 0);
  slot.queued = true;
  int err = LbqOfferQueueItem(&input.packetQueue, holder, &holder->entry);
  if (err != LBQ_OK) {
    slot.queued = false;
    PltUnlockMutex(&input.mutex);
    QbLog("Input queue reached maximum size limit\n");
    recycleInputHolder(holder);
    return err;
  }
  PltUnlockMutex(&input.mutex);
  return 0;
}

int QbSendControllerBatteryEvent(uint8_t controllerNumber, uint8_t batteryState,
                                 uint8_t batteryPercentage) {
  if (!input.started) {
    return not_started;
  }
  if (!isExtensionHost()) {
    return LI_ERR_UNSUPPORTED;
  }
  return queuePacket(8, INPUT_TYPE_CONTROLLER_BATTERY,
                     static_cast<uint8_t>(CTRL_CHANNEL_GAMEPAD_BASE + controllerNumber % MAX_CONTROLLERS),
                     true, [&](uint8_t* body) {
                       body[0] = controllerNumber;
                       body[1] = batteryState;
                       body[2] = batteryPercentage;
                       body[3] = 0;
                     });
}

} // extern "C"

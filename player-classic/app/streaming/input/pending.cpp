// Touch, pen, game controllers and gamepad mappings until their own files arrive: no touch
// or gamepad input reaches the host and no gamepad is found. Each definition leaves this file
// when its real one lands.

#include "streaming/input/input.h"

void SdlInputHandler::handleTouchFingerEvent(SDL_TouchFingerEvent*) {}

void SdlInputHandler::handleAbsoluteFingerEvent(SDL_TouchFingerEvent*) {}

void SdlInputHandler::emulateAbsoluteFingerEvent(SDL_TouchFingerEvent*) {}

void SdlInputHandler::handleRelativeFingerEvent(SDL_TouchFingerEvent*) {}

Uint32 SdlInputHandler::longPressTimerCallback(Uint32, void*)
{
  return 0;
}

Uint32 SdlInputHandler::releaseLeftButtonTimerCallback(Uint32, void*)
{
  return 0;
}

Uint32 SdlInputHandler::releaseRightButtonTimerCallback(Uint32, void*)
{
  return 0;
}

Uint32 SdlInputHandler::dragTimerCallback(Uint32, void*)
{
  return 0;
}

void SdlInputHandler::disableTouchFeedback() {}

void SdlInputHandler::handleControllerAxisEvent(SDL_ControllerAxisEvent*) {}

void SdlInputHandler::handleControllerButtonEvent(SDL_ControllerButtonEvent*) {}

void SdlInputHandler::handleControllerDeviceEvent(SDL_ControllerDeviceEvent*) {}

void SdlInputHandler::handleControllerSensorEvent(SDL_ControllerSensorEvent*) {}

void SdlInputHandler::handleControllerTouchpadEvent(SDL_ControllerTouchpadEvent*) {}

void SdlInputHandler::handleJoystickArrivalEvent(SDL_JoyDeviceEvent*) {}

void SdlInputHandler::handleJoystickBatteryEvent(SDL_JoyBatteryEvent*) {}

void SdlInputHandler::rumble(unsigned short, unsigned short, unsigned short) {}

void SdlInputHandler::rumbleTriggers(uint16_t, uint16_t, uint16_t) {}

void SdlInputHandler::setMotionEventState(uint16_t, uint8_t, uint16_t) {}

void SdlInputHandler::setControllerLED(uint16_t, uint8_t, uint8_t, uint8_t) {}

void SdlInputHandler::setAdaptiveTriggers(uint16_t, unsigned char* report)
{
  SDL_free(report);
}

int SdlInputHandler::getAttachedGamepadMask()
{
  return m_MultiController ? 0 : 1;
}

QString SdlInputHandler::getUnmappedGamepads()
{
  return QString();
}

void SdlInputHandler::sendGamepadState(GamepadState*) {}

void SdlInputHandler::sendGamepadBatteryState(GamepadState*, SDL_JoystickPowerLevel) {}

GamepadState* SdlInputHandler::findStateForGamepad(SDL_JoystickID)
{
  return nullptr;
}

Uint32 SdlInputHandler::mouseEmulationTimerCallback(Uint32, void*)
{
  return 0;
}

void SdlInputHandler::applyGamepadMappings() {}

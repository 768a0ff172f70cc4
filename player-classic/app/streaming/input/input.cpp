#include "streaming/input/input.h"

SdlInputHandler::SdlInputHandler(StreamingPreferences&, int, int) {}

SdlInputHandler::~SdlInputHandler()
{
  setCaptureActive(false);
}

void SdlInputHandler::setAdaptiveTriggers(unsigned short, unsigned char* report)
{
  // No gamepad is found, so the report has nowhere to go.
  SDL_free(report);
}

#include "sdlgamepadkeynavigation.h"

// Inert until the legacy interface is built: it opens no gamepad and sends no keys.
SdlGamepadKeyNavigation::SdlGamepadKeyNavigation(StreamingPreferences* prefs) : m_Prefs(prefs) {}

#include "playerlauncher.h"

// Placeholder until the live preferences and the quality plan are built: the "prefs" commands
// are read and checked, but their caps change nothing and reach neither the engine nor the
// status lines.
void PlayerLauncher::setLivePrefs(int, int, int) {}

#include "playerlauncher.h"

// Placeholder until the in-stream tools are built: no provider is installed, so the tools bar
// runs without the launcher's answers.
void PlayerLauncher::installToolsProvider() {}

#include "playerlauncher.h"

// Placeholder until input rights and own controls are built: the engine's input-rights
// messages are dropped and the player's own choice is never sent.
void PlayerLauncher::sendMyControlsLocked() {}

void PlayerLauncher::onInputRights(const unsigned char*, unsigned short) {}

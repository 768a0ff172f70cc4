#include "playerlauncher.h"

// Placeholder until the standard-input commands are built with the supervised control: no
// reader starts, so commands written to standard input are not read.
void PlayerLauncher::startStdinControl() {}

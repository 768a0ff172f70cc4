#pragma once
// Reads standard-input commands (only with --control-stdin): a warning line for each bad one,
// and end of input quits like "quit".

#include "kp_app/session.h"

namespace kestrove_player::stdin_reader {

void start(session::Sender sender);

} // namespace kestrove_player::stdin_reader

#pragma once
// The program: one mode per run (help, version, idle window, stream, identity, capabilities),
// ending through the exit sequence.

#include <string>
#include <vector>

#include "kp_app/options.h"

namespace kestrove_player {

int run_program(const std::vector<std::string>& arguments);
int stream_command(options::Options options);

} // namespace kestrove_player

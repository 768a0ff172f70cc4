#pragma once
// Making this computer one of the signed-in account's: when the engine says its link to the
// cloud was refused or never enrolled, the app asks the cloud for a one-use enroll code and
// hands it to the engine, whose link then enrols with it. A device still in the cloud's
// cooling-off gets a time after which to try again.

#include "host/enroll_retry.h"

namespace webshell {
class App;
}

namespace shell {

// One attempt; failures are logged, never answered. {true, until} when the cloud's cooling-off
// set a wait that was absent or held another time: the caller then starts the retry
// (host::start_enroll_retry). Only one attempt runs at a time; a second start meanwhile
// answers {false} at once.
host::EnrollResult enroll_this_pc(const webshell::App& app);

} // namespace shell

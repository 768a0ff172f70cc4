#include "playerlauncher.h"

// Placeholder until the streaming session is built: a probed host gets no session, so the
// stream ends as one that cannot be initialised.
void PlayerLauncher::startSession()
{
  finishWithError(PlayerStatus::ExitStreamStartFailed, QStringLiteral("Unable to initialize the stream"));
}

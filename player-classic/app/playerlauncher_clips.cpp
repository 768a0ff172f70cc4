#include "playerlauncher.h"

// Placeholder until clip capture and the clip editor hand-off are built: no clip file is ever
// handed to the editor, so there is nothing to delete or pass on.
void PlayerLauncher::removeEditorFiles() {}

void PlayerLauncher::flushEditorLines() {}

void PlayerLauncher::clipDone(const QString&) {}

void PlayerLauncher::onRewindState(const unsigned char*, unsigned short) {}

void PlayerLauncher::onClipStatus(const unsigned char*, unsigned short) {}

bool PlayerLauncher::requestClip()
{
  return false;
}

void PlayerLauncher::cancelClip() {}

void PlayerLauncher::saveClip() {}

void PlayerLauncher::editClip() {}

void PlayerLauncher::toolsClipFacts(Tools::Snapshot&) {}

void PlayerLauncher::setEditorFullScreen(bool) {}

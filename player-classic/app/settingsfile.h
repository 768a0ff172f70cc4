#pragma once
// Changes to the player's settings store. Qt writes its settings file into whatever file a link
// planted at the file's name points to; every change goes through here instead. Under Qt's own
// lock of the store, Qt's settings code applies the change to a private copy of the file (so the
// file keeps Qt's format), and the copy replaces the file through the shared atomic write, which
// never follows a link. The file stays where Qt keeps it, and QSettings reads it as before.

#include <functional>

class QSettings;

namespace SettingsFile {

// Applies the change to the stored settings and replaces the file whole, owner-only: it may hold
// the client's private key. False, with a warning in the log, when the file could not be
// replaced (the old one stays).
bool update(const std::function<void(QSettings&)>& change);

// Narrows an existing settings file to its owner, never through a link at its name (the next
// update puts a file of our own in the link's place).
void keepOwnerOnly();

} // namespace SettingsFile

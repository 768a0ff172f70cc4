#pragma once
// Where clips end up: the saved clips in the desktop's videos folder, each under a name of its
// own, and the editor's files in the identity folder.

#include <QDateTime>
#include <QString>

class QFile;

namespace ClipFiles {

// "<videos folder>/Kestrove" (~/Videos/Kestrove unless the desktop names another videos
// folder); empty without a home folder.
QString savedFolder();
// "Kestrove clip yyyy-MM-dd HH.mm.ss.mp4"; from the second on, " (n)" before ".mp4".
QString savedName(const QDateTime& when, int counter);
// Opens a new partial file in `folder` (".Kestrove clip <random>.part") for a clip to be written
// into as it arrives; false when none could be made.
bool openPartial(QFile& file, const QString& folder);
// Gives the complete partial file the first free name of `when` in `folder`, never replacing a
// clip saved before; the final path, or empty when it could not be renamed.
QString commitSaved(QFile& file, const QString& folder, const QDateTime& when);

// "<identity folder>/clip-edits".
QString editorFolder(const QString& identityDir);

} // namespace ClipFiles

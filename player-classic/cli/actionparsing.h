#pragma once
// The steps that the quit, pair and list parsers share around their own options: the
// description and the two positional arguments, the toolkit's parse with its errors, and the
// host after help and version had their turn.

#include "commandlineparser.h"

#include <QString>
#include <QStringList>

// `description` goes after a leading line feed; the action word shows as itself in the help.
void describeHostAction(CommandLineParser& parser, const QString& description, const QString& action,
                        const QString& actionDescription);
// The toolkit's error text, or an unrecognised option, ends the process with the help.
void parseActionOrFail(CommandLineParser& parser, const QStringList& arguments);
// Help or version end the process; then the second positional argument, or "Host not
// provided". Positional arguments after it are ignored.
QString hostOrFail(CommandLineParser& parser);

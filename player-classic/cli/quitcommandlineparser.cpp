#include "quitcommandlineparser.h"

#include "actionparsing.h"
#include "commandlineparser.h"

void QuitCommandLineParser::parse(const QStringList& arguments)
{
  CommandLineParser parser;
  describeHostAction(parser, QStringLiteral("Quit the currently running app on the given host."),
                     QStringLiteral("quit"), QStringLiteral("quit running app"));
  parseActionOrFail(parser, arguments);
  host = hostOrFail(parser);
}

#include "listcommandlineparser.h"

#include "actionparsing.h"
#include "commandlineparser.h"

void ListCommandLineParser::parse(const QStringList& arguments)
{
  CommandLineParser parser;
  describeHostAction(parser, QStringLiteral("List the available apps on the given host."), QStringLiteral("list"),
                     QStringLiteral("list available apps"));
  parser.addSwitchOption(QStringLiteral("csv"), QStringLiteral("Print as CSV with additional information"));
  parser.addSwitchOption(QStringLiteral("verbose"), QStringLiteral("Displays additional information"));
  parseActionOrFail(parser, arguments);
  printCsv = parser.isSet(QStringLiteral("csv"));
  verbose = parser.isSet(QStringLiteral("verbose"));
  host = hostOrFail(parser);
}

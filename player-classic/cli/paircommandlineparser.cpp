#include "paircommandlineparser.h"

#include "actionparsing.h"
#include "commandlineparser.h"

void PairCommandLineParser::parse(const QStringList& arguments)
{
  CommandLineParser parser;
  describeHostAction(parser, QStringLiteral("Pair with the specified host."), QStringLiteral("pair"),
                     QStringLiteral("pair host"));
  parser.addValuedOption(QStringLiteral("pin"), QStringLiteral("4 digit pairing PIN"));
  parseActionOrFail(parser, arguments);
  host = hostOrFail(parser);
  predefinedPin = parser.value(QStringLiteral("pin"));
  if (!predefinedPin.isEmpty() && predefinedPin.length() != 4) {
    parser.failWithUsage(QStringLiteral("PIN must be 4 digits"));
  }
}

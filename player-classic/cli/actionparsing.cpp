#include "actionparsing.h"

void describeHostAction(CommandLineParser& parser, const QString& description, const QString& action,
                        const QString& actionDescription)
{
  parser.setApplicationDescription(QLatin1Char('\n') + description);
  parser.addPositionalArgument(action, actionDescription);
  parser.addPositionalArgument(QStringLiteral("host"), QStringLiteral("Host computer name, UUID, or IP address"),
                               QStringLiteral("<host>"));
}

void parseActionOrFail(CommandLineParser& parser, const QStringList& arguments)
{
  if (!parser.parse(arguments)) {
    parser.failWithUsage(parser.errorText());
  }
  parser.rejectUnknownOptions();
}

QString hostOrFail(CommandLineParser& parser)
{
  parser.exitOnHelpOrVersion();
  const QStringList positional = parser.positionalArguments();
  if (positional.size() < 2) {
    parser.failWithUsage(QStringLiteral("Host not provided"));
  }
  return positional.at(1);
}

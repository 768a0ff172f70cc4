#include "globalcommandlineparser.h"

#include "commandlineparser.h"

#include <QString>

#include <array>
#include <utility>

LaunchMode GlobalCommandLineParser::parse(const QStringList& arguments)
{
  CommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("\n"
                                                  "Starts Farrowick normally if no arguments are given.\n"
                                                  "\n"
                                                  "Available actions:\n"
                                                  "  list            List the available apps on a host\n"
                                                  "  quit            Quit the currently running app\n"
                                                  "  stream          Start streaming an app\n"
                                                  "  pair            Pair a new host\n"
                                                  "\n"
                                                  "See 'farrowick <action> --help' for help of specific action."));
  parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("Action to execute"),
                               QStringLiteral("<action>"));
  // Options the global parser does not know are the action parser's business; with an action
  // word present they are looked at there.
  (void)parser.parse(arguments);

  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) {
    parser.exitOnHelpOrVersion();
    parser.rejectUnknownOptions();
    return LM_NORMAL;
  }

  static const std::array<std::pair<const char*, LaunchMode>, 4> actions{{
      {"quit", LM_QUIT},
      {"stream", LM_STREAM},
      {"pair", LM_PAIR},
      {"list", LM_LIST},
  }};
  for (const QString& word : positional) {
    const QString lowered = word.toLower();
    for (const auto& [action, mode] : actions) {
      if (lowered == QLatin1String(action)) {
        return mode;
      }
    }
  }
  parser.failWithUsage(QStringLiteral("Invalid action"));
}

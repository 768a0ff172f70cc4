// The legacy parsers in-process: the values each one reads from an accepted command line, and
// the shared option builders and value readers with their wording. Errors end the process, so
// the readers' refusals run as death tests.

#include "commandlineparser.h"
#include "globalcommandlineparser.h"
#include "listcommandlineparser.h"
#include "paircommandlineparser.h"
#include "quitcommandlineparser.h"

#include <QCoreApplication>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Help texts name the program from the application's arguments.
void ensureApplication()
{
  static int argc = 1;
  static char name[] = "farrowick";
  static char* argv[] = {name, nullptr};
  static const auto app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0"));
}

QStringList commandLine(const std::vector<const char*>& args)
{
  QStringList list = {QStringLiteral("farrowick")};
  for (const char* a : args) {
    list.append(QString::fromUtf8(a));
  }
  return list;
}

std::string joined(const std::vector<const char*>& args)
{
  std::string text;
  for (const char* a : args) {
    text += std::string(a) + " ";
  }
  return text;
}

TEST(LegacyParsers, TheGlobalParserPicksTheModeFromTheFirstActionWord)
{
  const std::vector<std::pair<std::vector<const char*>, LaunchMode>> cases = {
      {{}, LM_NORMAL},
      {{"stream", "h", "a"}, LM_STREAM},
      {{"STREAM", "h", "a"}, LM_STREAM},
      {{"Stream", "h", "a"}, LM_STREAM},
      {{"h", "quit"}, LM_QUIT},
      // fps is unknown here, so 60 is a positional argument, and no action word.
      {{"--fps", "60", "stream", "h", "a"}, LM_STREAM},
      {{"pair", "list"}, LM_PAIR},
      {{"x", "LIST", "pair"}, LM_LIST},
      // Options are the action parser's business once an action word is present.
      {{"quit", "--bogus", "--help"}, LM_QUIT},
  };
  for (const auto& [args, mode] : cases) {
    EXPECT_EQ(GlobalCommandLineParser().parse(commandLine(args)), mode) << joined(args);
  }
}

TEST(LegacyParsers, QuitTakesTheSecondPositionalArgumentAsHost)
{
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"quit", "h"}, "h"},
      {{"quit", "h", "x", "y"}, "h"},
      {{"h", "quit"}, "quit"},
      // After "--" a dash starts no option.
      {{"quit", "--", "-h"}, "-h"},
      {{"quit", "fe80::1%eth0"}, "fe80::1%eth0"},
  };
  for (const auto& [args, host] : cases) {
    QuitCommandLineParser parser;
    parser.parse(commandLine(args));
    EXPECT_EQ(parser.getHost().toStdString(), host) << joined(args);
  }
}

TEST(LegacyParsers, PairTakesThePinAsTypedOrLeavesItEmpty)
{
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"pair", "h"}, ""},
      {{"pair", "h", "--pin", "0042"}, "0042"},
      {{"pair", "-pin", "0042", "h"}, "0042"},
      {{"pair", "h", "--pin=9876"}, "9876"},
      // Only the length is checked; the launcher gets the PIN as typed.
      {{"pair", "h", "--pin", "12ab"}, "12ab"},
  };
  for (const auto& [args, pin] : cases) {
    PairCommandLineParser parser;
    parser.parse(commandLine(args));
    EXPECT_EQ(parser.getHost(), QStringLiteral("h")) << joined(args);
    EXPECT_EQ(parser.getPredefinedPin().toStdString(), pin) << joined(args);
  }
}

TEST(LegacyParsers, ListReadsItsFlagsWhereverTheyStandAndACopyKeepsThem)
{
  struct Case {
    std::vector<const char*> args;
    bool csv;
    bool verbose;
  };
  const std::vector<Case> cases = {
      {{"list", "h"}, false, false},
      {{"list", "h", "--csv"}, true, false},
      {{"list", "-verbose", "h"}, false, true},
      {{"list", "--csv", "h", "--verbose"}, true, true},
  };
  for (const auto& c : cases) {
    ListCommandLineParser parser;
    parser.parse(commandLine(c.args));
    const ListCommandLineParser copy = parser;
    EXPECT_EQ(copy.getHost(), QStringLiteral("h")) << joined(c.args);
    EXPECT_EQ(copy.isPrintCSV(), c.csv) << joined(c.args);
    EXPECT_EQ(copy.isVerbose(), c.verbose) << joined(c.args);
  }
}

// A parser with one option of each builder, parsed from the arguments given.
std::unique_ptr<CommandLineParser> builtParser(const std::vector<const char*>& args)
{
  ensureApplication();
  auto parser = std::make_unique<CommandLineParser>();
  parser->addSwitchOption(QStringLiteral("720"), QStringLiteral("1280x720 resolution"));
  parser->addValuedOption(QStringLiteral("fps"), QStringLiteral("FPS"));
  parser->addValuedOption(QStringLiteral("resolution"), QStringLiteral("custom <width>x<height> resolution"));
  parser->addOnOffOptions(QStringLiteral("vsync"), QStringLiteral("V-Sync"));
  parser->addEnumOption(QStringLiteral("codec"), QStringLiteral("video codec"),
                        {QStringLiteral("AV1"), QStringLiteral("H.264"), QStringLiteral("auto")});
  EXPECT_TRUE(parser->parse(commandLine(args))) << parser->errorText().toStdString();
  return parser;
}

TEST(LegacyParsers, TheBuildersDescribeTheirOptionsWithFixedTemplates)
{
  // Help and version first, in that order, then the options as added.
  EXPECT_EQ(builtParser({})->helpText().toStdString(),
            "Usage: farrowick [options]\n"
            "\n"
            "Options:\n"
            "  -h, --help                 Displays help on commandline options.\n"
            "  --help-all                 Displays help including Qt specific options.\n"
            "  -v, --version              Displays version information.\n"
            "  --720                      Use 1280x720 resolution.\n"
            "  --fps <fps>                Specify FPS to use.\n"
            "  --resolution <resolution>  Specify custom <width>x<height> resolution to use.\n"
            "  --vsync                    Use V-Sync.\n"
            "  --no-vsync                 Do not use V-Sync.\n"
            "  --codec <codec>            Select video codec: AV1/H.264/auto.\n");
}

TEST(LegacyParsers, OnOffOptionsTakeTheLastOfTheirTwoFormsOrTheFallback)
{
  const std::vector<std::tuple<std::vector<const char*>, bool, bool>> cases = {
      {{}, false, false},
      {{}, true, true},
      {{"--vsync"}, false, true},
      {{"--no-vsync"}, true, false},
      {{"--vsync", "--no-vsync"}, true, false},
      {{"--no-vsync", "-vsync"}, false, true},
      {{"--vsync", "--no-vsync", "--vsync", "--720"}, false, true},
      {{"--720"}, true, true},
  };
  for (const auto& [args, fallback, expected] : cases) {
    EXPECT_EQ(builtParser(args)->getOnOffValue(QStringLiteral("vsync"), fallback), expected)
        << joined(args) << " fallback " << fallback;
  }
}

TEST(LegacyParsers, ValueReadersGiveWhatWasTyped)
{
  EXPECT_EQ(builtParser({"--fps", "60"})->getIntValue(QStringLiteral("fps")), 60);
  EXPECT_EQ(builtParser({"--fps", "30", "-fps", "-5"})->getIntValue(QStringLiteral("fps")), -5);
  EXPECT_EQ(builtParser({"--fps", "2147483647"})->getIntValue(QStringLiteral("fps")), 2147483647);
  // Compared without regard to case, given back as typed.
  EXPECT_EQ(builtParser({"--codec", "h.264"})->getEnumValue(QStringLiteral("codec")), QStringLiteral("h.264"));
  EXPECT_EQ(builtParser({"--codec", "AUTO"})->getEnumValue(QStringLiteral("codec")), QStringLiteral("AUTO"));
  EXPECT_EQ(builtParser({"--resolution", "1280x800"})->getResolutionOptionValue(QStringLiteral("resolution")),
            QSize(1280, 800));
  EXPECT_EQ(builtParser({"--resolution", "1280X800"})->getResolutionOptionValue(QStringLiteral("resolution")),
            QSize(1280, 800));
}

class LegacyParsersDeathTest : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LegacyParsersDeathTest, ValueReadersRefuseWithTheirTextAndTheHelpAndExitOne)
{
  struct Case {
    std::vector<const char*> args;
    const char* option;
    int reader; // 0 integer, 1 choice, 2 resolution
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--fps", "x"}, "fps", 0, "Invalid fps value: x"},
      {{"--fps", "2147483648"}, "fps", 0, "Invalid fps value: 2147483648"},
      {{"--fps", ""}, "fps", 0, "Invalid fps value: "},
      {{"--fps", "6 0"}, "fps", 0, "Invalid fps value: 6 0"},
      {{"--codec", "vp9"}, "codec", 1, "Invalid codec choice: vp9"},
      {{"--codec", "h264"}, "codec", 1, "Invalid codec choice: h264"},
      {{"--resolution", "1280x"}, "resolution", 2, "Invalid resolution format: 1280x"},
      {{"--resolution", "1280*720"}, "resolution", 2, "Invalid resolution format: 1280\\*720"},
      {{"--resolution", " 1280x720"}, "resolution", 2, "Invalid resolution format:  1280x720"},
      // No stream has a side of 0, whether written so or too large to read.
      {{"--resolution", "0x0"}, "resolution", 2, "Invalid resolution format: 0x0"},
      {{"--resolution", "1280x0"}, "resolution", 2, "Invalid resolution format: 1280x0"},
      {{"--resolution", "99999999999x720"}, "resolution", 2, "Invalid resolution format: 99999999999x720"},
  };
  for (const auto& c : cases) {
    const QString option = QString::fromUtf8(c.option);
    const std::string expected = std::string("^") + c.message + "\n\nUsage: farrowick \\[options\\]\n";
    EXPECT_EXIT(
        {
          auto parser = builtParser(c.args);
          if (c.reader == 0) {
            (void)parser->getIntValue(option);
          } else if (c.reader == 1) {
            (void)parser->getEnumValue(option);
          } else {
            (void)parser->getResolutionOptionValue(option);
          }
        },
        ::testing::ExitedWithCode(1), expected)
        << joined(c.args);
  }
}

} // namespace

// The standard-input commands as text: lines read whole (however long), what each line asks
// for after trimming and lower-casing, and the warning of each line that cannot run. Also the
// "mic" and "marks" status objects built from the sender's and the coach's reports.

#include "playermarks.h"
#include "playermic.h"
#include "playeroptions.h"
#include "stdincommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using StdinCommand::Kind;

// All lines of `input` as the reader gets them.
std::vector<StdinCommand::Line> readAll(const std::string& input)
{
  std::vector<StdinCommand::Line> lines;
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  if (in == nullptr) {
    return lines;
  }
  StdinCommand::Line line;
  while (StdinCommand::readLine(in, line)) {
    lines.push_back(line);
  }
  std::fclose(in);
  return lines;
}

StdinCommand::Command parse(const std::string& text)
{
  StdinCommand::Line line;
  line.bytes = QByteArray::fromStdString(text);
  return StdinCommand::parse(line);
}

std::string compact(const QJsonObject& object)
{
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(StdinCommand, ALineLongerThanOneReadIsOneLineAndNoneOfItRuns)
{
  const std::string longQuit = std::string(296, 'X') + "quit";
  const std::string exact(255, 'a');
  const std::string input = longQuit + "\n" + exact + "\nview fit\n" + std::string("a\0quit", 6) + "\nquit";
  const std::vector<StdinCommand::Line> lines = readAll(input);
  ASSERT_EQ(lines.size(), 5u);

  // 300 bytes: one line, marked overlong, its first 255 bytes kept; its "quit" tail is not a line.
  EXPECT_TRUE(lines[0].overlong);
  EXPECT_EQ(lines[0].bytes.toStdString(), std::string(255, 'X'));
  const StdinCommand::Command command = StdinCommand::parse(lines[0]);
  EXPECT_EQ(command.kind, Kind::Unknown);
  EXPECT_EQ(StdinCommand::warning(command, false).toStdString(), "Unknown stdin command: " + std::string(255, 'x'));

  // Exactly one read long is still a whole line.
  EXPECT_FALSE(lines[1].overlong);
  EXPECT_EQ(lines[1].bytes.size(), 255);
  EXPECT_EQ(StdinCommand::parse(lines[2]).kind, Kind::ViewFit);
  // A zero byte does not end a line early, and the last line needs no line feed.
  EXPECT_EQ(lines[3].bytes.size(), 6);
  EXPECT_EQ(StdinCommand::parse(lines[3]).kind, Kind::Unknown);
  EXPECT_EQ(StdinCommand::parse(lines[4]).kind, Kind::Quit);

  // An overlong line stays unknown even when it trims to a command.
  StdinCommand::Line padded;
  padded.bytes = "quit";
  padded.overlong = true;
  EXPECT_EQ(StdinCommand::parse(padded).kind, Kind::Unknown);
}

TEST(StdinCommand, EachLineItsCommandOrItsWarning)
{
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string upperId = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string line;
    Kind kind;
    std::string warning; // with --mic: the same unless the case says otherwise
  };
  const Case cases[] = {
      {"quit", Kind::Quit, ""},
      {"  QUIT\t", Kind::Quit, ""},
      {"view fit", Kind::ViewFit, ""},
      {"View Fill", Kind::ViewFill, ""},
      {"view toggle", Kind::ViewToggle, ""},
      // Whole-line commands are only trimmed at the ends.
      {"view  fit", Kind::Unknown, "Unknown stdin command: view  fit"},
      {"", Kind::Empty, ""},
      {"   ", Kind::Empty, ""},
      {"marks", Kind::Unknown, "Unknown stdin command: marks"},
      {"mic", Kind::Unknown, "Unknown stdin command: mic"},
      {"Hello There", Kind::Unknown, "Unknown stdin command: hello there"},
      // The prefs argument is simplified.
      {"prefs   MAX-FPS \t 30 ", Kind::Prefs, ""},
      {"prefs max-fps 0", Kind::Prefs, ""},
      {"prefs max-fps 65534", Kind::Prefs, ""},
      {"prefs max-fps 65535", Kind::Prefs, "Invalid prefs command: max-fps 65535"},
      {"prefs max-fps -1", Kind::Prefs, "Invalid prefs command: max-fps -1"},
      {"prefs max-fps +5", Kind::Prefs, "Invalid prefs command: max-fps +5"},
      {"prefs max-bitrate 0", Kind::Prefs, ""},
      {"prefs max-bitrate 2147483647", Kind::Prefs, ""},
      {"prefs max-bitrate 2147483648", Kind::Prefs, "Invalid prefs command: max-bitrate 2147483648"},
      {"prefs max-bitrate fast", Kind::Prefs, "Invalid prefs command: max-bitrate fast"},
      {"prefs data-saver ON", Kind::Prefs, ""},
      {"prefs data-saver off", Kind::Prefs, ""},
      {"prefs data-saver maybe", Kind::Prefs, "Invalid prefs command: data-saver maybe"},
      {"prefs data-saver on now", Kind::Prefs, "Invalid prefs command: data-saver on now"},
      {"prefs max-fps", Kind::Prefs, "Invalid prefs command: max-fps"},
      {"marks point", Kind::Marks, ""},
      {"marks Draw", Kind::Marks, ""},
      {"marks off", Kind::Marks, ""},
      {"marks ask", Kind::Marks, ""},
      {"marks clear", Kind::Marks, ""},
      {"marks erase", Kind::Marks, "Unknown marks command: erase"},
      {"controls controller on", Kind::Controls, ""},
      {"controls  mouse-keys   OFF", Kind::Controls, ""},
      {"controls gamepad on", Kind::Controls, "Invalid controls command: controls gamepad on"},
      {"controls controller", Kind::Controls, "Invalid controls command: controls controller"},
      {"clip done " + upperId, Kind::ClipDone, ""},
      {"clip done " + id.substr(1), Kind::ClipDone, "Invalid clip command: done " + id.substr(1)},
      {"clip done " + id + "0", Kind::ClipDone, "Invalid clip command: done " + id + "0"},
      {"clip done", Kind::Unknown, "Unknown stdin command: clip done"},
      {"clip", Kind::Clip, ""},
      {"clip save", Kind::ClipSave, ""},
      {"clip edit", Kind::ClipEdit, ""},
      {"clip cancel", Kind::ClipCancel, ""},
      {"clip discard", Kind::ClipDiscard, ""},
      {"clip keep", Kind::Unknown, "Unknown stdin command: clip keep"},
      {"tools open", Kind::ToolsOpen, ""},
      {"tools close", Kind::ToolsClose, ""},
      {"tools toggle", Kind::ToolsToggle, ""},
  };
  for (const Case& c : cases) {
    const StdinCommand::Command command = parse(c.line);
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(StdinCommand::warning(command, false).toStdString(), c.warning) << c.line;
    EXPECT_EQ(StdinCommand::warning(command, true).toStdString(), c.warning) << c.line;
  }

  // The clip id is taken lower-cased.
  EXPECT_EQ(StdinCommand::clipDoneId(parse("clip done " + upperId).argument).toStdString(), id);

  // Every mic command needs --mic, whatever its argument; with it, only the four words run.
  for (const std::string line : {"mic on", "mic OFF", "mic mute", "mic unmute", "mic loud"}) {
    const StdinCommand::Command command = parse(line);
    EXPECT_EQ(command.kind, Kind::Mic);
    EXPECT_EQ(StdinCommand::warning(command, false).toStdString(), "mic commands need --mic") << line;
  }
  EXPECT_EQ(StdinCommand::warning(parse("mic  unmute "), true).toStdString(), "");
  EXPECT_EQ(StdinCommand::warning(parse("mic loud"), true).toStdString(), "Invalid mic command: loud");
}

// The usage text's list of standard-input commands: every line it describes is one the reader
// runs without a warning, and it names every form the capabilities document lists.
TEST(StdinCommand, TheUsageListsTheCommandsAsTheReaderTakesThem)
{
  const QString usage = PlayerOptions::usage();
  const qsizetype from = usage.indexOf(QStringLiteral("Read commands from stdin: "));
  ASSERT_GE(from, 0);
  const qsizetype to = usage.indexOf(QStringLiteral("\n\n"), from);
  const QString list = usage.mid(from + 26, to - from - 26).simplified();

  // Each form's words with their alternatives (a|b), the values filled in.
  std::vector<std::string> lines;
  for (const QString& form : list.split(QStringLiteral(", "))) {
    std::vector<std::string> expanded{""};
    for (const QString& word : form.split(QLatin1Char(' '))) {
      std::vector<std::string> next;
      for (const QString& choice : word.split(QLatin1Char('|'))) {
        std::string value = choice.toStdString();
        if (value == "<n>" || value == "<kbps>") {
          value = "30";
        } else if (value == "<id>") {
          value = std::string(32, 'a');
        }
        for (const std::string& start : expanded) {
          next.push_back(start.empty() ? value : start + " " + value);
        }
      }
      expanded = next;
    }
    lines.insert(lines.end(), expanded.begin(), expanded.end());
  }
  for (const std::string& line : lines) {
    const StdinCommand::Command command = parse(line);
    EXPECT_NE(command.kind, Kind::Unknown) << line;
    EXPECT_EQ(StdinCommand::warning(command, true).toStdString(), "") << line;
  }

  const QJsonArray forms = PlayerOptions::capabilitiesJson().value(QStringLiteral("stdin_commands")).toArray();
  ASSERT_FALSE(forms.isEmpty());
  for (const QJsonValue& form : forms) {
    const std::string text = form.toString().toStdString();
    bool listed = false;
    for (const std::string& line : lines) {
      listed = listed || line == text || line.rfind(text + " ", 0) == 0;
    }
    EXPECT_TRUE(listed) << text;
  }
}

TEST(StdinCommand, ArgumentsReadAsTheirValues)
{
  const StdinCommand::Prefs fps = StdinCommand::parsePrefs("max-fps 24");
  EXPECT_TRUE(fps.valid);
  EXPECT_EQ(fps.maxFps, 24);
  EXPECT_EQ(fps.maxBitrateKbps, -1);
  EXPECT_EQ(fps.dataSaver, -1);
  const StdinCommand::Prefs kbps = StdinCommand::parsePrefs("max-bitrate 0");
  EXPECT_EQ(kbps.maxBitrateKbps, 0);
  EXPECT_EQ(kbps.maxFps, -1);
  EXPECT_EQ(StdinCommand::parsePrefs("data-saver on").dataSaver, 1);
  EXPECT_EQ(StdinCommand::parsePrefs("data-saver off").dataSaver, 0);

  EXPECT_EQ(StdinCommand::parseMarks("draw").tool, Coach::Tool::Draw);
  EXPECT_EQ(StdinCommand::parseMarks("ask").action, StdinCommand::Marks::Ask);
  const StdinCommand::Controls controls = StdinCommand::parseControls("mouse-keys off");
  EXPECT_TRUE(controls.valid);
  EXPECT_FALSE(controls.controller);
  EXPECT_FALSE(controls.on);
}

TEST(PlayerMicStatus, StatesAndTheAcknowledgementsFigures)
{
  EXPECT_EQ(compact(PlayerMic::statusJson(2, nullptr)),
            "{\"host_delay_ms\":null,\"loss_pct\":null,\"state\":\"refused\",\"virtual_mic\":null}");
  const char* const names[] = {"live", "muted", "refused", "unavailable", "stopped", "stopped"};
  for (int state = 0; state < 6; state++) {
    EXPECT_STREQ(PlayerMic::stateName(state), names[state]);
  }
  EXPECT_STREQ(PlayerMic::stateName(-1), "stopped");

  struct Case {
    std::uint32_t delayUs;
    std::uint8_t flags;
    std::uint8_t fec;
    std::string json;
  };
  const Case cases[] = {
      {12345, 0x00, 0x85, R"("host_delay_ms":12.3,"loss_pct":5,"state":"live","virtual_mic":false)"},
      // Halves of a tenth round up; whole milliseconds show no decimals.
      {12350, 0x01, 0x05, R"("host_delay_ms":12.4,"loss_pct":5,"state":"live","virtual_mic":true)"},
      {12349, 0x09, 0x7F, R"("host_delay_ms":12.3,"loss_pct":127,"state":"live","virtual_mic":true)"},
      {20000, 0x02, 0x80, R"("host_delay_ms":20,"loss_pct":0,"state":"live","virtual_mic":false)"},
      {0, 0x00, 0x00, R"("host_delay_ms":0,"loss_pct":0,"state":"live","virtual_mic":false)"},
      {4294967295u, 0xFF, 0xFF, R"("host_delay_ms":4294967.3,"loss_pct":127,"state":"live","virtual_mic":true)"},
  };
  for (const Case& c : cases) {
    PlayerMic::Ack ack;
    ack.hostDelayUs = c.delayUs;
    ack.flags = c.flags;
    ack.fecHint = c.fec;
    EXPECT_EQ(compact(PlayerMic::statusJson(0, &ack)), "{" + c.json + "}") << c.delayUs;
  }
}

TEST(PlayerMarksStatus, PeopleWithTheirColoursKindsAndWhoIsYou)
{
  EXPECT_EQ(compact(PlayerStatus::marksJson(Coach::Status())),
            "{\"asks_draw\":false,\"available\":false,\"can_draw\":false,\"can_point\":false,"
            "\"needs_absolute_pointer\":false,\"people\":[],\"session_draws\":false,\"tool\":\"off\"}");

  Coach::Status status;
  status.available = true;
  status.tool = Coach::Tool::Draw;
  status.canPoint = true;
  status.canDraw = true;
  status.sessionDraws = true;
  status.asksDraw = false;
  status.needsAbsolutePointer = true;
  status.myId = 4;
  status.people = {{0, 0, 3, 0, "Ren"}, {4, 9, 3, 1, "Ada"}, {7, 6, 1, 2, "Oli"}, {255, 7, 0, 7, "Zed"},
                   {3, 3, 0, 3, ""}};
  const QJsonObject json = PlayerStatus::marksJson(status);
  const std::string people = QJsonDocument(json["people"].toArray()).toJson(QJsonDocument::Compact).toStdString();
  EXPECT_EQ(people, "[{\"colour\":\"#b7b5ff\",\"id\":0,\"kind\":\"host\",\"name\":\"Ren\",\"you\":false},"
                    "{\"colour\":\"#7cc4ff\",\"id\":4,\"kind\":\"owner\",\"name\":\"Ada\",\"you\":true},"
                    "{\"colour\":\"#f4a57e\",\"id\":7,\"kind\":\"friend\",\"name\":\"Oli\",\"you\":false},"
                    "{\"colour\":\"#c3c8de\",\"id\":255,\"kind\":\"guest\",\"name\":\"Zed\",\"you\":false},"
                    "{\"colour\":\"#f2c66d\",\"id\":3,\"kind\":\"guest\",\"name\":\"\",\"you\":false}]");
  EXPECT_EQ(json["tool"].toString().toStdString(), "draw");
  EXPECT_TRUE(json["available"].toBool());
  EXPECT_TRUE(json["needs_absolute_pointer"].toBool());
  EXPECT_TRUE(json["session_draws"].toBool());
  EXPECT_FALSE(json["asks_draw"].toBool());
}

} // namespace

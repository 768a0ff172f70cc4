#pragma once
// The command lines the desktop app writes to a supervised player's standard input: reading
// them whole, and what each one asks for. Pure text in, values out; the launcher carries the
// commands out (playerlauncher_stdin.cpp).

#include "coachclient.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace StdinCommand {

// The longest command line, one read of the reader's buffer; longer lines are refused whole.
constexpr int k_ReadBytes = 255;

// One line of input: at most the first k_ReadBytes bytes of it (without the line feed), and
// whether the line was longer than that.
struct Line {
  QByteArray bytes;
  bool overlong = false;
};

// Reads the next line from `in`. A line longer than one read is still one line: the rest of it
// is read and dropped, so no tail of it can pass for a command of its own. False at the end of
// input (or on a read error) when nothing was read.
bool readLine(std::FILE* in, Line& line);

enum class Kind {
  Empty, // an empty line: ignored
  Unknown,
  Quit,
  ViewFit,
  ViewFill,
  ViewToggle,
  Prefs,
  Mic,
  Marks,
  Controls,
  ClipDone,
  Clip,
  ClipSave,
  ClipEdit,
  ClipCancel,
  ClipDiscard,
  ToolsOpen,
  ToolsClose,
  ToolsToggle,
};

struct Command {
  Kind kind = Kind::Empty;
  // The whole line, trimmed and lower-cased.
  QByteArray line;
  // Prefs, Mic, Marks, Controls: the rest after the command word, white space runs made one
  // blank and the ends trimmed. ClipDone: the rest after "clip " ("done" and the id).
  QByteArray argument;
};

// Trims and lower-cases (ASCII) the line and matches it; an overlong line is Unknown.
Command parse(const Line& line);

// The prefs argument: "data-saver on|off", "max-fps n" (0 to 65534) or "max-bitrate n" (n ≥ 0).
struct Prefs {
  bool valid = false;
  int dataSaver = -1; // -1 unchanged, else 0 or 1
  int maxFps = -1;
  int maxBitrateKbps = -1;
};
Prefs parsePrefs(const QByteArray& argument);

enum class Mic { Invalid, On, Off, Mute, Unmute };
Mic parseMic(const QByteArray& argument);

struct Marks {
  enum Action { Invalid, SetTool, Ask, Clear };
  Action action = Invalid;
  Coach::Tool tool = Coach::Tool::Off;
};
Marks parseMarks(const QByteArray& argument);

struct Controls {
  bool valid = false;
  bool controller = false; // else mouse and keys
  bool on = false;
};
Controls parseControls(const QByteArray& argument);

// "done " and 32 hexadecimal digits (already lower-cased): the id, or an empty text.
QString clipDoneId(const QByteArray& argument);

// The "warning" event's message for a command that cannot run, or an empty text when it can.
// `haveMic`: the player was started with --mic.
QString warning(const Command& command, bool haveMic);

} // namespace StdinCommand

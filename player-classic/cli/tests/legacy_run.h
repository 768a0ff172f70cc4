#pragma once
// The pieces the tests of the legacy entry's test driver share: one start of the driver in a
// portable folder with its window report (what the window shows, a line each), keys by xdotool,
// its logs and exit status; waits that read the report; the engine's local API; ports that
// refuse connections.

#include "kept_identity.h"
#include "player_run.h"
#include "support.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test {
class engine_host_t;
}

namespace tf::testsupport {
class x_session_t;
}

namespace tp_test {

// Waits for a condition on the window report, the logs or xdotool: each look reads a file or
// runs a program, so it looks every 50 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds{60});

bool endsWith(const std::string& text, const std::string& end);
// The text without its last line feeds.
std::string trimmed(std::string text);
// The text as a regular expression that matches only itself.
std::string regexEscaped(const std::string& text);

// The driver's own path, and its folder put first on PATH so that "farrowick" is found by name.
std::string legacyDriverPath();
void putDriverOnPath();
// "farrowick <action> <args>" as a user types it, the driver found on PATH.
std::vector<std::string> legacyCommand(const std::string& action, const std::vector<std::string>& args);

// The settings store of a run in the portable folder cwd.
inline std::string legacyStorePath(const std::string& cwd) { return cwd + "/Tallowfen/Tallowfen Player.ini"; }

// How one start of the driver is set up.
struct LegacyOptions {
  std::vector<std::string> argv{}; // the driver (by path, or by name from PATH) and its arguments
  std::string store{};             // the settings store's text to start with, none when empty
  bool sound = false;              // the shared sound server, else none
  bool commands = false; // a TP_WINDOW_COMMANDS file, for command()
  Env env{};             // more of it, after the rest
};

// One start of the driver in a portable folder. With an empty cwd the folder and its files are
// the run's own; else the folder is the one given, which outlives the run so that a later one
// finds what it stored, and the files lie beside it. The program starts with start(), so that
// a caller can change the store first or start it elsewhere (another network namespace).
class LegacyRun {
public:
  LegacyRun(const tf::testsupport::x_session_t& x, const std::string& cwd, LegacyOptions options);
  ~LegacyRun();
  LegacyRun(const LegacyRun&) = delete;
  LegacyRun& operator=(const LegacyRun&) = delete;

  void start();
  bool started() const { return m_Pid > 0; }
  int pid() const { return m_Pid; }
  const std::string& cwd() const { return m_Cwd; }
  std::string storePath() const { return legacyStorePath(m_Cwd); }

  // What the window shows, as the driver reports it ten times a second.
  std::string report() const { return readFile(m_Report); }
  // The report's first line that starts with the prefix, or "".
  std::string line(const std::string& prefix) const;
  // Some line of the report is this one.
  bool shows(const std::string& line) const;
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds{60}) const;
  bool waitForPrefix(const std::string& prefix) const;
  // Some shown text ends so.
  bool showsText(const std::string& text) const;
  bool waitForText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds{60}) const;
  // The shown texts, in the report's order.
  std::vector<std::string> texts() const;
  // The first shown text that matches the pattern as a whole: its first group, or all of it
  // without one; none when no text does.
  std::optional<std::string> matchingText(const std::string& pattern) const;
  std::string focus() const { return line("focus "); }
  // A key, then a wait until the focus moved away from where it was.
  bool keyMovingFocus(const std::string& keys) const;
  // The focus moved with Down (menus) or Left (dialog buttons) onto the entry so labelled.
  bool focusEntry(const std::string& label, const std::string& step = "Down") const;
  // The open dialog's button so labelled pressed with Return, once the dialog has the keys and
  // the focus has stayed on that button; true once the focus has left it.
  bool pressDialogButton(const std::string& label) const;
  // A tile of the hosts or apps grid has the focus.
  bool onTile() const;
  // The first tile selected by the keyboard. A host that comes or goes resets the grid and its
  // selection, so the key is pressed again until the selection holds.
  bool selectFirstTile() const;
  // The selected tile's menu opened by the Menu key; false without a selected tile.
  bool openTileMenu() const;

  // The main window up with its first page, found and active.
  bool ready();
  // The main window found again and made active, until the report says so.
  bool activate();
  const std::string& window() const { return m_Window; }

  void key(const std::string& keys) const;
  void type(const std::string& text) const;
  // A key pressed in the given window once it has the focus: keys go to whichever window has
  // it, and no other run's may.
  bool pressIn(const std::string& window, const std::string& key) const;
  // The same in the program's main window.
  bool press(const std::string& key) const;
  // The disconnect keys in the stream window, pressed twice: the first may only open the tools
  // bar.
  bool pressDisconnectKeys() const;

  // The engine's bars in the stream window, as PSNR (0 when no picture came), the window dumped
  // into dumpFile.
  double picturePsnr(const std::string& dumpFile) const;

  // Hides or shows the window through the driver, as the stream pages do.
  void command(const std::string& what) const;
  // The driver has not yet taken the last command (it removes the file once it has run it).
  bool commandPending() const;

  std::string logs() const { return playerLogs(m_Cwd); }
  size_t logCount(const std::string& part) const { return countOf(logs(), part); }
  // The log's lines about the window's own files (QML warnings and errors name them): those
  // naming any of the parts.
  std::string qmlComplaints(const std::vector<std::string>& parts = {"qrc:/gui/"}) const;
  std::string out() const { return readFile(m_Out); }
  // Standard error without the log's own notice of where its lines go.
  std::string errors() const;
  // Standard output and error so: a run whose page tells the user prints nothing.
  std::string printed() const { return out() + errors(); }
  std::string diagnostics() const;

  // The exit status once the program ends by itself, killed after the time.
  int exitStatus(int timeoutMs);
  // The same for a sanitized program whose leak checker may have crashed at its very end.
  int playerStatus(int timeoutMs);
  // The status found by the caller's own wait.
  void ended(int status) { m_Status = status; }
  bool running() const { return m_Pid > 0 && !m_Status; }
  std::optional<int> endedWith() const { return m_Status; }

private:
  const tf::testsupport::x_session_t& m_X;
  std::optional<TempDir> m_Dir;
  LegacyOptions m_Options;
  std::string m_Cwd;
  std::string m_Home;
  std::string m_Report;
  std::string m_Commands;
  std::string m_Out;
  std::string m_Err;
  std::string m_Window;
  int m_Pid = -1;
  std::optional<int> m_Status;
  std::optional<KeptIdentity> m_Identity; // the store's identity, kept from an earlier case
};

// The id of the pairing attempt the engine shows its operator, "" while there is none.
std::string pendingPairing(const test::engine_host_t& engine);

} // namespace tp_test

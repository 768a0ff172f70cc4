#include "legacy_run.h"

#include "child_process.h"
#include "engine_host.h"
#include "eventually.h"
#include "program_end.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

namespace tp_test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
  return tf::testsupport::eventually(condition, limit, std::chrono::milliseconds{50});
}

bool endsWith(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string trimmed(std::string text)
{
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

std::string regexEscaped(const std::string& text)
{
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string legacyDriverPath()
{
  return std::string(TP_LEGACY_DRIVER_DIR) + "/farrowick";
}

void putDriverOnPath()
{
  ASSERT_TRUE(putFirstOnPath(TP_LEGACY_DRIVER_DIR));
}

std::vector<std::string> legacyCommand(const std::string& action, const std::vector<std::string>& args)
{
  std::vector<std::string> argv = {"farrowick", action};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

LegacyRun::LegacyRun(const tf::testsupport::x_session_t& x, const std::string& cwd, LegacyOptions options)
    : m_X(x), m_Options(std::move(options))
{
  if (cwd.empty()) {
    m_Dir.emplace();
    m_Cwd = m_Dir->file("cwd");
    m_Home = m_Dir->file("home");
    m_Report = m_Dir->file("window-report");
    m_Commands = m_Dir->file("window-commands");
    m_Out = m_Dir->file("out");
    m_Err = m_Dir->file("err");
  } else {
    m_Cwd = cwd;
    m_Home = cwd + "-home";
    m_Report = cwd + "-window";
    m_Commands = cwd + "-commands";
    m_Out = cwd + "-out";
    m_Err = cwd + "-err";
  }
  std::filesystem::create_directories(m_Cwd + "/Tallowfen");
  std::filesystem::create_directories(m_Home);
  writeFile(m_Cwd + "/portable.dat", "");
  if (!m_Options.store.empty()) {
    writeFile(storePath(), m_Options.store);
  }
}

LegacyRun::~LegacyRun()
{
  if (running()) {
    kill(-m_Pid, SIGKILL);
    tp_test::waitFor(m_Pid, 20000);
  }
}

void LegacyRun::start()
{
  RunOptions options;
  options.cwd = m_Cwd;
  options.env = m_Options.sound ? userEnv(m_Home, m_X.display()) : userEnv(m_Home, m_X.display(), "");
  options.env.emplace_back("TP_WINDOW_REPORT", m_Report);
  if (m_Options.commands) {
    options.env.emplace_back("TP_WINDOW_COMMANDS", m_Commands);
  }
  for (auto& e : m_Options.env) {
    options.env.push_back(std::move(e));
  }
  m_Options.env.clear();
  m_Identity.emplace(KeptIdentity::Place::Store, storePath());
  m_Pid = spawn(m_Options.argv, options, m_Out, m_Err);
}

std::string LegacyRun::line(const std::string& prefix) const
{
  for (const auto& l : linesOf(report())) {
    if (l.rfind(prefix, 0) == 0) {
      return l;
    }
  }
  return "";
}

bool LegacyRun::shows(const std::string& line) const
{
  for (const auto& l : linesOf(report())) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

bool LegacyRun::waitFor(const std::string& line, std::chrono::milliseconds limit) const
{
  return eventually([&] { return shows(line); }, limit);
}

bool LegacyRun::waitForPrefix(const std::string& prefix) const
{
  return eventually([&] { return !line(prefix).empty(); });
}

bool LegacyRun::showsText(const std::string& text) const
{
  for (const auto& l : linesOf(report())) {
    if (l.rfind("text ", 0) == 0 && endsWith(l, " : " + text)) {
      return true;
    }
  }
  return false;
}

bool LegacyRun::waitForText(const std::string& text, std::chrono::milliseconds limit) const
{
  return eventually([&] { return showsText(text); }, limit);
}

// A text line: the item, its place and width, then the text.
const std::regex k_TextLine("^text \\S+ x=-?[0-9]+ w=[0-9]+ : (.*)$");

std::vector<std::string> LegacyRun::texts() const
{
  std::vector<std::string> found;
  for (const auto& l : linesOf(report())) {
    std::smatch text;
    if (std::regex_match(l, text, k_TextLine)) {
      found.push_back(text[1].str());
    }
  }
  return found;
}

std::optional<std::string> LegacyRun::matchingText(const std::string& pattern) const
{
  const std::regex wanted(pattern);
  for (const auto& text : texts()) {
    std::smatch found;
    if (std::regex_match(text, found, wanted)) {
      return found.size() > 1 ? found[1].str() : found[0].str();
    }
  }
  return std::nullopt;
}

bool LegacyRun::keyMovingFocus(const std::string& keys) const
{
  const std::string before = focus();
  key(keys);
  return eventually([&] { return focus() != before; }, std::chrono::seconds{10});
}

bool LegacyRun::focusEntry(const std::string& label, const std::string& step) const
{
  // A dialog opened again shows its last focus at once and focuses its last button only once
  // it has opened, which may undo a key sent in between: the focus must hold on the label
  // before the caller presses it. At the end of a row the step moves nothing; from there on the
  // other way leads to the label, so the walk keeps to it rather than stepping back and forth.
  const auto opposite = [](const std::string& s) {
    return s == "Left" ? "Right" : s == "Right" ? "Left" : s == "Down" ? "Up" : "Down";
  };
  std::string way = step;
  bool turned = false;
  for (int i = 0; i < 20; i++) {
    if (endsWith(focus(), " : " + label)) {
      std::this_thread::sleep_for(std::chrono::milliseconds{300});
      if (endsWith(focus(), " : " + label)) {
        return true;
      }
      continue;
    }
    if (keyMovingFocus(way)) {
      continue;
    }
    if (turned) {
      return false;
    }
    way = opposite(way);
    turned = true;
    if (!keyMovingFocus(way)) {
      return false;
    }
  }
  return false;
}

bool LegacyRun::pressDialogButton(const std::string& label) const
{
  // A dialog that is still opening moves the focus itself and may drop a key sent meanwhile:
  // keys go only once the focus has held in the dialog, and a Return that left the focus on
  // the button is pressed again.
  const auto inDialog = [&] { return focus().find(" outside-stack ") != std::string::npos; };
  for (int attempt = 0; attempt < 3; attempt++) {
    if (!eventually(inDialog, std::chrono::seconds{10})) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    if (!inDialog() || !focusEntry(label, "Left")) {
      continue;
    }
    key("Return");
    if (eventually([&] { return !endsWith(focus(), " : " + label); }, std::chrono::seconds{10})) {
      return true;
    }
  }
  return false;
}

bool LegacyRun::onTile() const
{
  return focus().find("NavigableItemDelegate") != std::string::npos;
}

bool LegacyRun::selectFirstTile() const
{
  for (int i = 0; i < 5 && !onTile(); i++) {
    key("Right");
    eventually([&] { return onTile(); }, std::chrono::seconds{3});
  }
  return onTile();
}

bool LegacyRun::openTileMenu() const
{
  if (!onTile()) {
    return false;
  }
  key("Menu");
  return eventually([&] { return focus().find("MenuItem") != std::string::npos; }, std::chrono::seconds{10});
}

bool LegacyRun::ready()
{
  return waitFor("page Computers depth 1") && activate();
}

bool LegacyRun::activate()
{
  return eventually([&] {
    m_Window = streamWindow(m_X, m_Pid);
    if (m_Window.empty()) {
      return false;
    }
    m_X.xdotool({"windowactivate", "--sync", m_Window});
    return line("window ").find(" active") != std::string::npos;
  });
}

void LegacyRun::key(const std::string& keys) const
{
  m_X.xdotool({"key", "--clearmodifiers", keys});
}

void LegacyRun::type(const std::string& text) const
{
  m_X.xdotool({"type", "--delay", "20", text});
}

bool LegacyRun::pressIn(const std::string& window, const std::string& key) const
{
  const bool focused = eventually(
      [&] {
        m_X.xdotool({"windowactivate", "--sync", window});
        return m_X.xdotool({"getactivewindow"}).output == window + "\n";
      },
      std::chrono::seconds{10});
  return focused && m_X.xdotool({"key", "--clearmodifiers", key}).status == 0;
}

bool LegacyRun::press(const std::string& key) const
{
  std::string window;
  if (!eventually([&] { return !(window = streamWindow(m_X, m_Pid)).empty(); }, std::chrono::seconds{30})) {
    return false;
  }
  return pressIn(window, key);
}

bool LegacyRun::pressDisconnectKeys() const
{
  const std::string window = streamWindow(m_X, m_Pid);
  if (window.empty() || !pressIn(window, "ctrl+alt+shift+q")) {
    return false;
  }
  m_X.xdotool({"key", "--delay", "200", "ctrl+alt+shift+q"});
  return true;
}

double LegacyRun::picturePsnr(const std::string& dumpFile) const
{
  double best = 0;
  eventually(
      [&] {
        int width = 0;
        int height = 0;
        const std::vector<uint32_t> shot = windowPixels(m_X, streamWindow(m_X, m_Pid), dumpFile, width, height);
        if (!shot.empty() && shot.size() == static_cast<size_t>(width) * height) {
          best = std::max(best, barPsnr(shot, width, height));
        }
        return best >= 25.0;
      },
      std::chrono::seconds{60});
  return best;
}

void LegacyRun::command(const std::string& what) const
{
  // Renamed into place, so that the driver never reads half a command.
  writeFile(m_Commands + ".part", what + "\n");
  std::filesystem::rename(m_Commands + ".part", m_Commands);
}

bool LegacyRun::commandPending() const { return std::filesystem::exists(m_Commands); }

std::string LegacyRun::qmlComplaints(const std::vector<std::string>& parts) const
{
  std::string found;
  for (const auto& l : linesOf(logs())) {
    for (const auto& part : parts) {
      if (l.find(part) != std::string::npos) {
        found += l + "\n";
        break;
      }
    }
  }
  return found;
}

std::string LegacyRun::errors() const
{
  // A leak checker that crashed after the program's clean end is the checker's, not the program's.
  std::string err = tf::testsupport::without_a_crashed_leak_check(readFile(m_Err));
  const std::string notice = "Redirecting log output to ";
  if (err.rfind(notice, 0) == 0) {
    err.erase(0, err.find('\n') + 1);
  }
  return err;
}

std::string LegacyRun::diagnostics() const
{
  std::string found = "report:\n" + report() + "\nstderr:\n" + readFile(m_Err) + "\nlog:\n" + logs();
  // A player still running that did not do what was awaited: where each of its threads waits
  // says what it waits for.
  if (running() && ::kill(m_Pid, 0) == 0) {
    found += "\nstacks:\n" + test::thread_stacks(m_Pid);
  }
  return found;
}

int LegacyRun::exitStatus(int timeoutMs)
{
  if (!m_Status) {
    m_Status = tp_test::waitFor(m_Pid, timeoutMs);
  }
  return *m_Status;
}

int LegacyRun::playerStatus(int timeoutMs)
{
  if (!m_Status) {
    m_Status = waitForPlayer(m_Pid, timeoutMs, m_Out, m_Err);
  }
  return *m_Status;
}

std::string pendingPairing(const test::engine_host_t& engine)
{
  static const std::regex id(R"re("id"\s*:\s*"([^"]+)")re");
  const std::string answer = localApi(engine, "/api/pin");
  std::smatch found;
  return std::regex_search(answer, found, id) ? found[1].str() : "";
}

} // namespace tp_test

// The desktop app's commands on standard input (--control-stdin): one line each, read on a
// thread of their own. Commands never answer; their effects show in the status lines, and a
// line that cannot run gets a "warning".

#include "playerlauncher.h"

#include "coachclient.h"
#include "coachview.h"
#include "stdincommand.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The launcher the reader works for, cleared when it is destroyed.
std::mutex s_ReaderLock;
PlayerLauncher* s_ReaderTarget = nullptr;
// The reader, and the pipe whose one byte ends its wait for input; only the entry point's
// thread starts and ends it.
std::thread* s_Reader = nullptr;
int s_WakeFds[2] = {-1, -1};

// Standard input as the reader reads it: each read waits for input or for the wake byte, which
// reads as the end of input, so the launcher can end the reader while it waits.
ssize_t readInputOrWake(void*, char* buffer, size_t size)
{
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s_WakeFds[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (fds[1].revents != 0) {
      return 0;
    }
    if (fds[0].revents != 0) {
      const ssize_t count = read(STDIN_FILENO, buffer, size);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      return count;
    }
  }
}

void warn(const QString& message)
{
  QJsonObject event;
  event.insert(QStringLiteral("message"), message);
  PlayerStatus::emitEvent("warning", event);
}

void postTools(Tools::Action action)
{
  Tools::Bar::instance().postAction(action);
  CoachView::requestUpdate();
}

void postCard(const char* label)
{
  Tools::Bar::instance().postCardButton(label);
  CoachView::requestUpdate();
}

} // namespace

void PlayerLauncher::startStdinControl()
{
  if (s_Reader != nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s_ReaderLock);
    s_ReaderTarget = this;
  }
  // Without the wake pipe the reader reads standard input itself and is left blocked on it when
  // the launcher ends.
  std::FILE* in = nullptr;
  if (pipe2(s_WakeFds, O_CLOEXEC) == 0) {
    in = fopencookie(nullptr, "r", cookie_io_functions_t{readInputOrWake, nullptr, nullptr, nullptr});
  }
  s_Reader = new std::thread([in] {
    std::FILE* const source = in != nullptr ? in : stdin;
    StdinCommand::Line line;
    bool more = true;
    while (more && StdinCommand::readLine(source, line)) {
      std::lock_guard<std::mutex> lock(s_ReaderLock);
      more = s_ReaderTarget != nullptr && s_ReaderTarget->runStdinLine(line);
    }
    if (in != nullptr) {
      std::fclose(in);
    }
    // "quit", the end of input or a read error: the stream and the program end in order.
    std::lock_guard<std::mutex> lock(s_ReaderLock);
    if (s_ReaderTarget != nullptr) {
      s_ReaderTarget->requestQuit();
    }
  });
  if (in == nullptr) {
    s_Reader->detach();
  }
}

void PlayerLauncher::endStdinControl()
{
  {
    std::lock_guard<std::mutex> lock(s_ReaderLock);
    if (s_ReaderTarget != this) {
      return;
    }
    s_ReaderTarget = nullptr;
  }
  if (s_Reader == nullptr || !s_Reader->joinable()) {
    return;
  }
  // The wake byte ends the reader's wait as the end of input; it finishes the line it may be
  // carrying out, finds no launcher and returns.
  const char wake = 0;
  if (write(s_WakeFds[1], &wake, 1) == 1) {
    s_Reader->join();
  } else {
    s_Reader->detach();
  }
  delete s_Reader;
  s_Reader = nullptr;
}

bool PlayerLauncher::runStdinLine(const StdinCommand::Line& line)
{
  using StdinCommand::Kind;
  const StdinCommand::Command command = StdinCommand::parse(line);
  // Families that check their own argument warn in their handlers.
  if (command.kind != Kind::Prefs && command.kind != Kind::Mic && command.kind != Kind::Marks) {
    const QString warning = StdinCommand::warning(command, m_Mic != nullptr);
    if (!warning.isEmpty()) {
      warn(warning);
      return true;
    }
  }

  switch (command.kind) {
  case Kind::Quit: return false;
  case Kind::ViewFit: requestView(PlayerOptions::ViewFit); break;
  case Kind::ViewFill: requestView(PlayerOptions::ViewFill); break;
  case Kind::ViewToggle: onViewToggleHook(); break;
  case Kind::Prefs: handlePrefsCommand(command.argument); break;
  case Kind::Mic: handleMicCommand(command.argument); break;
  case Kind::Marks: handleMarksCommand(command.argument); break;
  case Kind::Controls: {
    const StdinCommand::Controls controls = StdinCommand::parseControls(command.argument);
    Tools::Bar& bar = Tools::Bar::instance();
    const bool current = controls.controller ? bar.controllerMine.load() : bar.mouseKeysMine.load();
    if (current != controls.on) {
      postTools(controls.controller ? Tools::Action::Controller : Tools::Action::MouseKeys);
    }
    break;
  }
  case Kind::ClipDone: clipDone(StdinCommand::clipDoneId(command.argument)); break;
  case Kind::Clip: postTools(Tools::Action::Clip); break;
  case Kind::ClipSave: postCard("Save"); break;
  case Kind::ClipEdit: postCard("Edit"); break;
  case Kind::ClipCancel: postCard("Cancel"); break;
  case Kind::ClipDiscard: postCard("Discard"); break;
  case Kind::ToolsOpen: postTools(Tools::Action::Open); break;
  case Kind::ToolsClose: postTools(Tools::Action::Close); break;
  case Kind::ToolsToggle: postTools(Tools::Action::Toggle); break;
  case Kind::Empty:
  case Kind::Unknown: break;
  }
  return true;
}

void PlayerLauncher::handlePrefsCommand(const QByteArray& args)
{
  const StdinCommand::Prefs prefs = StdinCommand::parsePrefs(args);
  if (!prefs.valid) {
    warn(QStringLiteral("Invalid prefs command: %1").arg(QString::fromUtf8(args)));
    return;
  }
  if (prefs.maxFps >= 0) {
    m_ToolsFps = prefs.maxFps;
  }
  if (prefs.maxBitrateKbps >= 0) {
    m_ToolsKbps = prefs.maxBitrateKbps;
  }
  setLivePrefs(prefs.dataSaver, prefs.maxFps, prefs.maxBitrateKbps);
}

void PlayerLauncher::handleMicCommand(const QByteArray& args)
{
  if (!m_Mic) {
    warn(QStringLiteral("mic commands need --mic"));
    return;
  }
  std::unique_lock<std::mutex> lock(m_MicLock);
  switch (StdinCommand::parseMic(args)) {
  case StdinCommand::Mic::On: {
    m_MicWanted = true;
    // Microphone lock first, then the connection lock: no path takes them the other way.
    std::lock_guard<std::mutex> connection(m_ConnectionLock);
    if (m_ConnectionUp && !m_Mic->running() &&
        (QbGetTallowfenCapabilities().effective & TF_CAP_MICROPHONE) != 0) {
      m_Mic->start(m_Options.micDevice, m_MicMuted);
    }
    break;
  }
  case StdinCommand::Mic::Off:
    m_MicWanted = false;
    m_Mic->stop();
    break;
  case StdinCommand::Mic::Mute:
  case StdinCommand::Mic::Unmute:
    m_MicMuted = StdinCommand::parseMic(args) == StdinCommand::Mic::Mute;
    m_Mic->setMuted(m_MicMuted);
    break;
  case StdinCommand::Mic::Invalid:
    lock.unlock();
    warn(QStringLiteral("Invalid mic command: %1").arg(QString::fromUtf8(args)));
    break;
  }
}

void PlayerLauncher::handleMarksCommand(const QByteArray& args)
{
  const std::uint64_t now = QbGetMillis();
  const StdinCommand::Marks marks = StdinCommand::parseMarks(args);
  Coach::Client* coach = Coach::Client::instance();
  switch (marks.action) {
  case StdinCommand::Marks::SetTool: coach->setTool(marks.tool, now); break;
  case StdinCommand::Marks::Ask: coach->requestDraw(now); break;
  case StdinCommand::Marks::Clear: coach->clearMine(now); break;
  case StdinCommand::Marks::Invalid:
    warn(QStringLiteral("Unknown marks command: %1").arg(QString::fromUtf8(args)));
    return;
  }
  CoachView::requestUpdate();
}

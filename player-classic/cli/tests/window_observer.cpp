// What the legacy window shows, for the window tests: with TP_WINDOW_REPORT naming a file, the
// driver writes there, ten times a second and at once whenever the window is shown or hidden,
// the window's size and activity, whether it is shown and how often it was shown so far, the
// page stack's current page and depth, every visible text with its place, the visible tool bar
// buttons by their icons, and which item has the keyboard focus and where it sits.
// With TP_WINDOW_INACTIVITY_MS it shortens the window's inactivity time-out, so that a test
// need not wait five minutes. With TP_TRUST_CA it trusts that test CA alone, as the in-process
// update tests do, so that the update manifest can come from a loopback server. With
// TP_WINDOW_COMMANDS it hides or shows the window when a "hide" or "show" line is written to that
// file, as the stream pages do when a stream takes over the screen; "pad ..." lines work a
// test gamepad (below). Without any of them, the driver runs the entry untouched.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <SDL.h>

#include <cstdio>

namespace {

QQuickWindow* legacyWindow()
{
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick != nullptr && quick->inherits("QQuickApplicationWindow")) {
      return quick;
    }
  }
  return nullptr;
}

QQuickItem* findStack(QQuickItem* item)
{
  if (item->inherits("QQuickStackView")) {
    return item;
  }
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findStack(child)) {
      return found;
    }
  }
  return nullptr;
}

QString oneLine(QString text)
{
  return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

void collectTexts(QQuickItem* item, QStringList& lines)
{
  if (!item->isVisible() || item->opacity() == 0.0) {
    return;
  }
  if (item->inherits("QQuickText") || item->inherits("QQuickTextInput")) {
    const QString text = item->property("text").toString();
    if (!text.isEmpty()) {
      const QPointF at = item->mapToScene(QPointF(0, 0));
      lines << QStringLiteral("text %1 x=%2 w=%3 : %4")
                   .arg(item->objectName().isEmpty() ? QStringLiteral("-") : item->objectName())
                   .arg(qRound(at.x()))
                   .arg(qRound(item->width()))
                   .arg(oneLine(text));
    }
  }
  // The tool bar's buttons, named by their icon files.
  const QVariant icon = item->property("iconSource");
  if (item->inherits("QQuickAbstractButton") && icon.isValid()) {
    lines << QStringLiteral("button %1").arg(icon.toString().section(QLatin1Char('/'), -1));
  }
  for (QQuickItem* child : item->childItems()) {
    collectTexts(child, lines);
  }
}

// The focused item's own text, or that of the control it belongs to (a button's label); a tool
// bar button by its icon file.
QString focusText(QQuickItem* item)
{
  const QVariant icon = item->property("iconSource");
  if (icon.isValid()) {
    return icon.toString().section(QLatin1Char('/'), -1);
  }
  for (QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
    const QVariant text = at->property("text");
    if (text.isValid()) {
      return oneLine(text.toString());
    }
  }
  return {};
}

QByteArray report(QQuickWindow* window, int shows, const QString& padState)
{
  QStringList lines;
  lines << QStringLiteral("window %1x%2 %3")
               .arg(window->width())
               .arg(window->height())
               .arg(window->isActive() ? QStringLiteral("active") : QStringLiteral("inactive"));
  lines << QStringLiteral("shown %1 %2").arg(window->isVisible() ? QStringLiteral("yes") : QStringLiteral("no")).arg(shows);
  QQuickItem* stack = findStack(window->contentItem());
  if (stack != nullptr) {
    auto* page = stack->property("currentItem").value<QQuickItem*>();
    lines << QStringLiteral("page %1 depth %2")
                 .arg(page != nullptr ? page->objectName() : QStringLiteral("-"))
                 .arg(stack->property("depth").toInt());
  }
  QQuickItem* focus = window->activeFocusItem();
  const bool inStack = focus != nullptr && stack != nullptr && (focus == stack || stack->isAncestorOf(focus));
  lines << QStringLiteral("focus %1 %2 : %3")
               .arg(focus != nullptr ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none"))
               .arg(inStack ? QStringLiteral("in-stack") : QStringLiteral("outside-stack"))
               .arg(focus != nullptr ? focusText(focus) : QString());
  // Where the focus is, which tells apart tiles of a grid that show no text of their own.
  if (focus != nullptr) {
    const QPointF at = focus->mapToScene(QPointF(0, 0));
    lines << QStringLiteral("focus-at x=%1 y=%2").arg(qRound(at.x())).arg(qRound(at.y()));
  }
  if (!padState.isEmpty()) {
    lines << padState;
  }
  collectTexts(window->contentItem(), lines);
  return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

void writeWhole(const QString& path, const QByteArray& content)
{
  const QString partial = path + QStringLiteral(".part");
  QFile file(partial);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return;
  }
  file.write(content);
  file.close();
  // rename(2) replaces the report in one step. Qt's rename will not replace a file, and the
  // moment between removing the old report and renaming the new one let a reader find none.
  std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData());
}


// The test gamepad: a test cannot plug a pad into its private display (there is no uinput to
// make one), so "pad attach" makes an SDL virtual game controller in this process, and "pad a",
// "pad dpup", "pad start"... (SDL's own button names) press a button and release it once SDL has
// seen it down; "pad stick up|down|left|right" pushes the left stick likewise. The presses reach
// the player through SDL's joystick updates and events, as a real pad's do. The report then
// tells "pad attached" until the player has opened the pad, and after that "pad ready N" with
// N presses done, or "pad holding" while one is under way.
class test_pad_t {
public:
  test_pad_t()
  {
    m_Release.setInterval(10);
    QObject::connect(&m_Release, &QTimer::timeout, [this] { releaseOnceSeen(); });
  }
  ~test_pad_t() { detach(); }
  test_pad_t(const test_pad_t&) = delete;
  test_pad_t& operator=(const test_pad_t&) = delete;

  void command(const QByteArray& words)
  {
    if (words == "attach") {
      attach();
    } else if (words.startsWith("stick ")) {
      press(stickAxis(words.mid(6)));
    } else {
      const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(words.constData());
      if (button != SDL_CONTROLLER_BUTTON_INVALID) {
        press({button, 0});
      }
    }
  }

  // Empty before the pad is attached.
  QString state() const
  {
    if (m_Joystick == nullptr) {
      return {};
    }
    if (SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(m_Joystick)) == nullptr) {
      return QStringLiteral("pad attached");
    }
    return m_Release.isActive() ? QStringLiteral("pad holding") : QStringLiteral("pad ready %1").arg(m_Presses);
  }

  void detach()
  {
    if (m_Joystick == nullptr) {
      return;
    }
    m_Release.stop();
    const SDL_JoystickID id = SDL_JoystickInstanceID(m_Joystick);
    SDL_JoystickClose(m_Joystick);
    m_Joystick = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
    }
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }

private:
  // A button, or with no button the left stick's axis pushed to that value.
  struct press_t {
    SDL_GameControllerButton button = SDL_CONTROLLER_BUTTON_INVALID;
    int axis = 0;
    Sint16 axisValue = 0;
  };

  static press_t stickAxis(const QByteArray& direction)
  {
    if (direction == "up") {
      return {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTY, -32767};
    }
    if (direction == "down") {
      return {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTY, 32767};
    }
    if (direction == "left") {
      return {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTX, -32767};
    }
    if (direction == "right") {
      return {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTX, 32767};
    }
    return {};
  }

  void attach()
  {
    if (m_Joystick != nullptr || SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
      return;
    }
    // The controller's axes, and its buttons up to the D-pad's: SDL maps such a pad as a game
    // controller by itself.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1, 0);
    m_Joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (m_Joystick == nullptr) {
      SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
  }

  // One press at a time, and only into a pad the player has opened.
  void press(press_t wanted)
  {
    if (m_Joystick == nullptr || m_Release.isActive() ||
        SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(m_Joystick)) == nullptr) {
      return;
    }
    if (wanted.button != SDL_CONTROLLER_BUTTON_INVALID) {
      SDL_JoystickSetVirtualButton(m_Joystick, wanted.button, 1);
    } else if (wanted.axisValue != 0) {
      SDL_JoystickSetVirtualAxis(m_Joystick, wanted.axis, wanted.axisValue);
    } else {
      return;
    }
    m_Held = wanted;
    m_Release.start();
  }

  // The player's own poll updates the pad: once that has shown the press it is let go, so a
  // held stick does not repeat, and the press is done once the poll has shown the release too,
  // so the next press of the same button is seen as one.
  void releaseOnceSeen()
  {
    const bool button = m_Held.button != SDL_CONTROLLER_BUTTON_INVALID;
    const int now = button ? SDL_JoystickGetButton(m_Joystick, m_Held.button) : SDL_JoystickGetAxis(m_Joystick, m_Held.axis);
    if (!m_Releasing) {
      if (now != (button ? 1 : m_Held.axisValue)) {
        return;
      }
      if (button) {
        SDL_JoystickSetVirtualButton(m_Joystick, m_Held.button, 0);
      } else {
        SDL_JoystickSetVirtualAxis(m_Joystick, m_Held.axis, 0);
      }
      m_Releasing = true;
      return;
    }
    if (now != 0) {
      return;
    }
    m_Held = {};
    m_Releasing = false;
    m_Presses++;
    m_Release.stop();
  }

  SDL_Joystick* m_Joystick = nullptr;
  QTimer m_Release;
  press_t m_Held;
  bool m_Releasing = false;
  int m_Presses = 0;
};

// Takes the file's one command away, so that each runs once.
void runCommand(const QString& path, QQuickWindow* window, test_pad_t& pad)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return;
  }
  const QByteArray command = file.readAll().trimmed();
  file.close();
  QFile::remove(path);
  if (command == "hide") {
    window->hide();
  } else if (command == "show") {
    window->show();
  } else if (command.startsWith("pad ")) {
    pad.command(command.mid(4));
  }
}

void startObserving()
{
  const QString trustedCa = qEnvironmentVariable("TP_TRUST_CA");
  if (!trustedCa.isEmpty()) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(trustedCa));
    QSslConfiguration::setDefaultConfiguration(config);
  }
  const QString reportFile = qEnvironmentVariable("TP_WINDOW_REPORT");
  const QByteArray inactivity = qgetenv("TP_WINDOW_INACTIVITY_MS");
  const QString commandFile = qEnvironmentVariable("TP_WINDOW_COMMANDS");
  if (reportFile.isEmpty() && inactivity.isEmpty() && commandFile.isEmpty()) {
    return;
  }
  struct observed_t {
    bool seamSet = false;
    bool watching = false;
    bool ending = false;
    int shows = 0;
    test_pad_t pad;
  };
  auto* timer = new QTimer(QCoreApplication::instance());
  auto* state = new observed_t;
  QObject::connect(timer, &QTimer::destroyed, [state] { delete state; });
  // The window is torn down after the event loop: nothing is reported from then on.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, timer, [state, timer] {
    state->ending = true;
    timer->stop();
    state->pad.detach();
  });
  QObject::connect(timer, &QTimer::timeout, timer, [reportFile, inactivity, commandFile, state, timer] {
    QQuickWindow* window = legacyWindow();
    if (window == nullptr) {
      return;
    }
    if (!state->watching) {
      state->watching = true;
      state->shows = window->isVisible() ? 1 : 0;
      // A program may end right after the window was shown or hidden, before the next tick.
      QObject::connect(window, &QWindow::visibleChanged, timer, [window, state, reportFile](bool visible) {
        state->shows += visible ? 1 : 0;
        if (!reportFile.isEmpty() && !state->ending) {
          writeWhole(reportFile, report(window, state->shows, state->pad.state()));
        }
      });
    }
    if (!state->seamSet && !inactivity.isEmpty()) {
      window->setProperty("inactivityTimeoutMs", inactivity.toInt());
      state->seamSet = true;
    }
    if (!commandFile.isEmpty()) {
      runCommand(commandFile, window, state->pad);
    }
    if (!reportFile.isEmpty()) {
      writeWhole(reportFile, report(window, state->shows, state->pad.state()));
    }
  });
  timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startObserving)

// Gamepad navigation of the pages: SDL virtual gamepads drive the navigation object, and the
// keys it sends are recorded by an item of a real window that has the keyboard focus on a
// private X server.

#include "sdlgamepadkeynavigation.h"
#include "streamingpreferences.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTimer>

#include <SDL.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct sent_key_t {
  QEvent::Type type;
  int key;
  Qt::KeyboardModifiers modifiers;

  bool operator==(const sent_key_t& other) const {
    return type == other.type && key == other.key && modifiers == other.modifiers;
  }
};

void PrintTo(const sent_key_t& k, std::ostream* os) {
  *os << (k.type == QEvent::KeyPress ? "press " : "release ")
      << QKeySequence(k.key).toString().toStdString()
      << (k.modifiers & Qt::ShiftModifier ? "+shift" : "");
}

sent_key_t press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return {QEvent::KeyPress, key, modifiers};
}
sent_key_t release(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return {QEvent::KeyRelease, key, modifiers};
}
std::vector<sent_key_t> tap(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return {press(key, modifiers), release(key, modifiers)};
}

// The focused item of a window: keeps every key event it receives.
class key_recorder_t : public QQuickItem {
public:
  explicit key_recorder_t(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemIsFocusScope);
    setFocus(true);
  }
  std::vector<sent_key_t> take() { return std::exchange(m_Keys, {}); }
  const std::vector<sent_key_t>& keys() const { return m_Keys; }

protected:
  void keyPressEvent(QKeyEvent* event) override { record(event); }
  void keyReleaseEvent(QKeyEvent* event) override { record(event); }

private:
  void record(QKeyEvent* event) {
    m_Keys.push_back({event->type(), event->key(), event->modifiers()});
    event->accept();
  }
  std::vector<sent_key_t> m_Keys;
};

// Runs the event loop until the condition holds; false after 10 s.
bool waitFor(const std::function<bool()>& condition) {
  for (int waited = 0; !condition(); waited += 10) {
    if (waited >= 10000) {
      return false;
    }
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs the event loop for a while, for checks that something does not happen.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

int queuedUserEvents() {
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT);
}

// A poll takes every event off SDL's queue, so a marker event that disappears shows that a
// whole poll ran after this call.
void pushMarker() {
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

[[nodiscard]] bool waitForPoll() {
  pushMarker();
  return waitFor([] { return queuedUserEvents() == 0; });
}

// A virtual joystick SDL takes for a game controller; its buttons are numbered as SDL's game
// controller buttons and its axes as SDL's game controller axes.
class virtual_pad_t {
public:
  explicit virtual_pad_t(Uint16 product = 0x0097,
                         SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = 15;
    desc.vendor_id = 0x7A11;
    desc.product_id = product;
    desc.name = "Tallowfen Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) {
      m_Joystick = SDL_JoystickOpen(index);
      m_Id = SDL_JoystickInstanceID(m_Joystick);
    }
  }
  ~virtual_pad_t() { detach(); }
  virtual_pad_t(const virtual_pad_t&) = delete;
  virtual_pad_t& operator=(const virtual_pad_t&) = delete;

  bool ok() const { return m_Joystick != nullptr; }
  SDL_JoystickID id() const { return m_Id; }
  int deviceIndex() const {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id()) {
        return i;
      }
    }
    return -1;
  }
  void button(int button, bool down) {
    SDL_JoystickSetVirtualButton(m_Joystick, button, down ? 1 : 0);
  }
  void stick(Sint16 x, Sint16 y) {
    SDL_JoystickSetVirtualAxis(m_Joystick, SDL_CONTROLLER_AXIS_LEFTX, x);
    SDL_JoystickSetVirtualAxis(m_Joystick, SDL_CONTROLLER_AXIS_LEFTY, y);
  }
  void detach() {
    if (m_Joystick == nullptr) {
      return;
    }
    const int index = deviceIndex();
    SDL_JoystickClose(m_Joystick);
    m_Joystick = nullptr;
    if (index >= 0) {
      SDL_JoystickDetachVirtual(index);
    }
  }

private:
  SDL_Joystick* m_Joystick = nullptr;
  SDL_JoystickID m_Id = -1;
};

// The joystick subsystem held for the virtual pads, with their input taken while no SDL
// window has focus.
class joysticks_t {
public:
  joysticks_t() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    m_Ok = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) == 0;
  }
  ~joysticks_t() {
    if (m_Ok) {
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
    }
  }
  bool ok() const { return m_Ok; }

private:
  bool m_Ok = false;
};

// A shown window whose one item has the focus, and the window holding the keyboard focus.
class focused_view_t {
public:
  focused_view_t() {
    m_View.resize(320, 240);
    m_Recorder = new key_recorder_t(m_View.contentItem());
    m_View.show();
    m_View.requestActivate();
  }
  [[nodiscard]] bool waitForFocus() {
    m_View.requestActivate();
    return waitFor([this] { return QGuiApplication::focusWindow() == &m_View; });
  }
  key_recorder_t& keys() { return *m_Recorder; }
  QQuickView& view() { return m_View; }

private:
  QQuickView m_View;
  key_recorder_t* m_Recorder;
};

class GamepadNavigation : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_Joysticks.ok()) << SDL_GetError();
    ASSERT_TRUE(m_Pad.ok()) << SDL_GetError();
    ASSERT_TRUE(m_Window.waitForFocus());
    // The time of the last stick move starts at 0, so SDL's clock must be past one repeat.
    ASSERT_TRUE(waitFor([] { return SDL_GetTicks() > 200; }));
  }

  // Enabled with the window focused, past the first poll.
  [[nodiscard]] bool start(SdlGamepadKeyNavigation& nav) {
    nav.enable();
    nav.notifyWindowFocus(true);
    return waitForPoll();
  }

  // The keys a button sends while pressed and then released.
  std::vector<sent_key_t> pressAndRelease(SDL_GameControllerButton button) {
    m_Window.keys().take();
    m_Pad.button(button, true);
    EXPECT_TRUE(waitForPoll());
    m_Pad.button(button, false);
    EXPECT_TRUE(waitForPoll());
    return m_Window.keys().take();
  }

  joysticks_t m_Joysticks;
  virtual_pad_t m_Pad;
  focused_view_t m_Window;
  StreamingPreferences m_Prefs;
};

struct button_case_t {
  SDL_GameControllerButton button;
  bool uiMode;
  bool swapFaceButtons;
  std::vector<sent_key_t> keys;
};

TEST_F(GamepadNavigation, ButtonsSendTheirKeysByModeAndFaceButtonSwap) {
  const std::vector<sent_key_t> none;
  const std::vector<button_case_t> cases = {
      {SDL_CONTROLLER_BUTTON_A, false, false, tap(Qt::Key_Return)},
      {SDL_CONTROLLER_BUTTON_A, true, false, tap(Qt::Key_Space)},
      {SDL_CONTROLLER_BUTTON_A, false, true, tap(Qt::Key_Escape)},
      {SDL_CONTROLLER_BUTTON_A, true, true, tap(Qt::Key_Escape)},
      {SDL_CONTROLLER_BUTTON_B, false, false, tap(Qt::Key_Escape)},
      {SDL_CONTROLLER_BUTTON_B, true, false, tap(Qt::Key_Escape)},
      {SDL_CONTROLLER_BUTTON_B, false, true, tap(Qt::Key_Return)},
      {SDL_CONTROLLER_BUTTON_B, true, true, tap(Qt::Key_Space)},
      {SDL_CONTROLLER_BUTTON_X, false, false, tap(Qt::Key_Menu)},
      {SDL_CONTROLLER_BUTTON_X, false, true, tap(Qt::Key_Hangup)},
      {SDL_CONTROLLER_BUTTON_Y, false, false, tap(Qt::Key_Hangup)},
      {SDL_CONTROLLER_BUTTON_Y, true, true, tap(Qt::Key_Menu)},
      {SDL_CONTROLLER_BUTTON_START, false, false, tap(Qt::Key_Hangup)},
      {SDL_CONTROLLER_BUTTON_START, true, true, tap(Qt::Key_Hangup)},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, false, false, tap(Qt::Key_Up)},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, true, true, tap(Qt::Key_Tab, Qt::ShiftModifier)},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, false, true, tap(Qt::Key_Down)},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, true, false, tap(Qt::Key_Tab)},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, true, true, tap(Qt::Key_Left)},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true, false, tap(Qt::Key_Right)},
      {SDL_CONTROLLER_BUTTON_BACK, false, false, none},
      {SDL_CONTROLLER_BUTTON_GUIDE, true, false, none},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, false, false, none},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, false, true, none},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false, false, none},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true, true, none},
  };

  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  for (const button_case_t& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << SDL_GameControllerGetStringForButton(c.button) << (c.uiMode ? " ui" : "")
                 << (c.swapFaceButtons ? " swapped" : ""));
    // Both are read at each event, without restarting anything.
    m_Prefs.swapFaceButtons = c.swapFaceButtons;
    nav.setUiNavMode(c.uiMode);
    EXPECT_EQ(pressAndRelease(c.button), c.keys);
  }
}

struct stick_case_t {
  Sint16 x;
  Sint16 y;
  bool uiMode;
  std::vector<sent_key_t> keys;
};

TEST_F(GamepadNavigation, TheLeftStickPastItsThresholdSendsOneDirection) {
  const std::vector<sent_key_t> none;
  const std::vector<stick_case_t> cases = {
      {0, -32768, false, tap(Qt::Key_Up)},
      {0, -32768, true, tap(Qt::Key_Tab, Qt::ShiftModifier)},
      {0, 32767, false, tap(Qt::Key_Down)},
      {0, 32767, true, tap(Qt::Key_Tab)},
      {-32768, 0, false, tap(Qt::Key_Left)},
      {-32768, 0, true, tap(Qt::Key_Left)},
      {32767, 0, true, tap(Qt::Key_Right)},
      // Diagonals: only the vertical direction.
      {32767, 32767, false, tap(Qt::Key_Down)},
      {-32768, -32768, false, tap(Qt::Key_Up)},
      {32767, -32768, true, tap(Qt::Key_Tab, Qt::ShiftModifier)},
      {-32768, 32767, true, tap(Qt::Key_Tab)},
      // The threshold itself is not past it.
      {0, 30000, false, none},
      {0, -30000, false, none},
      {30000, 0, false, none},
      {-30000, 0, false, none},
      {30000, -30000, true, none},
      {-30000, 30001, false, tap(Qt::Key_Down)},
      {30001, 30000, false, tap(Qt::Key_Right)},
      {-30001, -30000, false, tap(Qt::Key_Left)},
      {0, -30001, false, tap(Qt::Key_Up)},
      {-1000, 2000, false, none},
  };

  for (const stick_case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.uiMode ? " ui" : ""));
    // A fresh object: no recent stick move holds this one back.
    SdlGamepadKeyNavigation nav(&m_Prefs);
    nav.setUiNavMode(c.uiMode);
    ASSERT_TRUE(start(nav));
    m_Window.keys().take();
    m_Pad.stick(c.x, c.y);
    ASSERT_TRUE(waitForPoll());
    // Press and release come at once, with nothing between.
    EXPECT_EQ(m_Window.keys().take(), c.keys);
    m_Pad.stick(0, 0);
    ASSERT_TRUE(waitForPoll());
    m_Window.keys().take();
  }
}

TEST_F(GamepadNavigation, AHeldStickRepeatsAndAHeldButtonDoesNot) {
  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  m_Pad.button(SDL_CONTROLLER_BUTTON_A, true);
  m_Pad.stick(0, 32767);

  key_recorder_t& keys = m_Window.keys();
  const auto count = [&keys](const sent_key_t& key) {
    return std::count(keys.keys().begin(), keys.keys().end(), key);
  };
  ASSERT_TRUE(waitFor([&] { return count(press(Qt::Key_Down)) >= 3; }));
  m_Pad.stick(0, 0);
  ASSERT_TRUE(waitForPoll());

  std::vector<sent_key_t> expected = {press(Qt::Key_Return)};
  for (int i = 0; i < count(press(Qt::Key_Down)); i++) {
    expected.push_back(press(Qt::Key_Down));
    expected.push_back(release(Qt::Key_Down));
  }
  EXPECT_EQ(keys.take(), expected);

  m_Pad.button(SDL_CONTROLLER_BUTTON_A, false);
  ASSERT_TRUE(waitForPoll());
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(keys.take(), std::vector<sent_key_t>{release(Qt::Key_Return)});
}

TEST_F(GamepadNavigation, NothingIsPolledWhileTheWindowLacksFocusOrNavigationIsDisabled) {
  SdlGamepadKeyNavigation nav(&m_Prefs);

  // Not enabled yet, though told of the focus.
  nav.notifyWindowFocus(true);
  m_Pad.button(SDL_CONTROLLER_BUTTON_A, true);
  pushMarker();
  runFor(300);
  EXPECT_EQ(queuedUserEvents(), 1);
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{});

  // Enabled: the press from before is not sent, later ones are.
  nav.enable();
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{});
  EXPECT_EQ(pressAndRelease(SDL_CONTROLLER_BUTTON_B), tap(Qt::Key_Escape));

  // The window loses focus: no polling, and a button pressed meanwhile is dropped.
  nav.notifyWindowFocus(false);
  m_Pad.button(SDL_CONTROLLER_BUTTON_A, false);
  m_Pad.button(SDL_CONTROLLER_BUTTON_Y, true);
  pushMarker();
  runFor(300);
  EXPECT_EQ(queuedUserEvents(), 1);
  nav.notifyWindowFocus(true);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{});
  m_Pad.button(SDL_CONTROLLER_BUTTON_Y, false);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{release(Qt::Key_Hangup)});

  // Disabled: no polling either.
  nav.disable();
  m_Pad.button(SDL_CONTROLLER_BUTTON_B, true);
  pushMarker();
  runFor(300);
  EXPECT_EQ(queuedUserEvents(), 1);
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{});
}

TEST_F(GamepadNavigation, PadsAddedAndRemovedWhileEnabled) {
  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  EXPECT_EQ(nav.getConnectedGamepads(), 1);

  auto second = std::make_unique<virtual_pad_t>(0x0096);
  ASSERT_TRUE(second->ok()) << SDL_GetError();
  EXPECT_EQ(nav.getConnectedGamepads(), 2);
  // Opened by the poll that sees it added; its stick drives the next one.
  ASSERT_TRUE(waitForPoll());
  m_Window.keys().take();
  second->stick(32767, 0);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), tap(Qt::Key_Right));
  second->stick(0, 0);

  second->detach();
  EXPECT_EQ(nav.getConnectedGamepads(), 1);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(pressAndRelease(SDL_CONTROLLER_BUTTON_A), tap(Qt::Key_Return));
  nav.disable();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

TEST_F(GamepadNavigation, AnAddedEventForAnOpenPadKeepsItOpenedOnce) {
  // Held here too, so that SDL does not close the pads itself when the object lets go.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  {
    SdlGamepadKeyNavigation nav(&m_Prefs);
    ASSERT_TRUE(start(nav));
    ASSERT_NE(SDL_GameControllerFromInstanceID(m_Pad.id()), nullptr);
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    added.cdevice.which = m_Pad.deviceIndex();
    SDL_PushEvent(&added);
    ASSERT_TRUE(waitForPoll());
    EXPECT_EQ(pressAndRelease(SDL_CONTROLLER_BUTTON_X), tap(Qt::Key_Menu));
  }
  EXPECT_EQ(SDL_GameControllerFromInstanceID(m_Pad.id()), nullptr);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TEST_F(GamepadNavigation, EnableAndDisableTwiceChangeNothing) {
  SdlGamepadKeyNavigation nav(&m_Prefs);
  nav.disable();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  nav.enable();
  nav.enable();
  nav.notifyWindowFocus(true);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(pressAndRelease(SDL_CONTROLLER_BUTTON_DPAD_LEFT), tap(Qt::Key_Left));
  nav.disable();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);

  // A second disable does not release what someone else holds.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  nav.enable();
  nav.disable();
  nav.disable();
  EXPECT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TEST_F(GamepadNavigation, ConnectedGamepadsCountsOnlyGameControllers) {
  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  EXPECT_EQ(nav.getConnectedGamepads(), 1);
  virtual_pad_t stick(0x0095, SDL_JOYSTICK_TYPE_UNKNOWN);
  ASSERT_TRUE(stick.ok()) << SDL_GetError();
  virtual_pad_t pad(0x0094);
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  EXPECT_EQ(nav.getConnectedGamepads(), 2);
  pad.detach();
  EXPECT_EQ(nav.getConnectedGamepads(), 1);
}

TEST_F(GamepadNavigation, KeysGoToTheWindowThatHasTheFocus) {
  focused_view_t other;
  ASSERT_TRUE(other.waitForFocus());
  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  other.keys().take();
  m_Pad.button(SDL_CONTROLLER_BUTTON_B, true);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(other.keys().take(), std::vector<sent_key_t>{press(Qt::Key_Escape)});
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{});

  ASSERT_TRUE(m_Window.waitForFocus());
  m_Pad.button(SDL_CONTROLLER_BUTTON_B, false);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{release(Qt::Key_Escape)});
  EXPECT_EQ(other.keys().take(), std::vector<sent_key_t>{});

  // With no window focused the keys go nowhere, not to the window that had the focus last.
  other.view().hide();
  m_Window.view().hide();
  ASSERT_TRUE(waitFor([] { return QGuiApplication::focusWindow() == nullptr; }));
  EXPECT_EQ(pressAndRelease(SDL_CONTROLLER_BUTTON_A), std::vector<sent_key_t>{});
  EXPECT_EQ(other.keys().take(), std::vector<sent_key_t>{});
}

TEST_F(GamepadNavigation, PadsShareOneStickRepeatTime) {
  virtual_pad_t second(0x0096);
  ASSERT_TRUE(second.ok()) << SDL_GetError();
  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  m_Window.keys().take();
  m_Pad.stick(0, 32767);
  second.stick(-32768, 0);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), tap(Qt::Key_Down));
}

// The calls the pages make, from QML, and the keys reaching a QML item with the focus.
TEST_F(GamepadNavigation, PagesDriveItFromQmlAndTheirItemsGetTheKeys) {
  SdlGamepadKeyNavigation nav(&m_Prefs);
  QQuickView& view = m_Window.view();
  view.engine()->rootContext()->setContextProperty(QStringLiteral("navigation"), &nav);
  QQmlComponent component(view.engine());
  component.setData(R"(
import QtQuick
Item {
  property string keys: ""
  property int pads: -1
  focus: true
  function note(kind, event) {
    keys += kind + event.key + ((event.modifiers & Qt.ShiftModifier) ? "+shift" : "") + ";"
    event.accepted = true
  }
  Keys.onPressed: (event) => note("press ", event)
  Keys.onReleased: (event) => note("release ", event)
  Component.onCompleted: {
    navigation.setUiNavMode(true)
    navigation.enable()
    navigation.enable()
    navigation.notifyWindowFocus(true)
    pads = navigation.getConnectedGamepads()
  }
}
)",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  auto* item = qobject_cast<QQuickItem*>(root.get());
  item->setParentItem(view.contentItem());
  item->forceActiveFocus();
  EXPECT_EQ(item->property("pads").toInt(), 1);

  ASSERT_TRUE(waitForPoll());
  m_Pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  ASSERT_TRUE(waitForPoll());
  m_Pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  ASSERT_TRUE(waitForPoll());
  const QString tab = QString::number(Qt::Key_Tab);
  EXPECT_EQ(item->property("keys").toString(),
            QStringLiteral("press %1+shift;release %1+shift;").arg(tab));
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{});

  QMetaObject::invokeMethod(&nav, "disable");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

TEST_F(GamepadNavigation, SdlQuitEndsTheApplication) {
  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(GamepadNavigation, SavedUserMappingsMakeAJoystickAPad) {
  virtual_pad_t stick(0x0093, SDL_JOYSTICK_TYPE_UNKNOWN);
  ASSERT_TRUE(stick.ok()) << SDL_GetError();
  char guid[64];
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(stick.deviceIndex()), guid, sizeof guid);
  {
    QSettings settings;
    settings.beginWriteArray(QStringLiteral("gcmapping"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("guid"), QString::fromLatin1(guid));
    settings.setValue(QStringLiteral("mapping"),
                      QStringLiteral("Tallowfen Test Stick,a:b3,b:b2,leftx:a0,lefty:a1"));
    settings.endArray();
  }

  SdlGamepadKeyNavigation nav(&m_Prefs);
  ASSERT_TRUE(start(nav));
  EXPECT_EQ(nav.getConnectedGamepads(), 2);
  m_Window.keys().take();
  // Its fourth button is A now.
  stick.button(3, true);
  ASSERT_TRUE(waitForPoll());
  EXPECT_EQ(m_Window.keys().take(), std::vector<sent_key_t>{press(Qt::Key_Return)});
}

} // namespace

#pragma once
// What the input tests share: SDL's log lines caught, a session whose event routing feeds a
// handler, virtual gamepads with their feedback callbacks, and a private home for settings and
// caches.

#include "streaming/input/input.h"
#include "streaming/session.h"

#include <SDL.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Reaches the session's event routing, as its event loop does.
class SessionTestAccess {
public:
  static void setInputHandler(Session& session, SdlInputHandler* handler) {
    session.m_InputHandler = handler;
  }
  static bool handleEvent(Session& session, SDL_Event& event) { return session.handleEvent(event); }
};

namespace input_test {

// SDL's log lines since the last clear().
class log_t {
public:
  static log_t& get();
  void install();
  void clear();
  bool contains(const std::string& text) const;
  std::vector<std::string> lines() const;

private:
  static void SDLCALL output(void* userdata, int category, SDL_LogPriority priority,
                             const char* message);
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Lines;
};

// A virtual game controller of SDL: 21 buttons, 6 axes, rumble, trigger rumble and a light
// whose requests it records.
class virtual_pad_t {
public:
  explicit virtual_pad_t(const char* name, Uint16 vendor = 0x7A11, Uint16 product = 0x0001,
                         SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER, int buttons = 21,
                         int axes = 6, int hats = 0);
  ~virtual_pad_t();
  virtual_pad_t(const virtual_pad_t&) = delete;
  virtual_pad_t& operator=(const virtual_pad_t&) = delete;

  bool ok() const { return m_Joystick != nullptr; }
  SDL_JoystickID id() const { return m_Id; }
  void button(int button, bool down);
  void axis(int axis, Sint16 value);

  // The last feedback requests: "rumble 1 2", "triggers 3 4", "led 5 6 7".
  std::vector<std::string> feedback() const;

private:
  static int SDLCALL rumble(void* userdata, Uint16 low, Uint16 high);
  static int SDLCALL rumbleTriggers(void* userdata, Uint16 left, Uint16 right);
  static int SDLCALL setLed(void* userdata, Uint8 red, Uint8 green, Uint8 blue);
  void record(std::string line);

  SDL_Joystick* m_Joystick = nullptr;
  SDL_JoystickID m_Id = -1;
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Feedback;
};

// The X window of an SDL window, 0 when it has none.
unsigned long x11Window(SDL_Window* window);

// Takes every queued SDL event and hands it to the session's routing, for `ms` milliseconds.
void pump(Session& session, int ms = 100);

// Input timers on a clock that moves only when the test moves it; a timer that falls due runs
// on the thread that moves the clock.
class virtual_timers_t : public InputTimers::Scheduler {
public:
  SDL_TimerID add(Uint32 intervalMs, SDL_TimerCallback callback, void* param) override;
  void remove(SDL_TimerID id) override;
  // Moves the clock on by `ms`, running the timers due on the way in the order they fall due.
  void advance(Uint32 ms);

private:
  struct timer_t {
    Uint32 due = 0;
    Uint32 interval = 0;
    SDL_TimerCallback callback = nullptr;
    void* param = nullptr;
  };
  std::mutex m_Mutex;
  Uint32 m_Now = 0;
  SDL_TimerID m_NextId = 1;
  std::map<SDL_TimerID, timer_t> m_Timers;
};

} // namespace input_test

#include "input_test_support.h"

#include <SDL_syswm.h>

#include <chrono>
#include <thread>

namespace input_test {

log_t& log_t::get() {
  static log_t log;
  return log;
}

void log_t::install() {
  SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO);
  SDL_LogSetOutputFunction(output, this);
}

void log_t::clear() {
  std::lock_guard lock{m_Mutex};
  m_Lines.clear();
}

bool log_t::contains(const std::string& text) const {
  std::lock_guard lock{m_Mutex};
  for (const std::string& line : m_Lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> log_t::lines() const {
  std::lock_guard lock{m_Mutex};
  return m_Lines;
}

void SDLCALL log_t::output(void* userdata, int, SDL_LogPriority, const char* message) {
  auto* log = static_cast<log_t*>(userdata);
  std::lock_guard lock{log->m_Mutex};
  log->m_Lines.emplace_back(message);
}

virtual_pad_t::virtual_pad_t(const char* name, Uint16 vendor, Uint16 product, SDL_JoystickType type,
                             int buttons, int axes, int hats) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = static_cast<Uint16>(type);
  desc.naxes = static_cast<Uint16>(axes);
  desc.nbuttons = static_cast<Uint16>(buttons);
  desc.nhats = static_cast<Uint16>(hats);
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = name;
  desc.userdata = this;
  desc.Rumble = rumble;
  desc.RumbleTriggers = rumbleTriggers;
  desc.SetLED = setLed;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) {
    return;
  }
  m_Joystick = SDL_JoystickOpen(index);
  if (m_Joystick != nullptr) {
    m_Id = SDL_JoystickInstanceID(m_Joystick);
  }
}

virtual_pad_t::~virtual_pad_t() {
  if (m_Joystick == nullptr) {
    return;
  }
  SDL_JoystickClose(m_Joystick);
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_JoystickGetDeviceInstanceID(i) == m_Id) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
}

void virtual_pad_t::button(int button, bool down) {
  SDL_JoystickSetVirtualButton(m_Joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
}

void virtual_pad_t::axis(int axis, Sint16 value) {
  SDL_JoystickSetVirtualAxis(m_Joystick, axis, value);
}

std::vector<std::string> virtual_pad_t::feedback() const {
  std::lock_guard lock{m_Mutex};
  return m_Feedback;
}

void virtual_pad_t::record(std::string line) {
  std::lock_guard lock{m_Mutex};
  m_Feedback.push_back(std::move(line));
}

int SDLCALL virtual_pad_t::rumble(void* userdata, Uint16 low, Uint16 high) {
  static_cast<virtual_pad_t*>(userdata)->record("rumble " + std::to_string(low) + " " +
                                                std::to_string(high));
  return 0;
}

int SDLCALL virtual_pad_t::rumbleTriggers(void* userdata, Uint16 left, Uint16 right) {
  static_cast<virtual_pad_t*>(userdata)->record("triggers " + std::to_string(left) + " " +
                                                std::to_string(right));
  return 0;
}

int SDLCALL virtual_pad_t::setLed(void* userdata, Uint8 red, Uint8 green, Uint8 blue) {
  static_cast<virtual_pad_t*>(userdata)->record("led " + std::to_string(red) + " " +
                                                std::to_string(green) + " " + std::to_string(blue));
  return 0;
}

unsigned long x11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return 0;
  }
  return info.info.x11.window;
}

void pump(Session& session, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      if (event.type == SDL_QUIT) {
        // Left in the queue's place for the test to see.
        SDL_PushEvent(&event);
        return;
      }
      // A session of no host has no settings for the window's events.
      if (event.type != SDL_WINDOWEVENT) {
        SessionTestAccess::handleEvent(session, event);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
}

SDL_TimerID virtual_timers_t::add(Uint32 intervalMs, SDL_TimerCallback callback, void* param) {
  std::lock_guard lock{m_Mutex};
  const SDL_TimerID id = m_NextId++;
  m_Timers[id] = timer_t{m_Now + intervalMs, intervalMs, callback, param};
  return id;
}

void virtual_timers_t::remove(SDL_TimerID id) {
  std::lock_guard lock{m_Mutex};
  m_Timers.erase(id);
}

void virtual_timers_t::advance(Uint32 ms) {
  std::unique_lock lock{m_Mutex};
  const Uint32 until = m_Now + ms;
  for (;;) {
    // The first due by then; among equals the one added first.
    auto next = m_Timers.end();
    for (auto it = m_Timers.begin(); it != m_Timers.end(); ++it) {
      if (it->second.due <= until && (next == m_Timers.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == m_Timers.end()) {
      break;
    }
    m_Now = next->second.due;
    const SDL_TimerID id = next->first;
    const timer_t timer = next->second;
    // The callback may remove timers, and takes the timer set's own lock.
    lock.unlock();
    const Uint32 again = timer.callback(timer.interval, timer.param);
    lock.lock();
    const auto still = m_Timers.find(id);
    if (still != m_Timers.end()) {
      if (again == 0) {
        m_Timers.erase(still);
      } else {
        still->second.due = m_Now + again;
        still->second.interval = again;
      }
    }
  }
  m_Now = until;
}

} // namespace input_test

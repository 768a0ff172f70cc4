#pragma once
// Events as a window and the event monitors see them: mouse buttons and movement, key
// presses with their virtual key code and modifier flags, and the pointer's location.
//
// On the stand-in a panel's events come from the X server named by DISPLAY (NSPanel.h).
// Key monitors see the server's key presses through XInput 2: a global monitor the presses
// that go to other programs' windows, a local one those that go to this program's panels
// (before the panel itself, which gets them only when the monitor hands them on). A press
// that this program posted with CGEventPost carries this process as its source; every other
// press, injected by another client or typed, carries none.

#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>
#include <functional>
#include <memory>

using NSPoint = CGPoint;

using NSEventType = std::uint32_t;
inline constexpr NSEventType NSEventTypeLeftMouseDown = 1;
inline constexpr NSEventType NSEventTypeLeftMouseUp = 2;
inline constexpr NSEventType NSEventTypeMouseMoved = 5;
inline constexpr NSEventType NSEventTypeLeftMouseDragged = 6;
inline constexpr NSEventType NSEventTypeKeyDown = 10;

using NSEventMask = std::uint64_t;
inline constexpr NSEventMask NSEventMaskKeyDown = 1ull << NSEventTypeKeyDown;

using NSEventModifierFlags = std::uint64_t;
inline constexpr NSEventModifierFlags NSEventModifierFlagCapsLock = 1ull << 16;
inline constexpr NSEventModifierFlags NSEventModifierFlagShift = 1ull << 17;
inline constexpr NSEventModifierFlags NSEventModifierFlagControl = 1ull << 18;
inline constexpr NSEventModifierFlags NSEventModifierFlagOption = 1ull << 19;
inline constexpr NSEventModifierFlags NSEventModifierFlagCommand = 1ull << 20;
inline constexpr NSEventModifierFlags NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000ull;

class NSEvent {
public:
  struct fields_t {
    NSEventType type = 0;
    NSPoint location_in_window{0, 0}; // window points, origin at the bottom left
    std::int64_t window_number = 0;
    std::uint16_t key_code = 0;
    NSEventModifierFlags modifier_flags = 0;
    bool repeat = false;
    std::int64_t source_pid = 0; // 0 for a press nobody in this program posted
  };
  explicit NSEvent(const fields_t& fields) : m_fields(fields) {}

  NSEventType type() const { return m_fields.type; }
  NSPoint locationInWindow() const { return m_fields.location_in_window; }
  std::int64_t windowNumber() const { return m_fields.window_number; }
  std::uint16_t keyCode() const { return m_fields.key_code; }
  NSEventModifierFlags modifierFlags() const { return m_fields.modifier_flags; }
  bool isARepeat() const { return m_fields.repeat; }
  // What CGEventGetIntegerValueField(event.CGEvent, kCGEventSourceUnixProcessID) reads.
  std::int64_t macsim_sourceUnixProcessID() const { return m_fields.source_pid; }

  // The pointer in screen points, origin at the bottom left of the first screen.
  static NSPoint mouseLocation();

  using monitor_t = std::uint64_t;
  // Handlers run on the main thread. A local handler returns the event to hand on, or null
  // to swallow it. 0 when the window system cannot be reached.
  static monitor_t addGlobalMonitorForEventsMatchingMask(NSEventMask mask,
                                                        std::function<void(const NSEvent&)> handler);
  static monitor_t addLocalMonitorForEventsMatchingMask(
      NSEventMask mask, std::function<std::shared_ptr<NSEvent>(std::shared_ptr<NSEvent>)> handler);
  static void removeMonitor(monitor_t monitor);

private:
  fields_t m_fields;
};

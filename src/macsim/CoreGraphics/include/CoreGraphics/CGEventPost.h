#pragma once
// Event sources and synthesized events: keyboard, mouse and scroll-wheel events, posted
// into the window server, and moving the cursor.
//
// Posted events go to the X server named by DISPLAY, the one the capture stand-in shows:
// keys through XTest by their X key code (a text event types its characters, mapping a
// spare key code for characters the keyboard map lacks), mouse events as XTest pointer
// motion and buttons (CoreGraphics buttons 0, 1 and 2 are X buttons 1, 3 and 2; the other
// buttons from 3 on, back and forward first, are X buttons from 8 on), pixel scrolling as
// wheel clicks of 50 pixels (buttons 4 and 5 vertically, 6 and 7 horizontally; positive
// values scroll up and left), and the cursor warp with XWarpPointer. Without an X server
// nothing is delivered (one warning on standard error). Tests may ask for a record of what
// was posted (CoreGraphics/macsim_event_log.h).

#include <CoreGraphics/CGEvent.h>

#include <cstdint>

using CGEventSourceStateID = std::int32_t;
inline constexpr CGEventSourceStateID kCGEventSourceStatePrivate = -1;
inline constexpr CGEventSourceStateID kCGEventSourceStateCombinedSessionState = 0;
inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;

using CGEventType = std::uint32_t;
enum : CGEventType {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
  kCGEventRightMouseDragged = 7,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventOtherMouseDragged = 27,
};

using CGEventFlags = std::uint64_t;
using CGKeyCode = std::uint16_t;
using CGMouseButton = std::uint32_t;
using UniChar = std::uint16_t;
using UniCharCount = unsigned long;

using CGEventTapLocation = std::uint32_t;
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventTapLocation kCGSessionEventTap = 1;

using CGEventField = std::uint32_t;
enum : CGEventField {
  kCGMouseEventClickState = 1,
  kCGMouseEventButtonNumber = 3,
  kCGMouseEventDeltaX = 4,
  kCGMouseEventDeltaY = 5,
  kCGKeyboardEventKeycode = 9,
  kCGScrollWheelEventIsContinuous = 88,
};

using CGScrollEventUnit = std::uint32_t;
inline constexpr CGScrollEventUnit kCGScrollEventUnitPixel = 0;
inline constexpr CGScrollEventUnit kCGScrollEventUnitLine = 1;

// Sources are made even without an X server (events are then only recorded).
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);
void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source, double seconds);
double CGEventSourceGetPixelsPerLine(CGEventSourceRef source);
CFTypeID CGEventSourceGetTypeID();

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down);
// Two wheels at most; wheel2 is the horizontal one.
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units,
                                         std::uint32_t wheel_count, std::int32_t wheel1,
                                         std::int32_t wheel2 = 0);

void CGEventSetType(CGEventRef event, CGEventType type);
CGEventType CGEventGetType(CGEventRef event);
void CGEventSetLocation(CGEventRef event, CGPoint location);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetSource(CGEventRef event, CGEventSourceRef source);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* string);

void CGEventPost(CGEventTapLocation tap, CGEventRef event);
CGError CGWarpMouseCursorPosition(CGPoint point);

// The main display: the first active display (the primary XRandR output).
CGDirectDisplayID CGMainDisplayID();

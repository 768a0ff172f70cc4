#pragma once
// Coach marks: pointing and drawing on the host's picture together with the host and the
// other people of the stream. The marks themselves come with their own work; until then the
// client is never available, takes no mouse input and sends nothing.

#include <protocol/tf_extension.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Coach {

enum class Tool : std::int32_t {
  Off = 0,
  Point = 1,
  Draw = 2,
};

// "off", "point" or "draw"; `tool` is left alone for any other text.
bool toolFromName(const std::string& name, Tool& tool);
const char* toolName(Tool tool);

// A position on the host picture in the wire's units.
struct WirePoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

// The video's rectangle in the window, in points.
struct Region {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// How the client tells the host.
struct Sender {
  std::function<void(std::uint8_t kind, std::uint16_t sequence, WirePoint point, std::uint64_t time)> pointer;
  std::function<void(const TF_COACH_INK& ink)> ink;
  std::function<void(std::uint8_t mode)> mode;
  std::function<void(std::uint8_t kind)> request;
};

// One person of the stream's coach roster.
struct Person {
  std::uint8_t id = 0;
  std::uint8_t colour = 0;
  std::uint8_t kind = 0;
  std::uint8_t side = 0; // 1 for the local person's own entry, 0 for the host's side
  std::string name;
};

struct Status {
  bool available = false;
  Tool tool = Tool::Off;
  bool canPoint = false;
  bool canDraw = false;
  bool sessionDraws = false;
  bool asksDraw = false;
  bool needsAbsolutePointer = false;
  std::uint8_t ownId = 0;
  std::vector<Person> people;
};

class Client {
public:
  static Client* instance();

  void start(bool enabled, Sender sender, std::uint64_t nowMs);
  void stop();

  void setTool(Tool tool, std::uint64_t nowMs);
  void clearMine(std::uint64_t nowMs);
  void requestDraw(std::uint64_t nowMs);
  Tool tool() const;
  // Whether the client takes the mouse for pointing or drawing.
  bool ownsMouse() const;
  void setRelativeCapture(bool relative);

  // Window points, the video region, the stream size and the host time of the frame on screen.
  bool mouseDown(double x, double y, const Region& video, int streamWidth, int streamHeight,
                  std::uint64_t frameHostUs, std::uint64_t nowMs);
  bool mouseUp(double x, double y, const Region& video, int streamWidth, int streamHeight,
                std::uint64_t frameHostUs, std::uint64_t nowMs);
  bool mouseMove(double x, double y, const Region& video, int streamWidth, int streamHeight,
                  std::uint64_t frameHostUs, std::uint64_t nowMs);
  void mouseLeave(std::uint64_t nowMs);

  void receiveRoster(const TF_COACH_ROSTER& roster, std::uint64_t nowMs);
  void receivePointers(const TF_COACH_POINTERS& pointers, std::uint64_t nowMs);
  void receiveInk(const TF_COACH_INK_RELAY& ink, std::uint64_t nowMs);
  void receiveClear(const TF_COACH_CLEAR& clear, std::uint64_t nowMs);

  Status status() const;
  // Counts the changes of status(); the coach view reports a new value to its listener.
  std::uint64_t generation() const;

private:
  mutable std::mutex m_Lock;
  bool m_Started = false;
  bool m_RelativeCapture = false;
};

} // namespace Coach

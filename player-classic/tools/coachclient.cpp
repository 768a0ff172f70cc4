#include "coachclient.h"

namespace Coach {

bool toolFromName(const std::string& name, Tool& tool)
{
  for (Tool t : {Tool::Off, Tool::Point, Tool::Draw}) {
    if (name == toolName(t)) {
      tool = t;
      return true;
    }
  }
  return false;
}

const char* toolName(Tool tool)
{
  switch (tool) {
  case Tool::Off: return "off";
  case Tool::Point: return "point";
  case Tool::Draw: return "draw";
  }
  return "off";
}

Client* Client::instance()
{
  static Client client;
  return &client;
}

// The marks are not built: the client stays unavailable, so no tool is ever chosen and no
// message reaches the host.
void Client::start(bool, Sender, std::uint64_t)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Started = true;
}

void Client::stop()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Started = false;
  m_RelativeCapture = false;
}

void Client::setTool(Tool, std::uint64_t) {}

void Client::clearMine(std::uint64_t) {}

void Client::requestDraw(std::uint64_t) {}

Tool Client::tool() const
{
  return Tool::Off;
}

bool Client::ownsMouse() const
{
  return false;
}

void Client::setRelativeCapture(bool relative)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_RelativeCapture = relative;
}

bool Client::mouseDown(double, double, const Region&, int, int, std::uint64_t, std::uint64_t)
{
  return false;
}

bool Client::mouseUp(double, double, const Region&, int, int, std::uint64_t, std::uint64_t)
{
  return false;
}

bool Client::mouseMove(double, double, const Region&, int, int, std::uint64_t, std::uint64_t)
{
  return false;
}

void Client::mouseLeave(std::uint64_t) {}

void Client::receiveRoster(const TF_COACH_ROSTER&, std::uint64_t) {}

void Client::receivePointers(const TF_COACH_POINTERS&, std::uint64_t) {}

void Client::receiveInk(const TF_COACH_INK_RELAY&, std::uint64_t) {}

void Client::receiveClear(const TF_COACH_CLEAR&, std::uint64_t) {}

Status Client::status() const
{
  return Status();
}

// The status never changes while the marks are not built.
std::uint64_t Client::generation() const
{
  return 0;
}

} // namespace Coach

#include "streaming/video/presentpolicy.h"

#include <atomic>

namespace {

std::atomic<int> s_Mode{PresentModeSmooth};

} // namespace

PresentMode PresentPolicy::mode()
{
  return static_cast<PresentMode>(s_Mode.load(std::memory_order_relaxed));
}

void PresentPolicy::setMode(PresentMode mode)
{
  s_Mode.store(mode, std::memory_order_relaxed);
}

bool PresentPolicy::parse(const std::string& name, PresentMode& mode)
{
  for (PresentMode m : {PresentModeLowest, PresentModeBalanced, PresentModeSmooth}) {
    if (name == PresentPolicy::name(m)) {
      mode = m;
      return true;
    }
  }
  return false;
}

const char* PresentPolicy::name(PresentMode mode)
{
  switch (mode) {
  case PresentModeLowest: return "lowest";
  case PresentModeBalanced: return "balanced";
  default: return "smooth";
  }
}

int PresentPolicy::renderQueueTarget(PresentMode mode, bool queueHint, bool lenient)
{
  if (queueHint) {
    return 1;
  }
  if (mode == PresentModeSmooth && lenient) {
    return 2;
  }
  return 0;
}

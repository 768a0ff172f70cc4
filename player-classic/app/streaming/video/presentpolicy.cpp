#include "streaming/video/presentpolicy.h"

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

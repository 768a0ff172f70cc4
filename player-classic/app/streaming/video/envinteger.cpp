#include "streaming/video/envinteger.h"

#include <SDL.h>

#include <cstdlib>

bool envInteger(const char* name, int& value)
{
  const char* text = SDL_getenv(name);
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 0);
  if (end == text || *end != '\0') {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

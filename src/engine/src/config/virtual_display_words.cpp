#include "config/virtual_display_words.h"

namespace virtual_display {

mode_e mode_from_view(std::string_view text) {
  if (text == "off") {
    return mode_e::off;
  }
  if (text == "extend") {
    return mode_e::extend;
  }
  if (text == "private") {
    return mode_e::private_;
  }
  return mode_e::headless;
}

driver_e driver_from_view(std::string_view text) {
  if (text == "tallowfen") {
    return driver_e::tallowfen;
  }
  if (text == "sudovda") {
    return driver_e::sudovda;
  }
  if (text == "mttvdd") {
    return driver_e::mttvdd;
  }
  return driver_e::automatic;
}

std::string_view to_string(mode_e mode) {
  switch (mode) {
  case mode_e::off:
    return "off";
  case mode_e::headless:
    return "headless";
  case mode_e::extend:
    return "extend";
  case mode_e::private_:
    return "private";
  }
  return "headless";
}

std::string_view to_string(driver_e driver) {
  switch (driver) {
  case driver_e::automatic:
    return "auto";
  case driver_e::tallowfen:
    return "tallowfen";
  case driver_e::sudovda:
    return "sudovda";
  case driver_e::mttvdd:
    return "mttvdd";
  }
  return "auto";
}

} // namespace virtual_display

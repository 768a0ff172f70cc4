#pragma once
// Small pieces the tools bar's source files share.

#include <algorithm>
#include <vector>

#include "kp_coach/tools.h"

namespace kp_coach::tools::detail {

inline Command command(std::uint8_t tag, std::uint8_t arg = 0) {
  Command c;
  c.tag = tag;
  c.arg = arg;
  return c;
}

inline bool contains(const std::vector<ToolId>& ids, ToolId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace kp_coach::tools::detail

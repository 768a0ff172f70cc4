#include "LaunchServices/open_tool.h"

namespace macsim::launch_services {

const char* open_tool_path() {
  return MACSIM_OPEN_TOOL_PATH;
}

} // namespace macsim::launch_services

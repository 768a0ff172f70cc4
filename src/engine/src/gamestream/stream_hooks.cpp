// The streaming session's view of the host service: the running app and the cloud id of a
// paired client.
#include "gamestream/nvhttp.h"
#include "gamestream/process.h"
#include "stream/host_hooks.h"

namespace nvhttp {

void install_stream_hooks() {
  stream::set_host_hooks([] { return proc::proc.running(); }, &get_cloud_id_by_cert);
}

} // namespace nvhttp

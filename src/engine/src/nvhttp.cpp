// Placeholder until the GameStream host service lands: serves nothing, waits for shutdown.
#include "nvhttp.h"

#include "globals.h"
#include "logging.h"
#include "platform/common.h"

namespace nvhttp {
void start() {
  platf::set_thread_name("nvhttp");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);
  TF_LOG(debug) << "nvhttp: placeholder, no server runs";
  shutdown_event->view();
}
} // namespace nvhttp

// Placeholder until the local administration API lands: serves nothing, waits for shutdown.
#include "confighttp.h"

#include "globals.h"
#include "logging.h"
#include "platform/common.h"

namespace confighttp {
void start() {
  platf::set_thread_name("confighttp");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);
  TF_LOG(debug) << "confighttp: placeholder, no server runs";
  shutdown_event->view();
}
} // namespace confighttp

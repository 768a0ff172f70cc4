#include "stream/host_hooks.h"

#include <atomic>

namespace stream {
namespace {

// Constant-initialised, so a hook installed during static start-up is never lost.
std::atomic<running_app_f> running_app_hook{nullptr};
std::atomic<cloud_id_of_cert_f> cloud_id_hook{nullptr};

} // namespace

void set_host_hooks(running_app_f running_app, cloud_id_of_cert_f cloud_id_of_cert) {
  running_app_hook = running_app;
  cloud_id_hook = cloud_id_of_cert;
}

int running_app() {
  auto hook = running_app_hook.load();
  return hook ? hook() : 0;
}

std::string cloud_id_of_cert(const std::string& cert) {
  auto hook = cloud_id_hook.load();
  return hook ? hook(cert) : std::string{};
}

} // namespace stream

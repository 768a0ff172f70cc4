#pragma once
// What the streaming session asks of the host service above it. The host service installs
// the hooks at start; until then no app runs and no client has a cloud id.

#include <string>

namespace stream {

// The id of the app the host service runs, 0 for none.
using running_app_f = int (*)();
// The cloud id of the paired client holding this certificate, empty for none.
using cloud_id_of_cert_f = std::string (*)(const std::string& cert);

void set_host_hooks(running_app_f running_app, cloud_id_of_cert_f cloud_id_of_cert);

int running_app();
std::string cloud_id_of_cert(const std::string& cert);

} // namespace stream

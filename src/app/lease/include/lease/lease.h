#pragma once
// The app's presence lease on its engine. This first form holds no lease; the lease socket
// comes with the engine link's hosting work.

#include "webshell/app.h"

namespace lease {

class Lease {
public:
  bool is_held() const { return false; }
  // A new engine link was made: the lease task would connect again at once.
  void engine_changed() {}
};

// The lease socket task: without the hosting code there is no lease to hold, so it ends.
void lease_socket(const webshell::App& app);

} // namespace lease

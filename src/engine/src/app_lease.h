#pragma once
// The desktop app's presence lease on the engine.

namespace app_lease {
bool present();
} // namespace app_lease

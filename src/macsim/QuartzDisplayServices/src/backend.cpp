#include <QuartzDisplayServices/macsim_display_backend.h>

#include <cstdlib>

namespace macsim::display {
namespace {
std::mutex backend_mutex;
std::shared_ptr<backend_t> installed_backend;
std::shared_ptr<backend_t> automatic_backend;

// Without an X server the display system still shows one plain 1080p display.
std::shared_ptr<backend_t> makeBuiltInBackend() {
  auto fake = std::make_shared<fake_backend_t>();
  fake_backend_t::display_t display;
  display.id = 1;
  display.main = true;
  display.modes = {
      {1, 1920, 1080, 1920, 1080, 60.0, true, true},
      {2, 1280, 720, 1280, 720, 60.0, true, false},
  };
  display.current_mode = 1;
  fake->addDisplay(std::move(display));
  return fake;
}
} // namespace

std::shared_ptr<backend_t> currentBackend() {
  std::lock_guard lock{backend_mutex};
  if (installed_backend) {
    return installed_backend;
  }
  if (!automatic_backend) {
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') {
      automatic_backend = makeXBackend(name);
    }
    if (!automatic_backend) {
      automatic_backend = makeBuiltInBackend();
    }
  }
  return automatic_backend;
}

void setBackend(std::shared_ptr<backend_t> backend) {
  std::lock_guard lock{backend_mutex};
  installed_backend = std::move(backend);
}

} // namespace macsim::display

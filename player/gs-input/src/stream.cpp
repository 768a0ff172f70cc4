#include "gs_input/stream.h"

namespace gs_input::stream {

void InputStream::start() {
  started_ = true;
}

void InputStream::stop() {
  started_ = false;
}

int InputStream::qb_send_mouse_move_event(std::int16_t dx, std::int16_t dy) {
  (void)dx;
  (void)dy;
  return 0;
}

} // namespace gs_input::stream

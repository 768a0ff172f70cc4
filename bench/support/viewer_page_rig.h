#pragma once
// The browser page benchmarks' rig, inside the browser room (see enter_room): an X display
// (a private one when none is set), our engine with its browser viewer up on every address of
// the room, holding the desktop app's lease, and the page's host for invites, admissions and
// the page driver.
//
//   bench::enter_room(TF_ROOM_SCRIPT, argc, argv);
//   bench::viewer_page_rig_t rig{TF_ENGINE_PATH};
//   if (!rig.start()) return 1;
//   const auto url = rig.page().make_invite("Bench", false, "10.231.0.1");

#include <string>

#include <viewer_page_host.h>

#include "private_display.h"
#include "stream_host.h"

namespace bench {

class viewer_page_rig_t {
public:
  explicit viewer_page_rig_t(const std::string& engine_path) : stream_host_{engine_path} {}

  // Whether the display is there and the engine came up with its viewer; says on stderr why
  // not.
  bool start() { return have_display() && stream_host_.start(true); }

  stream_host_t& stream_host() { return stream_host_; }
  test::engine_host_t& engine() { return stream_host_.engine(); }
  test::viewer_page_host_t& page() { return page_; }

private:
  private_display_t display_;
  stream_host_t stream_host_;
  test::viewer_page_host_t page_{stream_host_.engine()};
};

} // namespace bench

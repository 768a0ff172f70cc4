#include "kp_tools/coach_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kp_coach/client.h"
#include "kp_types/clock.h"
#include "kp_tools/marks_json.h"

namespace kestrove_player::coach {

std::uint64_t raw_uptime_ms() { return kp_types::clock::now_us() / 1000; }

kp_coach::client::Layout view_layout(std::uint32_t width, std::uint32_t height, double scale, std::int32_t fw,
                                     std::int32_t fh, bool fill) {
  const double s = scale > 0 ? scale : 1.0;
  double ox = 0, oy = 0, vw = width, vh = height;
  float cl = 0, ct = 0, cr = 1, cb = 1;
  if (width != 0 && height != 0 && fw >= 1 && fh >= 1) {
    if (fill) {
      const double k = std::max(double(width) / fw, double(height) / fh);
      const double u = std::min(double(width) / k / fw, 1.0), v = std::min(double(height) / k / fh, 1.0);
      cl = float((1 - u) / 2);
      ct = float((1 - v) / 2);
      cr = float(u + (1 - u) / 2);
      cb = float(v + (1 - v) / 2);
    } else {
      // Single precision, as the presenter places the video.
      const auto needed = std::uint32_t(std::ceil(float(width) * float(fh) / float(fw)));
      if (height >= needed) {
        oy = double((height - needed) / 2);
        vh = needed;
      } else {
        const auto needed_w = std::uint32_t(std::ceil(float(height) * float(fw) / float(fh)));
        ox = double((std::int64_t(width) - std::int64_t(needed_w)) / 2);
        vw = needed_w;
      }
    }
  }
  kp_coach::client::Layout layout;
  layout.visible = {ox / s, oy / s, vw / s, vh / s};
  layout.frame = layout.visible;
  const bool whole = cl == 0 && ct == 0 && cr == 1 && cb == 1;
  if (!whole && cl < cr && ct < cb) {
    auto& f = layout.frame;
    f.w = layout.visible.w / double(cr - cl);
    f.h = layout.visible.h / double(cb - ct);
    f.x = layout.visible.x - f.w * double(cl);
    f.y = layout.visible.y - f.h * double(ct);
  }
  return layout;
}

CoachView::CoachView(std::optional<session::Sender> status, std::shared_ptr<CoachStream> stream,
                     std::unique_ptr<CoachSurface> surface, bool reduced_motion, ViewClock clock)
    : status_(std::move(status)), stream_(std::move(stream)), surface_(std::move(surface)),
      reduced_motion_(reduced_motion), clock_(std::move(clock)) {}

void CoachView::update(std::uint32_t width, std::uint32_t height, double scale) {
  if (!stream_ || !stream_->client) return;
  auto& client = *stream_->client;
  client.clear_wake();
  stream_->wake_pending.store(false);
  const std::uint64_t now = clock_.now_ms();
  client.tick(now);
  client.set_ui_scale(1.0);
  client.set_reduced_motion(reduced_motion_);
  const double s = scale > 0 ? scale : 1.0;
  const std::int32_t fw = stream_->frame_width.load(), fh = stream_->frame_height.load();
  const auto layout = view_layout(width, height, s, fw, fh, stream_->fill.load());
  auto scene = client.scene(layout, std::uint32_t(std::max(fw, 0)), std::uint32_t(std::max(fh, 0)), now, s);
  client.apply_marks_mode(scene, now);
  if (surface_) surface_->show(scene, width, height, s, 1.0);
  most_inks_ = std::max<std::uint64_t>(most_inks_, scene.inks.size());
  most_rings_ = std::max<std::uint64_t>(most_rings_, scene.rings.size());
  most_pointers_ = std::max<std::uint64_t>(most_pointers_, scene.pointers.size());
  most_tags_ = std::max<std::uint64_t>(most_tags_, scene.tags.size());
  most_edge_markers_ = std::max<std::uint64_t>(most_edge_markers_, scene.edge_markers.size());

  const std::uint64_t d = scene.animating ? now + 16 : scene.next_change_ms;
  const std::uint64_t t = client.next_tick_ms(now);
  const std::uint64_t wake = d == 0 ? t : t == 0 ? d : std::min(d, t);
  if (wake == 0) {
    next_wake_.reset();
  } else {
    const std::uint64_t wait = wake > now ? wake - now : 0;
    next_wake_ = clock_.instant() + std::chrono::milliseconds(std::max<std::uint64_t>(wait, 1));
  }

  const std::uint32_t revision = client.revision();
  if (revision != last_revision_) {
    last_revision_ = revision;
    // A session that has ended takes nothing, which is fine.
    if (status_) status_->send(session::input::Stream{session::stream_event::Event{"marks", marks_json(client.status())}});
  }
}

void CoachView::close(std::unique_ptr<CoachView> view) {
  if (!view) return;
  if (view->surface_) view->surface_->show(kp_coach::client::Scene{}, 0, 0, 1.0, 1.0);
  if (std::getenv("KESTROVE_PLAYER_DEBUG")) {
    std::fprintf(stderr, "coach: most in one scene: inks %llu, rings %llu, pointers %llu, tags %llu, edge markers %llu\n",
                 static_cast<unsigned long long>(view->most_inks_), static_cast<unsigned long long>(view->most_rings_),
                 static_cast<unsigned long long>(view->most_pointers_), static_cast<unsigned long long>(view->most_tags_),
                 static_cast<unsigned long long>(view->most_edge_markers_));
    std::fflush(stderr);
  }
}

} // namespace kestrove_player::coach

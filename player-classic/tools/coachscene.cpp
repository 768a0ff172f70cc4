// What the coach client gives out: the drawable scene of the marks and the status for the
// tools bar and the "marks" status event.
#include "coachclient.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Coach {

namespace {

double widthPixels(std::uint8_t widthClass) {
  switch (widthClass & 0x03) {
  case 0:
    return 3;
  case 1:
    return 5;
  default:
    return 9;
  }
}

} // namespace

bool Client::marksModeLocked(std::uint64_t nowMs) const {
  if (m_Tool != Tool::Off) {
    return true;
  }
  if ((m_SessionFlags & Bits::k_SessionReportsIdle) != 0) {
    return (m_SessionFlags & Bits::k_SessionLive) != 0;
  }
  return std::any_of(m_Pointers.begin(), m_Pointers.end(), [nowMs](const RemotePointer& p) {
    return (p.flags & Bits::k_PointerDesktop) == 0 && p.hiddenMs == 0 && nowMs < p.seenMs + 3000;
  });
}

double Client::nameAlphaLocked(const RemotePointer& pointer, std::uint64_t nowMs) const {
  double faded;
  if ((m_SessionFlags & Bits::k_SessionReportsIdle) != 0) {
    if ((pointer.flags & Bits::k_PointerIdle) == 0) {
      return 1.0;
    }
    faded = static_cast<double>(nowMs > pointer.idleMs ? nowMs - pointer.idleMs : 0);
  } else {
    const std::uint64_t since = nowMs > pointer.movedMs ? nowMs - pointer.movedMs : 0;
    if (since < 1500) {
      return 1.0;
    }
    faded = static_cast<double>(since - 1500);
  }
  return faded >= 300 ? 0.0 : 1.0 - faded / 300.0;
}

Scene Client::scene(const RectF& video, int videoW, int videoH, double pixelRatio,
                    std::uint64_t nowMs) {
  Scene scene;
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_Enabled) {
    return scene;
  }
  expireLocked(nowMs);
  const double r = pixelRatio > 0 ? pixelRatio : 1.0;
  const double u = m_UiScale;
  const auto colourOf = [this](std::uint8_t id) {
    const Person* person = personLocked(id);
    return paletteColour(person != nullptr ? person->colour : id);
  };
  const auto map = [&](WirePoint p) { return fromWire(p, video, videoW, videoH); };

  for (const Stroke& stroke : m_Strokes) {
    double alpha = 1.0;
    const std::uint64_t holdEnd = stroke.endedMs + static_cast<std::uint64_t>(m_HoldTenths) * 100;
    if (!stroke.live && m_HoldTenths != 0 && nowMs >= holdEnd) {
      scene.animating = true;
      alpha = 1.0 - static_cast<double>(nowMs - holdEnd) / 400.0;
      if (alpha <= 0) {
        continue;
      }
    }
    Scene::Stroke out;
    for (const auto& run : stroke.runs) {
      if (run.empty()) {
        continue;
      }
      std::vector<PointF> line;
      line.reserve(run.size());
      for (WirePoint p : run) {
        line.push_back(map(p));
      }
      out.lines.push_back(std::move(line));
    }
    if (out.lines.empty()) {
      continue;
    }
    out.width = std::max(r * video.h * widthPixels(stroke.widthClass) / 1080.0, 2.0) / r;
    out.rgb = colourOf(stroke.person);
    out.alpha = alpha;
    scene.strokes.push_back(std::move(out));
  }

  for (const Ping& ping : m_Pings) {
    scene.animating = true;
    const PointF centre = map(ping.at);
    const std::uint32_t rgb = colourOf(ping.person);
    if (m_ReducedMotion) {
      scene.rings.push_back(Scene::Ring{centre, 14 * u, 2.5 / r, rgb, 1.0});
      continue;
    }
    const std::int64_t d = static_cast<std::int64_t>(nowMs) - static_cast<std::int64_t>(ping.atMs);
    for (int k = 0; k < 3; ++k) {
      const std::int64_t local = d - 150 * k;
      if (local >= 0 && local <= 299) {
        const double e = static_cast<double>(local) / 300.0;
        scene.rings.push_back(Scene::Ring{centre, u * (6 + 22 * e), 2.5 / r, rgb, 1.0 - e});
      }
    }
  }

  if (marksModeLocked(nowMs)) {
    for (const RemotePointer& pointer : m_Pointers) {
      double alpha = 1.0;
      std::uint64_t e;
      bool fading = true;
      if (pointer.hiddenMs != 0) {
        e = nowMs > pointer.hiddenMs ? nowMs - pointer.hiddenMs : 0;
      } else {
        e = nowMs > pointer.seenMs ? nowMs - pointer.seenMs : 0;
        if (e < 3000) {
          fading = false;
        } else {
          e -= 3000;
        }
      }
      if (fading) {
        scene.animating = true;
        if (e > 299) {
          continue;
        }
        alpha = 1.0 - static_cast<double>(e) / 300.0;
      }
      const Person* person = personLocked(pointer.person);
      const std::string text = person != nullptr ? tagText(person->name) : std::string();
      const std::string badge = person != nullptr && person->kind == 0 ? "host" : "";
      const std::uint32_t rgb = colourOf(pointer.person);
      const PointF at = map(pointer.at);
      if ((pointer.flags & Bits::k_PointerOutside) != 0) {
        const double m = 4 * u;
        const double x =
            std::clamp(at.x, video.x + m, std::max(video.x + m, video.x + video.w - m));
        const double y =
            std::clamp(at.y, video.y + m, std::max(video.y + m, video.y + video.h - m));
        const std::array<double, 4> distances = {x - video.x, y - video.y, video.x + video.w - x,
                                                 video.y + video.h - y};
        // The first of equal distances wins.
        const auto side = std::min_element(distances.begin(), distances.end()) - distances.begin();
        scene.edges.push_back(
            Scene::Edge{PointF{x, y}, text, static_cast<std::int32_t>(side), rgb, alpha});
        continue;
      }
      scene.pointers.push_back(
          Scene::Pointer{at, rgb, alpha, (pointer.flags & Bits::k_PointerDesktop) == 0});
      const double g = nameAlphaLocked(pointer, nowMs);
      if (!text.empty() && g > 0) {
        scene.labels.push_back(
            Scene::Label{PointF{at.x + 12 * u, at.y + 16 * u}, text, badge, rgb, alpha * g});
        if (g < 1) {
          scene.animating = true;
        }
      }
    }
  }

  std::uint64_t wake = 0;
  const auto consider = [&](std::uint64_t at) {
    if (at > nowMs && (wake == 0 || at < wake)) {
      wake = at;
    }
  };
  for (const RemotePointer& pointer : m_Pointers) {
    if ((pointer.flags & Bits::k_PointerVisible) != 0 && pointer.hiddenMs == 0) {
      consider(pointer.seenMs + 3000);
      if ((m_SessionFlags & Bits::k_SessionReportsIdle) == 0) {
        consider(pointer.movedMs + 1500);
      }
    }
  }
  if (m_HoldTenths != 0) {
    for (const Stroke& stroke : m_Strokes) {
      if (!stroke.live) {
        consider(stroke.endedMs + static_cast<std::uint64_t>(m_HoldTenths) * 100);
      }
    }
  }
  scene.wakeAtMs = wake;
  return scene;
}

Status Client::status() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  Status status;
  const Person* me = personLocked(m_MyId);
  const std::uint8_t rights = me != nullptr ? me->rights : 0;
  status.available = m_Enabled && m_RosterSeen && (m_SessionFlags & 0x01) != 0;
  status.tool = m_Tool;
  status.canPoint = status.available && me != nullptr && (rights & 0x01) != 0;
  status.canDraw = canDrawLocked();
  status.sessionDraws = status.available && (m_SessionFlags & 0x02) != 0;
  if (m_People.empty()) {
    status.asksDraw = m_DrawAsked;
  } else if (me != nullptr && (rights & 0x03) == 0x03) {
    status.asksDraw = false;
  } else {
    // The host still holds the request when my entry says so.
    status.asksDraw = m_DrawAsked || (rights & 0x08) != 0;
  }
  status.needsAbsolutePointer = m_Tool != Tool::Off && m_RelativeCapture;
  status.hasOwnMarks =
      std::any_of(m_Strokes.begin(), m_Strokes.end(), [](const Stroke& s) { return s.mine; });
  status.people = m_People;
  status.myId = m_MyId;
  return status;
}

} // namespace Coach

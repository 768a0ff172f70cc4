// The local side of the coach client: start and stop, the tool and the rights that allow it,
// the mouse over the video, the own pointer, strokes paced out as ink, pings, clearing one's
// own marks, asking to draw, relative capture and the tick.
#include "coachclient.h"

#include <algorithm>
#include <utility>

namespace Coach {

namespace {

constexpr std::uint8_t k_InkStroke = 0;
constexpr std::uint8_t k_InkPing = 1;
constexpr std::uint8_t k_InkClearMine = 2;
constexpr std::uint8_t k_RequestDraw = 2;
constexpr std::uint8_t k_OwnWidthClass = 1;
constexpr std::size_t k_ChunkPoints = 32;
constexpr std::size_t k_FlushPending = 64;
constexpr std::uint64_t k_FlushMs = 66;
constexpr std::uint64_t k_PointerGapMs = 17;
constexpr std::uint64_t k_PointerKeepAliveMs = 1000;
constexpr std::uint64_t k_AskGapMs = 10000;
constexpr std::size_t k_StrokesPerPerson = 32;
constexpr double k_Tolerance = 0.5;

// Time since `then`; a clock that went back counts as none.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

} // namespace

Client* Client::instance() {
  static Client client;
  return &client;
}

Client::Client() {
  resetLocked();
}

void Client::runSends(Sends& sends) {
  for (auto& send : sends) {
    send();
  }
  sends.clear();
}

void Client::bumpLocked() {
  m_Generation.fetch_add(1);
}

void Client::resetLocked() {
  m_Enabled = false;
  m_Sender = Sender();
  m_RosterSeen = false;
  m_SessionFlags = 0;
  m_MyId = 0;
  m_HoldTenths = 40;
  m_People.clear();
  m_Pointers.clear();
  m_Strokes.clear();
  m_Pings.clear();
  m_Tool = Tool::Off;
  m_RelativeCapture = false;
  m_ModePending = false;
  m_SentMode = 255;
  m_PointerSeq = 0;
  m_PointerShown = false;
  m_PointerPending = false;
  m_PointerAt = WirePoint();
  m_PointerFrameUs = 0;
  m_PointerSentMs = 0;
  m_ButtonDown = false;
  m_StrokeId = 0;
  m_StrokeActive = false;
  m_PendingPoints.clear();
  m_LastSentPoint = WirePoint();
  m_HasLastSent = false;
  m_SentCount = 0;
  m_StrokeEnded = false;
  m_InkPending = false;
  m_StrokeFrameUs = 0;
  m_LastFlushMs = 0;
  m_VideoW = 0;
  m_VideoH = 0;
  m_DrawAsked = false;
  m_LastAskMs = 0;
  m_AskedOnce = false;
  m_InkBucket.reset(480, 64);
  m_PingBucket.reset(4, 8);
  m_ClearBucket.reset(2, 2);
  m_ModeBucket.reset(2, 2);
}

void Client::start(bool enabled, Sender sender, std::uint64_t nowMs) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::optional<TF_COACH_ROSTER> early = std::exchange(m_EarlyRoster, std::nullopt);
    resetLocked();
    m_Enabled = enabled;
    if (enabled) {
      m_Sender = std::move(sender);
      sendModeLocked(nowMs, sends);
      if (early) {
        applyRosterLocked(*early, nowMs, sends);
      }
    }
    bumpLocked();
  }
  runSends(sends);
}

void Client::stop() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  resetLocked();
  // A roster of the connection that ended is no roster of the next one.
  m_EarlyRoster.reset();
  bumpLocked();
}

bool Client::enabled() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Enabled;
}

void Client::setUiScale(double scale) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_UiScale = scale > 0 ? scale : 1.0;
}

void Client::setReducedMotion(bool reduced) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_ReducedMotion = reduced;
}

const Person* Client::personLocked(std::uint8_t id) const {
  for (const Person& person : m_People) {
    if (person.id == id) {
      return &person;
    }
  }
  return nullptr;
}

std::uint8_t Client::myRightsLocked() const {
  const Person* me = personLocked(m_MyId);
  return me != nullptr ? me->rights : 0;
}

bool Client::canPointLocked() const {
  return m_Enabled && m_RosterSeen && (m_SessionFlags & 0x01) != 0 &&
         personLocked(m_MyId) != nullptr && (myRightsLocked() & 0x01) != 0;
}

bool Client::canDrawLocked() const {
  return m_Enabled && m_RosterSeen && (m_SessionFlags & 0x03) == 0x03 &&
         personLocked(m_MyId) != nullptr && (myRightsLocked() & 0x03) == 0x03;
}

Tool Client::allowedLocked(Tool tool) const {
  switch (tool) {
  case Tool::Point:
    return canPointLocked() ? Tool::Point : Tool::Off;
  case Tool::Draw:
    return canDrawLocked() ? Tool::Draw : canPointLocked() ? Tool::Point : Tool::Off;
  default:
    return Tool::Off;
  }
}

bool Client::ownsMouseLocked() const {
  return m_Enabled && m_Tool != Tool::Off && !m_RelativeCapture;
}

std::uint8_t Client::modeFlagsLocked() const {
  return m_Tool == Tool::Off ? 1 : 7;
}

void Client::sendModeLocked(std::uint64_t nowMs, Sends& sends) {
  const std::uint8_t flags = modeFlagsLocked();
  if (flags == m_SentMode) {
    m_ModePending = false;
    return;
  }
  if (!m_ModeBucket.take(nowMs, 1)) {
    m_ModePending = true; // the tick tries again
    return;
  }
  m_ModePending = false;
  m_SentMode = flags;
  if (m_Sender.mode) {
    sends.push_back([send = m_Sender.mode, flags] { send(flags); });
  }
}

void Client::sendPointerLocked(bool visible, std::uint64_t nowMs, Sends& sends) {
  ++m_PointerSeq;
  m_PointerShown = visible;
  m_PointerPending = false;
  m_PointerSentMs = nowMs;
  if (m_Sender.pointer) {
    sends.push_back([send = m_Sender.pointer, visible, seq = m_PointerSeq, at = m_PointerAt,
                     frameUs = m_PointerFrameUs] { send(visible ? 1 : 0, seq, at, frameUs); });
  }
}

void Client::hidePointerLocked(Sends& sends) {
  if (m_PointerShown) {
    // A hide keeps the time of the last send.
    sendPointerLocked(false, m_PointerSentMs, sends);
  }
  m_PointerPending = false;
}

void Client::movePointerLocked(WirePoint at, std::uint64_t frameUs, std::uint64_t nowMs,
                               Sends& sends) {
  m_PointerAt = at;
  m_PointerFrameUs = frameUs;
  if (m_PointerShown && since(nowMs, m_PointerSentMs) < k_PointerGapMs) {
    m_PointerPending = true;
  } else {
    sendPointerLocked(true, nowMs, sends);
  }
}

Client::Stroke* Client::localStrokeLocked() {
  for (auto it = m_Strokes.rbegin(); it != m_Strokes.rend(); ++it) {
    if (it->mine && it->id == m_StrokeId && it->person == m_MyId) {
      return &*it;
    }
  }
  return nullptr;
}

void Client::addStrokeLocked(Stroke stroke) {
  std::size_t same = 0;
  for (const Stroke& s : m_Strokes) {
    same += (s.person == stroke.person && s.mine == stroke.mine) ? 1 : 0;
  }
  if (same >= k_StrokesPerPerson) {
    const auto oldest = std::find_if(m_Strokes.begin(), m_Strokes.end(), [&](const Stroke& s) {
      return s.person == stroke.person && s.mine == stroke.mine;
    });
    m_Strokes.erase(oldest);
  }
  m_Strokes.push_back(std::move(stroke));
}

void Client::addPingLocked(Ping ping) {
  // The host decides how many pings arrive; only so many are held.
  if (m_Pings.size() >= k_MaxPings) {
    m_Pings.erase(m_Pings.begin(),
                  m_Pings.begin() + static_cast<std::ptrdiff_t>(m_Pings.size() - k_MaxPings + 1));
  }
  m_Pings.push_back(ping);
}

void Client::flushInkLocked(std::uint64_t nowMs, bool final, Sends& sends) {
  while (m_InkPending) {
    std::vector<WirePoint> points;
    points.reserve(m_PendingPoints.size() + 1);
    if (m_HasLastSent) {
      points.push_back(m_LastSentPoint);
    }
    points.insert(points.end(), m_PendingPoints.begin(), m_PendingPoints.end());
    std::vector<WirePoint> s = simplify(points, k_Tolerance, m_VideoW, m_VideoH);
    if (m_HasLastSent && !s.empty()) {
      s.erase(s.begin()); // the anchor, always kept
    }
    m_PendingPoints = s;

    if (!final && !m_StrokeEnded && s.size() < k_ChunkPoints &&
        since(nowMs, m_LastFlushMs) < k_FlushMs) {
      return;
    }
    if (s.empty() && !m_StrokeEnded) {
      return;
    }
    std::size_t n = std::min(s.size(), k_ChunkPoints);
    if (final) {
      // Everything goes out; the tokens are taken only when there are enough.
      m_InkBucket.take(nowMs, static_cast<double>(n));
    } else {
      n = std::min<std::size_t>(n, m_InkBucket.available(nowMs));
      if (!s.empty() && n == 0) {
        return;
      }
      m_InkBucket.take(nowMs, static_cast<double>(n));
    }

    const bool last = n == s.size() && m_StrokeEnded;
    TF_COACH_INK ink{};
    ink.phase = k_InkStroke;
    ink.value1 = static_cast<std::uint8_t>((m_SentCount == 0 ? 1 : 0) | (last ? 2 : 0));
    ink.value2 = k_OwnWidthClass;
    ink.value3 = m_StrokeId;
    ink.value4 = static_cast<std::uint16_t>(m_SentCount & 0xFFFF);
    ink.value6 = m_StrokeFrameUs;
    ink.pointCount = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      ink.points[i].x = s[i].x;
      ink.points[i].y = s[i].y;
    }

    m_SentCount += n;
    if (n > 0) {
      m_LastSentPoint = s[n - 1];
      m_HasLastSent = true;
    }
    m_PendingPoints.assign(s.begin() + static_cast<std::ptrdiff_t>(n), s.end());
    m_LastFlushMs = nowMs;
    if (m_Sender.ink) {
      sends.push_back([send = m_Sender.ink, ink] { send(ink); });
    }

    if (last) {
      m_StrokeEnded = false;
      m_InkPending = false;
      m_HasLastSent = false;
      m_PendingPoints.clear();
      return;
    }
    if (!final && m_PendingPoints.size() < k_ChunkPoints) {
      return;
    }
  }
}

void Client::endStrokeLocked(std::uint64_t nowMs, Sends& sends) {
  if (!m_StrokeActive) {
    return;
  }
  m_StrokeActive = false;
  m_StrokeEnded = true;
  if (Stroke* stroke = localStrokeLocked()) {
    stroke->live = false;
    stroke->endedMs = nowMs;
  }
  flushInkLocked(nowMs, false, sends);
}

void Client::applyToolLocked(Tool requested, std::uint64_t nowMs, Sends& sends) {
  const Tool t = allowedLocked(requested);
  if (t == m_Tool) {
    return;
  }
  if (m_Tool == Tool::Draw) {
    endStrokeLocked(nowMs, sends);
    flushInkLocked(nowMs, true, sends);
  }
  if (t == Tool::Off) {
    hidePointerLocked(sends);
    m_PointerPending = false;
    m_ButtonDown = false;
  }
  m_Tool = t;
  sendModeLocked(nowMs, sends);
  bumpLocked();
}

Tool Client::setTool(Tool tool, std::uint64_t nowMs) {
  Sends sends;
  Tool now;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    applyToolLocked(tool, nowMs, sends);
    now = m_Tool;
  }
  runSends(sends);
  return now;
}

Tool Client::tool() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Tool;
}

bool Client::ownsMouse() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return ownsMouseLocked();
}

void Client::setRelativeCapture(bool on) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (on == m_RelativeCapture) {
      return;
    }
    if (on) {
      hidePointerLocked(sends);
      endStrokeLocked(m_PointerSentMs, sends);
      m_ButtonDown = false;
    }
    m_RelativeCapture = on;
    bumpLocked();
  }
  runSends(sends);
}

bool Client::mouseMove(double x, double y, const RectF& video, int videoW, int videoH,
                       std::uint64_t frameUs, std::uint64_t nowMs) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Enabled || m_Tool == Tool::Off || m_RelativeCapture) {
      return false;
    }
    m_VideoW = videoW;
    m_VideoH = videoH;
    const std::optional<WirePoint> p = toWire(x, y, video, videoW, videoH);
    if (!p) {
      hidePointerLocked(sends);
    } else {
      movePointerLocked(*p, frameUs, nowMs, sends);
      Stroke* stroke = m_StrokeActive && m_ButtonDown ? localStrokeLocked() : nullptr;
      if (stroke != nullptr &&
          !(stroke->runs.back().size() > 0 && stroke->runs.back().back() == *p)) {
        stroke->runs.back().push_back(*p);
        stroke->points += 1;
        m_PendingPoints.push_back(*p);
        if (m_SentCount + m_PendingPoints.size() >= k_MaxStrokePoints) {
          // Drawing on needs a new press.
          endStrokeLocked(nowMs, sends);
        } else if (m_PendingPoints.size() >= k_FlushPending) {
          flushInkLocked(nowMs, false, sends);
        }
      }
    }
  }
  runSends(sends);
  return true;
}

bool Client::mouseDown(double x, double y, const RectF& video, int videoW, int videoH,
                       std::uint64_t frameUs, std::uint64_t nowMs) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_RelativeCapture) {
      return false;
    }
    m_VideoW = videoW;
    m_VideoH = videoH;
    if (!m_Enabled || m_Tool == Tool::Off) {
      return false;
    }
    const std::optional<WirePoint> p = toWire(x, y, video, videoW, videoH);
    if (!p) {
      return true; // swallowed
    }
    m_ButtonDown = true;
    movePointerLocked(*p, frameUs, nowMs, sends);
    if (m_Tool == Tool::Draw) {
      // A stroke still being sent holds off the next one.
      if (!m_InkPending) {
        m_StrokeId = m_StrokeId == 65535 ? 1 : static_cast<std::uint16_t>(m_StrokeId + 1);
        m_StrokeActive = true;
        m_StrokeEnded = false;
        m_InkPending = true;
        m_SentCount = 0;
        m_HasLastSent = false;
        m_PendingPoints = {*p};
        m_StrokeFrameUs = frameUs;
        m_LastFlushMs = nowMs;
        Stroke stroke;
        stroke.person = m_MyId;
        stroke.id = m_StrokeId;
        stroke.widthClass = k_OwnWidthClass;
        stroke.runs = {{*p}};
        stroke.points = 1;
        stroke.live = true;
        stroke.mine = true;
        addStrokeLocked(std::move(stroke));
      }
    } else if (m_PingBucket.take(nowMs, 1)) {
      TF_COACH_INK ink{};
      ink.phase = k_InkPing;
      ink.value2 = k_OwnWidthClass;
      ink.value6 = frameUs;
      ink.pointCount = 1;
      ink.points[0].x = p->x;
      ink.points[0].y = p->y;
      if (m_Sender.ink) {
        sends.push_back([send = m_Sender.ink, ink] { send(ink); });
      }
      addPingLocked(Ping{m_MyId, *p, nowMs});
    }
  }
  runSends(sends);
  return true;
}

bool Client::mouseUp(double, double, const RectF&, int, int, std::uint64_t, std::uint64_t nowMs) {
  Sends sends;
  bool owned;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    owned = ownsMouseLocked();
    m_ButtonDown = false;
    endStrokeLocked(nowMs, sends);
  }
  runSends(sends);
  return owned;
}

void Client::mouseLeave(std::uint64_t) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    hidePointerLocked(sends);
  }
  runSends(sends);
}

void Client::clearMineLocked(std::uint64_t nowMs, Sends& sends) {
  if (!canPointLocked() || !m_ClearBucket.take(nowMs, 1)) {
    return;
  }
  endStrokeLocked(nowMs, sends);
  flushInkLocked(nowMs, true, sends);
  TF_COACH_INK ink{};
  ink.phase = k_InkClearMine;
  if (m_Sender.ink) {
    sends.push_back([send = m_Sender.ink, ink] { send(ink); });
  }
  std::erase_if(m_Strokes, [](const Stroke& s) { return s.mine; });
  std::erase_if(m_Pings, [this](const Ping& p) { return p.person == m_MyId; });
}

void Client::clearMine(std::uint64_t nowMs) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    clearMineLocked(nowMs, sends);
  }
  runSends(sends);
}

bool Client::requestDrawLocked(std::uint64_t nowMs, Sends& sends) {
  if (!m_Enabled || !m_RosterSeen || (m_SessionFlags & 0x01) == 0) {
    return false;
  }
  if (personLocked(m_MyId) != nullptr && (myRightsLocked() & 0x03) == 0x03) {
    return false; // drawing is allowed already
  }
  if (m_AskedOnce && since(nowMs, m_LastAskMs) < k_AskGapMs) {
    return false;
  }
  m_AskedOnce = true;
  m_LastAskMs = nowMs;
  m_DrawAsked = true;
  if (m_Sender.request) {
    sends.push_back([send = m_Sender.request] { send(k_RequestDraw); });
  }
  bumpLocked();
  return true;
}

bool Client::requestDraw(std::uint64_t nowMs) {
  Sends sends;
  bool asked;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    asked = requestDrawLocked(nowMs, sends);
  }
  runSends(sends);
  return asked;
}

void Client::tick(std::uint64_t nowMs) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Enabled) {
      return;
    }
    const std::uint64_t sinceSent = since(nowMs, m_PointerSentMs);
    if ((m_PointerPending && sinceSent >= k_PointerGapMs) ||
        (m_PointerShown && sinceSent >= k_PointerKeepAliveMs)) {
      sendPointerLocked(true, nowMs, sends);
    }
    flushInkLocked(nowMs, false, sends);
    if (m_ModePending) {
      sendModeLocked(nowMs, sends);
    }
    expireLocked(nowMs);
  }
  runSends(sends);
}

std::uint64_t Client::nextTickMs(std::uint64_t nowMs) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_Enabled) {
    return 0;
  }
  std::uint64_t next = 0;
  const auto consider = [&](std::uint64_t at) {
    at = std::max(at, nowMs + 1);
    next = next == 0 ? at : std::min(next, at);
  };
  if (m_PointerPending) {
    consider(m_PointerSentMs + k_PointerGapMs);
  }
  if (m_PointerShown) {
    consider(m_PointerSentMs + k_PointerKeepAliveMs);
  }
  if (m_InkPending) {
    consider(m_StrokeEnded || m_PendingPoints.size() >= k_ChunkPoints ? nowMs + 17
                                                                      : m_LastFlushMs + k_FlushMs);
  }
  if (m_ModePending) {
    consider(nowMs + 500);
  }
  return next;
}

} // namespace Coach

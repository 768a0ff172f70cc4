// The remote side of the coach client: the host's roster, other people's pointers, relayed
// ink and pings, clears, and the expiry of old marks.
#include "coachclient.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Coach {

namespace {

constexpr std::uint8_t k_InkBegins = 0x01;
constexpr std::uint8_t k_InkEnds = 0x02;
constexpr std::uint8_t k_InkIgnored = 0x04;
constexpr std::uint8_t k_InkNewRun = 0x08;
constexpr std::uint8_t k_Everyone = 255;
constexpr std::uint8_t k_ScopeLeft = 4;

// Newer by the signed 16-bit distance.
bool newer(std::uint16_t seq, std::uint16_t held) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - held)) > 0;
}

} // namespace

void Client::receiveRoster(const TF_COACH_ROSTER& roster, std::uint64_t nowMs) {
  Sends sends;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Enabled) {
      // The host sends its first roster as the connection comes up, before the launcher starts
      // the client; the latest one waits for the start.
      m_EarlyRoster = roster;
      return;
    }
    applyRosterLocked(roster, nowMs, sends);
  }
  runSends(sends);
}

void Client::applyRosterLocked(const TF_COACH_ROSTER& roster, std::uint64_t nowMs, Sends& sends) {
  expireLocked(nowMs);
  m_RosterSeen = true;
  m_SessionFlags = roster.value1;
  m_MyId = roster.value2;
  m_HoldTenths = roster.value3;
  m_People.clear();
  const int count = std::min<int>(roster.entryCount, TF_COACH_MAX_ENTRIES);
  for (int i = 0; i < count; ++i) {
    const TF_COACH_ROSTER_ENTRY& entry = roster.entries[i];
    Person person;
    person.id = entry.values[0];
    person.colour = entry.values[1] & 0x07;
    person.rights = entry.values[2];
    person.kind = entry.values[3];
    person.name.assign(entry.name, strnlen(entry.name, TF_COACH_MAX_NAME));
    m_People.push_back(std::move(person));
  }
  m_DrawAsked = false;
  if ((m_SessionFlags & 0x01) == 0) {
    // The host has the coach off: nothing of it stays.
    m_Pointers.clear();
    m_Strokes.clear();
    m_Pings.clear();
  }
  // Withdrawn rights lower the tool; a roster never raises it.
  applyToolLocked(m_Tool, nowMs, sends);
  bumpLocked();
}

void Client::receivePointers(const TF_COACH_POINTERS& message, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_Enabled) {
    return;
  }
  const int count = std::min<int>(message.count, TF_COACH_MAX_POINTERS);
  for (int i = 0; i < count; ++i) {
    const TF_COACH_POINTER_ENTRY& entry = message.entries[i];
    const std::uint8_t person = entry.value1;
    const std::uint8_t flags = entry.value2;
    if ((flags & Bits::k_PointerSkip) != 0 || (m_RosterSeen && person == m_MyId)) {
      continue;
    }
    auto it = std::find_if(m_Pointers.begin(), m_Pointers.end(),
                           [person](const RemotePointer& p) { return p.person == person; });
    if (it != m_Pointers.end()) {
      if (!newer(entry.value3, it->seq)) {
        continue;
      }
    } else {
      if ((flags & Bits::k_PointerVisible) == 0) {
        continue;
      }
      RemotePointer added;
      added.person = person;
      m_Pointers.push_back(added);
      it = m_Pointers.end() - 1;
    }
    RemotePointer& pointer = *it;
    const std::uint8_t oldFlags = pointer.flags;
    pointer.seq = entry.value3;
    pointer.flags = flags;
    if ((flags & Bits::k_PointerVisible) != 0) {
      const WirePoint at{entry.value4, entry.value5};
      if (pointer.seenMs == 0 || pointer.hiddenMs != 0 || !(at == pointer.at)) {
        pointer.movedMs = nowMs;
      }
      pointer.at = at;
      pointer.seenMs = nowMs;
      pointer.hiddenMs = 0;
      if ((flags & Bits::k_PointerIdle) != 0 && (oldFlags & Bits::k_PointerIdle) == 0) {
        pointer.idleMs = nowMs;
      }
    } else if (pointer.hiddenMs == 0) {
      pointer.hiddenMs = nowMs; // the position is kept
    }
  }
}

void Client::receiveInk(const TF_COACH_INK_RELAY& ink, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_Enabled || (ink.value2 & k_InkIgnored) != 0) {
    return;
  }
  const std::uint8_t kind = ink.value1;
  const std::uint8_t flags = ink.value2;
  const std::uint8_t person = ink.value6;
  const int count = std::min<int>(ink.pointCount, TF_COACH_MAX_POINTS);
  // Relayed points are unsigned on the wire.
  const auto pointAt = [&ink](int i) {
    return WirePoint{static_cast<std::uint16_t>(ink.points[i].x),
                     static_cast<std::uint16_t>(ink.points[i].y)};
  };
  if (kind == 1) {
    if (count >= 1) {
      addPingLocked(Ping{person, pointAt(0), nowMs});
    }
    return;
  }
  if (kind != 0) {
    return;
  }
  const std::uint16_t id = ink.value4;
  Stroke* stroke = nullptr;
  for (auto it = m_Strokes.rbegin(); it != m_Strokes.rend(); ++it) {
    if (!it->mine && it->person == person && it->id == id && it->live) {
      stroke = &*it;
      break;
    }
  }
  if ((flags & k_InkBegins) != 0) {
    if (stroke != nullptr) {
      stroke->live = false;
      stroke->endedMs = nowMs;
    }
    Stroke begun;
    begun.person = person;
    begun.id = id;
    begun.widthClass = ink.value3;
    begun.runs = {{}};
    begun.live = true;
    addStrokeLocked(std::move(begun));
    stroke = &m_Strokes.back();
  } else if (stroke == nullptr) {
    return; // its beginning was lost or it expired
  }
  if ((flags & k_InkNewRun) != 0 && !stroke->runs.back().empty()) {
    stroke->runs.emplace_back();
  }
  // A relayed stroke holds no more points than one drawn here.
  const auto room =
      static_cast<int>(k_MaxStrokePoints - std::min(stroke->points, k_MaxStrokePoints));
  const int taken = std::min(count, room);
  for (int i = 0; i < taken; ++i) {
    stroke->runs.back().push_back(pointAt(i));
  }
  stroke->points += static_cast<std::uint64_t>(taken);
  if ((flags & k_InkEnds) != 0) {
    stroke->live = false;
    const std::uint64_t age = static_cast<std::uint64_t>(ink.value7) * 100;
    stroke->endedMs = nowMs > age ? nowMs - age : 0;
  } else if (stroke->points >= k_MaxStrokePoints) {
    stroke->live = false;
    stroke->endedMs = nowMs;
  }
}

void Client::receiveClear(const TF_COACH_CLEAR& clear, std::uint64_t) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_Enabled) {
    return;
  }
  const std::uint8_t person = clear.value1;
  const bool everyone = person == k_Everyone;
  std::erase_if(m_Strokes, [&](const Stroke& s) { return everyone || s.person == person; });
  std::erase_if(m_Pings, [&](const Ping& p) { return everyone || p.person == person; });
  if (clear.value2 == k_ScopeLeft) {
    std::erase_if(m_Pointers,
                  [&](const RemotePointer& p) { return everyone || p.person == person; });
  }
  if ((everyone || person == m_MyId) && m_InkPending) {
    // Nothing more of the own stroke goes out; motion with the button still down draws nothing.
    m_StrokeActive = false;
    m_StrokeEnded = false;
    m_InkPending = false;
    m_PendingPoints.clear();
    m_HasLastSent = false;
  }
}

void Client::expireLocked(std::uint64_t nowMs) {
  std::erase_if(m_Pointers, [nowMs](const RemotePointer& p) {
    return p.hiddenMs != 0 ? nowMs > p.hiddenMs + 299 : nowMs > p.seenMs + 3299;
  });
  if (m_HoldTenths != 0) {
    const std::uint64_t hold = static_cast<std::uint64_t>(m_HoldTenths) * 100 + 400;
    std::erase_if(m_Strokes, [&](const Stroke& s) { return !s.live && nowMs >= s.endedMs + hold; });
  }
  std::erase_if(m_Pings, [nowMs](const Ping& p) { return nowMs >= p.atMs + 600; });
}

} // namespace Coach

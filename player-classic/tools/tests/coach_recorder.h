#pragma once
// A recording coach sender and rosters for the client's tests. Every callback asks the client
// for its status: a send made with the client's lock held would hang there.

#include "coachclient.h"

#include <protocol/tf_extension.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace coach_test {

struct Sent {
  char what = 0;          // 'p' pointer, 'i' ink, 'm' mode, 'r' request
  std::uint8_t value = 0; // pointer visible, mode flags, request kind
  std::uint16_t seq = 0;
  Coach::WirePoint at;
  TF_COACH_INK ink{};
};

struct Recorder {
  Coach::Client* client = nullptr;
  std::mutex lock;
  std::vector<Sent> sent;

  Coach::Sender sender() {
    Coach::Sender s;
    s.pointer = [this](std::uint8_t visible, std::uint16_t seq, Coach::WirePoint at,
                       std::uint64_t) {
      return add(Sent{'p', visible, seq, at, {}});
    };
    s.ink = [this](const TF_COACH_INK& ink) {
      Sent one{'i', 0, 0, {}, {}};
      one.ink = ink;
      return add(one);
    };
    s.mode = [this](std::uint8_t flags) { return add(Sent{'m', flags, 0, {}, {}}); };
    s.request = [this](std::uint8_t kind) { return add(Sent{'r', kind, 0, {}, {}}); };
    return s;
  }

  int add(const Sent& one) {
    if (client != nullptr) {
      (void)client->status();
    }
    std::lock_guard<std::mutex> guard(lock);
    sent.push_back(one);
    return 0;
  }

  // What was sent since the last take.
  std::vector<Sent> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Sent> out;
    out.swap(sent);
    return out;
  }

  // The kinds sent since the last take, as a text ("m1 p1 i3").
  std::string summary() {
    std::string text;
    for (const Sent& s : take()) {
      if (!text.empty()) {
        text += ' ';
      }
      text += s.what;
      text += std::to_string(s.what == 'i' ? s.ink.value1 : s.value);
    }
    return text;
  }
};

struct Entry {
  std::uint8_t id;
  std::uint8_t colour;
  std::uint8_t rights;
  std::uint8_t kind;
  const char* name;
};

inline TF_COACH_ROSTER roster(std::uint8_t flags, std::uint8_t myId, std::uint16_t hold,
                              const std::vector<Entry>& entries) {
  TF_COACH_ROSTER r{};
  r.value1 = flags;
  r.value2 = myId;
  r.value3 = hold;
  r.entryCount = static_cast<std::uint8_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TF_COACH_ROSTER_ENTRY& e = r.entries[i];
    e.values[0] = entries[i].id;
    e.values[1] = entries[i].colour;
    e.values[2] = entries[i].rights;
    e.values[3] = entries[i].kind;
    std::strncpy(e.name, entries[i].name, TF_COACH_MAX_NAME);
    e.nameLength = static_cast<std::uint8_t>(std::strlen(e.name));
  }
  return r;
}

// Pointing and drawing on for the stream; the host is 0 and this player 5 with these rights.
inline TF_COACH_ROSTER rosterWithRights(std::uint8_t rights, std::uint8_t flags = 0x03) {
  return roster(flags, 5, 40, {{0, 0, 0x07, 0, "Host"}, {5, 2, rights, 3, "Me"}});
}

} // namespace coach_test

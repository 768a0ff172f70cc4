// The engine extension's pure parts: the launch query, the message serialisers and parsers,
// and the clock estimator.

#include <cstdio>
#include <cstring>

#include "protocol/tf_extension.h"

namespace {

constexpr uint64_t max_clock_round_trip_us = 2000000;

class writer_t {
public:
  explicit writer_t(uint8_t* out) : out_{out} {}
  writer_t& u8(uint8_t v) {
    out_[at_++] = v;
    return *this;
  }
  writer_t& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  writer_t& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  writer_t& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  writer_t& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return u32(bits);
  }
  writer_t& zeros(int n) {
    for (int i = 0; i < n; ++i) {
      u8(0);
    }
    return *this;
  }
  int length() const { return at_; }

private:
  uint8_t* out_;
  int at_ = 0;
};

// Reads at fixed offsets of a buffer whose length was checked by the caller.
uint8_t rd8(const uint8_t* p, size_t at) {
  return p[at];
}
uint16_t rd16(const uint8_t* p, size_t at) {
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
uint32_t rd32(const uint8_t* p, size_t at) {
  return static_cast<uint32_t>(rd16(p, at)) | static_cast<uint32_t>(rd16(p, at + 2)) << 16;
}
uint64_t rd64(const uint8_t* p, size_t at) {
  return static_cast<uint64_t>(rd32(p, at)) | static_cast<uint64_t>(rd32(p, at + 4)) << 32;
}

bool readable(const uint8_t* data, size_t length, size_t minimum) {
  return data != nullptr && length >= minimum && data[0] != 0;
}

} // namespace

extern "C" {

int TfBuildLaunchQuery(char* out, size_t size, int viewMode, uint32_t effectiveCaps, int goal) {
  const char* view = viewMode == TF_VIEW_FIT ? "&tfview=fit" : viewMode == TF_VIEW_FILL ? "&tfview=fill" : "";
  char caps[32] = "";
  if (effectiveCaps != 0) {
    std::snprintf(caps, sizeof(caps), "&tfcaps=%x", effectiveCaps);
  }
  static const char* const goals[] = {"", "&tfgoal=performance", "&tfgoal=balanced",
                                      "&tfgoal=quality"};
  const char* goalText = goal >= 1 && goal <= 3 ? goals[goal] : "";
  int n = std::snprintf(out, size, "&corever=1%s%s%s", view, caps, goalText);
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

int TfSerializeView(uint8_t out[20], int mode, float left, float top, float width, float height) {
  return writer_t{out}.u8(1).u8(static_cast<uint8_t>(mode)).zeros(2).f32(left).f32(top).f32(width).f32(height).length();
}

int TfSerializeVisibility(uint8_t out[2], bool visible) {
  return writer_t{out}.u8(1).u8(visible ? 1 : 0).length();
}

int TfSerializePrefs(uint8_t out[13], bool saverFlag, uint16_t maxFps, uint32_t maxKbps,
                     int goal, uint32_t fourth) {
  uint8_t goalByte = goal >= 0 && goal <= 3 ? static_cast<uint8_t>(goal) : 0;
  return writer_t{out}.u8(1).u8(saverFlag ? 1 : 0).u16(maxFps).u32(maxKbps).u8(goalByte).u32(fourth).length();
}

int TfSerializeClockPing(uint8_t out[16], uint16_t pingNumber, uint64_t localSendUs) {
  return writer_t{out}.u8(1).u8(0).u16(pingNumber).zeros(4).u64(localSendUs).length();
}

int TfSerializeCoachPointer(uint8_t out[24], uint8_t value1, uint16_t value2, uint16_t value3,
                            uint16_t value4, uint32_t value5, uint64_t value6, uint32_t value7) {
  return writer_t{out}.u8(1).u8(value1).u16(value2).u16(value3).u16(value4).u32(value5).u64(value6).u32(value7).length();
}

int TfSerializeCoachInk(uint8_t* out, size_t size, const TF_COACH_INK* ink) {
  if (out == nullptr || ink == nullptr || ink->pointCount > TF_COACH_MAX_POINTS ||
      28 + 4 * static_cast<size_t>(ink->pointCount) > size || ink->phase > 2 ||
      (ink->phase == 1 && ink->pointCount != 1) || (ink->phase == 2 && ink->pointCount != 0)) {
    return -1;
  }
  writer_t w{out};
  w.u8(1).u8(ink->phase).u8(ink->value1).u8(ink->value2).u16(ink->value3).u16(ink->value4);
  w.u32(ink->value5).u64(ink->value6).u8(ink->pointCount).zeros(3).u32(ink->value7);
  for (int i = 0; i < ink->pointCount; ++i) {
    w.u16(ink->points[i].x).u16(ink->points[i].y);
  }
  return w.length();
}

int TfSerializeCoachMode(uint8_t out[4], uint8_t mode) {
  return writer_t{out}.u8(1).u8(mode).zeros(2).length();
}

int TfSerializeCoachRequest(uint8_t out[4], uint8_t kind) {
  return writer_t{out}.u8(1).u8(kind).zeros(2).length();
}

bool TfParseClockPong(const uint8_t* data, size_t length, TF_CLOCK_PONG* out) {
  if (!readable(data, length, 32) || out == nullptr) {
    return false;
  }
  out->pingNumber = rd16(data, 2);
  out->localSendUs = rd64(data, 8);
  out->hostReceiveUs = rd64(data, 16);
  out->hostSendUs = rd64(data, 24);
  return true;
}

bool TfParseHostTiming(const uint8_t* data, size_t length, TF_HOST_TIMING* out) {
  if (!readable(data, length, 40) || out == nullptr) {
    return false;
  }
  out->frames = rd16(data, 2);
  out->periodMs = rd32(data, 4);
  TF_STAGE_TIMING* stages[] = {&out->captureToEncode, &out->encode, &out->packetize, &out->send};
  for (int i = 0; i < 4; ++i) {
    stages[i]->averageUs = rd32(data, 8 + 8 * static_cast<size_t>(i));
    stages[i]->maximumUs = rd32(data, 12 + 8 * static_cast<size_t>(i));
  }
  out->receivedUs = 0;
  return true;
}

bool TfParseBudget(const uint8_t* data, size_t length, TF_BUDGET* out) {
  if (!readable(data, length, 20) || out == nullptr) {
    return false;
  }
  out->path = rd8(data, 1);
  out->goal = rd8(data, 2);
  out->limit = rd8(data, 3);
  out->value1 = rd32(data, 4);
  out->value2 = rd16(data, 8);
  out->value3 = rd16(data, 10);
  out->value4 = rd32(data, 12);
  out->value5 = rd32(data, 16);
  out->receivedUs = 0;
  return true;
}

bool TfParseCoachRoster(const uint8_t* data, size_t length, TF_COACH_ROSTER* out) {
  if (!readable(data, length, 12) || out == nullptr) {
    return false;
  }
  TF_COACH_ROSTER roster{};
  roster.value1 = rd8(data, 1);
  roster.value2 = rd8(data, 2);
  roster.entryCount = rd8(data, 3);
  roster.value3 = rd16(data, 4);
  roster.value4 = rd32(data, 8);
  if (roster.entryCount > TF_COACH_MAX_ENTRIES) {
    return false;
  }
  size_t at = 12;
  for (int i = 0; i < roster.entryCount; ++i) {
    if (length - at < 5) {
      return false;
    }
    TF_COACH_ROSTER_ENTRY& entry = roster.entries[i];
    std::memcpy(entry.values, data + at, 4);
    size_t nameLength = data[at + 4];
    at += 5;
    if (nameLength > TF_COACH_MAX_NAME || length - at < nameLength) {
      return false;
    }
    std::memcpy(entry.name, data + at, nameLength);
    entry.name[nameLength] = '\0';
    entry.nameLength = static_cast<uint8_t>(std::strlen(entry.name));
    at += nameLength;
  }
  *out = roster;
  return true;
}

bool TfParseCoachPointers(const uint8_t* data, size_t length, TF_COACH_POINTERS* out) {
  if (!readable(data, length, 8) || out == nullptr) {
    return false;
  }
  uint8_t count = rd8(data, 1);
  if (count < 1 || count > TF_COACH_MAX_POINTERS || length < 8 + 16 * static_cast<size_t>(count)) {
    return false;
  }
  out->count = count;
  out->value1 = rd32(data, 4);
  for (int i = 0; i < count; ++i) {
    size_t at = 8 + 16 * static_cast<size_t>(i);
    TF_COACH_POINTER_ENTRY& e = out->entries[i];
    e.value1 = rd8(data, at);
    e.value2 = rd8(data, at + 1);
    e.value3 = rd16(data, at + 2);
    e.value4 = rd16(data, at + 4);
    e.value5 = rd16(data, at + 6);
    e.value6 = rd64(data, at + 8);
  }
  return true;
}

bool TfParseCoachInkRelay(const uint8_t* data, size_t length, TF_COACH_INK_RELAY* out) {
  if (!readable(data, length, 24) || out == nullptr) {
    return false;
  }
  uint8_t count = rd8(data, 9);
  if (count > TF_COACH_MAX_POINTS || length < 24 + 4 * static_cast<size_t>(count)) {
    return false;
  }
  out->value1 = rd8(data, 1);
  out->value2 = rd8(data, 2);
  out->value3 = rd8(data, 3);
  out->value4 = rd16(data, 4);
  out->value5 = rd16(data, 6);
  out->value6 = rd8(data, 8);
  out->pointCount = count;
  out->value7 = rd16(data, 10);
  out->value8 = rd32(data, 12);
  out->value9 = rd64(data, 16);
  for (int i = 0; i < count; ++i) {
    size_t at = 24 + 4 * static_cast<size_t>(i);
    out->points[i].x = static_cast<int16_t>(rd16(data, at));
    out->points[i].y = static_cast<int16_t>(rd16(data, at + 2));
  }
  return true;
}

bool TfParseCoachClear(const uint8_t* data, size_t length, TF_COACH_CLEAR* out) {
  if (!readable(data, length, 4) || out == nullptr) {
    return false;
  }
  out->value1 = rd8(data, 1);
  out->value2 = rd8(data, 2);
  out->value3 = rd8(data, 3);
  return true;
}

bool TfParseTimingFrameHeader(const uint8_t* data, size_t length, TF_FRAME_TIMING_HEADER* out) {
  if (data == nullptr || length < 24 || data[0] != 0x81 || out == nullptr) {
    return false;
  }
  out->hostFrameUs = rd64(data, 8);
  out->value = rd32(data, 16);
  return true;
}

void TfClockInit(TF_CLOCK* clock) {
  std::memset(clock, 0, sizeof(*clock));
}

bool TfClockAddSample(TF_CLOCK* clock, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3) {
  if (t2 < t1 || t3 < t0 || (t3 - t0) < (t2 - t1)) {
    return false;
  }
  uint64_t roundTrip = (t3 - t0) - (t2 - t1);
  if (roundTrip > max_clock_round_trip_us) {
    return false;
  }
  // Both halves as signed differences: the two clocks have unrelated origins.
  int64_t offset = ((static_cast<int64_t>(t1 - t0)) + static_cast<int64_t>(t2 - t3)) / 2;

  clock->sampleOffsetUs[clock->nextSlot] = offset;
  clock->sampleRoundTripUs[clock->nextSlot] = roundTrip;
  clock->nextSlot = (clock->nextSlot + 1) % TF_CLOCK_SAMPLES;
  if (clock->sampleCount < TF_CLOCK_SAMPLES) {
    clock->sampleCount++;
  }

  int best = 0;
  for (int i = 1; i < clock->sampleCount; ++i) {
    if (clock->sampleRoundTripUs[i] < clock->sampleRoundTripUs[best]) {
      best = i;
    }
  }
  clock->synced = true;
  clock->offsetUs = clock->sampleOffsetUs[best];
  clock->uncertaintyUs = (clock->sampleRoundTripUs[best] + 1) / 2;
  return true;
}

bool TfShouldPing(int hostKind, uint32_t pingsSent, uint32_t repliesReceived) {
  switch (hostKind) {
  case TF_HOST_ENGINE_WITH_CAPS:
    return true;
  case TF_HOST_ENGINE:
    return pingsSent < 20 || repliesReceived > 0;
  default:
    return false;
  }
}

} // extern "C"

#pragma once
// What the capabilities document says of this computer's media: which hardware decoders work
// per codec family, and the main display. Pure: the probing itself is handed in.

#include <QByteArray>

#include <functional>

namespace MediaCaps {

// The answer for one video format.
struct ProbeAnswer {
  bool supported = false;
  bool hdr = false;
};

struct Family {
  bool yuv420 = false;
  bool yuv444 = false;
  bool bit10 = false;
  bool hdr = false;
};

struct Decoders {
  Family h264;
  Family hevc;
  Family av1;
};

struct Display {
  bool hdr = false;
  int refreshHz = 0;
  int width = 0;
  int height = 0;
};

// Asks `probe` for each family's 4:2:0 format first; a family without it is not asked again.
Decoders probeDecoders(const std::function<ProbeAnswer(int videoFormat)>& probe);

// Near 60 or 30 Hz (within 2) is 60 or 30; below 0 is 0; anything else stays.
int normalRefreshHz(int hz);

// Compact JSON texts, members in a fixed order.
QByteArray decodersJson(const Decoders& decoders);
QByteArray displayJson(const Display& display);

} // namespace MediaCaps

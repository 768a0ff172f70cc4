#include "streaming/video/mediacaps.h"

#include <protocol/qb_protocol.h>

namespace MediaCaps {

namespace {

// 0 when the family has no such format to ask about.
struct FamilyFormats {
  int yuv420;
  int yuv444;
  int bit10;
};

Family probeFamily(const std::function<ProbeAnswer(int)>& probe, const FamilyFormats& formats)
{
  Family family;
  if (!probe(formats.yuv420).supported) {
    return family;
  }
  family.yuv420 = true;
  family.yuv444 = probe(formats.yuv444).supported;
  if (formats.bit10 != 0) {
    const ProbeAnswer answer = probe(formats.bit10);
    family.bit10 = answer.supported;
    family.hdr = answer.supported && answer.hdr;
  }
  return family;
}

const char* flag(bool value)
{
  return value ? "true" : "false";
}

QByteArray familyJson(const char* name, const Family& family)
{
  return QByteArray("\"") + name + "\":{\"yuv420\":" + flag(family.yuv420) + ",\"yuv444\":" + flag(family.yuv444) +
         ",\"bit10\":" + flag(family.bit10) + ",\"hdr\":" + flag(family.hdr) + "}";
}

} // namespace

Decoders probeDecoders(const std::function<ProbeAnswer(int videoFormat)>& probe)
{
  Decoders decoders;
  decoders.h264 = probeFamily(probe, {VIDEO_FORMAT_H264, VIDEO_FORMAT_H264_HIGH8_444, 0});
  decoders.hevc = probeFamily(probe, {VIDEO_FORMAT_H265, VIDEO_FORMAT_H265_REXT8_444, VIDEO_FORMAT_H265_MAIN10});
  decoders.av1 = probeFamily(probe, {VIDEO_FORMAT_AV1_MAIN8, VIDEO_FORMAT_AV1_HIGH8_444, VIDEO_FORMAT_AV1_MAIN10});
  return decoders;
}

int normalRefreshHz(int hz)
{
  if (hz >= 58 && hz <= 62) {
    return 60;
  }
  if (hz >= 28 && hz <= 32) {
    return 30;
  }
  return hz < 0 ? 0 : hz;
}

QByteArray decodersJson(const Decoders& decoders)
{
  return "{" + familyJson("h264", decoders.h264) + "," + familyJson("hevc", decoders.hevc) + "," +
         familyJson("av1", decoders.av1) + "}";
}

QByteArray displayJson(const Display& display)
{
  return QByteArray("{\"hdr\":") + flag(display.hdr) + ",\"refresh_hz\":" + QByteArray::number(display.refreshHz) +
         ",\"width\":" + QByteArray::number(display.width) + ",\"height\":" + QByteArray::number(display.height) + "}";
}

} // namespace MediaCaps

#include "vt.h"

#include <Metal/Metal.h>
#include <VideoToolbox/VideoToolbox.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace {

void putBe16(UInt8*& out, uint32_t value) {
  *out++ = static_cast<UInt8>(value >> 8);
  *out++ = static_cast<UInt8>(value);
}

void putBe32(UInt8*& out, uint32_t value) {
  putBe16(out, value >> 16);
  putBe16(out, value & 0xFFFF);
}

void releaseData(CFDataRef& data) {
  if (data != nullptr) {
    CFRelease(data);
    data = nullptr;
  }
}

} // namespace

VTBaseRenderer::VTBaseRenderer(RendererType type) : IFFmpegRenderer(type) {}

VTBaseRenderer::~VTBaseRenderer() {
  releaseData(m_MasteringDisplayColorVolume);
  releaseData(m_ContentLightLevelInfo);
}

bool VTBaseRenderer::isAppleSilicon() {
  // This platform has no hw.cputype; the machine name answers the same question.
  static const bool arm = [] {
    struct utsname name;
    if (uname(&name) != 0) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "sysctlbyname(hw.cputype) failed: %d", errno);
      return false;
    }
    return std::strcmp(name.machine, "arm64") == 0 || std::strcmp(name.machine, "aarch64") == 0;
  }();
  return arm;
}

bool VTBaseRenderer::checkHevcMain10Gpu(bool supportsMac2, const std::string& name) {
  if (!supportsMac2) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No HEVC Main10 support on macOS GPUFamily1 GPUs");
    return false;
  }
  if (name.find("Intel") != std::string::npos && name.find(" 5") != std::string::npos) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No HEVC Main10 support on Skylake iGPU");
    return false;
  }
  if (name.find("AMD") != std::string::npos &&
      (name.find("FirePro D") != std::string::npos || name.find(" M2") != std::string::npos ||
       name.find(" M3") != std::string::npos)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No HEVC Main10 support on AMD GPUs until Polaris");
    return false;
  }
  return true;
}

bool VTBaseRenderer::checkDecoderCapabilities(const MTLDevice* device, PDECODER_PARAMETERS params) {
  if (params->videoFormat & VIDEO_FORMAT_MASK_H264) {
    if (!VTIsHardwareDecodeSupported(kCMVideoCodecType_H264)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No HW accelerated H.264 decode via VT");
      return false;
    }
  } else if (params->videoFormat & VIDEO_FORMAT_MASK_H265) {
    if (!VTIsHardwareDecodeSupported(kCMVideoCodecType_HEVC)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No HW accelerated HEVC decode via VT");
      return false;
    }
    if (params->videoFormat == VIDEO_FORMAT_H265_MAIN10) {
      const bool family2 = device != nullptr && device->supportsFamily(MTLGPUFamilyMac2);
      if (!checkHevcMain10Gpu(family2, device != nullptr ? device->name() : std::string())) {
        return false;
      }
    }
  } else if (params->videoFormat & VIDEO_FORMAT_MASK_AV1) {
    if (!VTIsHardwareDecodeSupported(kCMVideoCodecType_AV1)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No HW accelerated AV1 decode via VT");
      return false;
    }
  }
  return true;
}

CFDataRef VTBaseRenderer::createMasteringDisplayColorVolume(const HDR_METADATA& metadata) {
  if (metadata.displayPrimaries[0].x == 0 || metadata.maxDisplayLuminance == 0) {
    return nullptr;
  }
  UInt8 bytes[24];
  UInt8* out = bytes;
  // The record lists green, blue, red; the host sends red, green, blue.
  for (int i : {1, 2, 0}) {
    putBe16(out, metadata.displayPrimaries[i].x);
    putBe16(out, metadata.displayPrimaries[i].y);
  }
  putBe16(out, metadata.whitePoint.x);
  putBe16(out, metadata.whitePoint.y);
  putBe32(out, static_cast<uint32_t>(metadata.maxDisplayLuminance) * 10000);
  putBe32(out, metadata.minDisplayLuminance);
  return CFDataCreate(nullptr, bytes, sizeof(bytes));
}

CFDataRef VTBaseRenderer::createContentLightLevelInfo(const HDR_METADATA& metadata) {
  if (metadata.maxContentLightLevel == 0 || metadata.maxFrameAverageLightLevel == 0) {
    return nullptr;
  }
  UInt8 bytes[4];
  UInt8* out = bytes;
  putBe16(out, metadata.maxContentLightLevel);
  putBe16(out, metadata.maxFrameAverageLightLevel);
  return CFDataCreate(nullptr, bytes, sizeof(bytes));
}

void VTBaseRenderer::applyHdrMetadata(bool enabled, const HDR_METADATA* metadata) {
  releaseData(m_MasteringDisplayColorVolume);
  releaseData(m_ContentLightLevelInfo);
  if (enabled && metadata != nullptr) {
    m_MasteringDisplayColorVolume = createMasteringDisplayColorVolume(*metadata);
    m_ContentLightLevelInfo = createContentLightLevelInfo(*metadata);
  }
  m_HdrMetadataChanged = true;
}

void VTBaseRenderer::setHdrMode(bool enabled) {
  HDR_METADATA metadata;
  const bool have = enabled && QbGetHdrMetadata(&metadata);
  applyHdrMetadata(enabled, have ? &metadata : nullptr);
}

void VTBaseRenderer::pushRenderDeviceReset() {
  SDL_Event event = {};
  event.type = SDL_RENDER_DEVICE_RESET;
  SDL_PushEvent(&event);
}

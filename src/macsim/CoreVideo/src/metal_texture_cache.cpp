#include <CoreFoundation/macsim_object.h>
#include <CoreMedia/CFBoolean.h>
#include <CoreVideo/CVMetalTextureCache.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace macsim::cv {
namespace {
CFTypeID cache_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
CFTypeID texture_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

class metal_texture_cache_t : public macsim::cf::object_t {
public:
  explicit metal_texture_cache_t(std::shared_ptr<MTLDevice> device)
      : object_t{cache_type()}, device{std::move(device)} {}
  std::shared_ptr<MTLDevice> device;
  std::mutex mutex;
  // Released textures, reused for the next plane of the same size and format.
  std::vector<std::shared_ptr<MTLTexture>> spare;
  std::atomic<std::uint64_t> flushes{0};
};

class metal_texture_t : public macsim::cf::object_t {
public:
  metal_texture_t(metal_texture_cache_t* cache, std::shared_ptr<MTLTexture> texture)
      : object_t{texture_type()}, cache{cache}, texture{std::move(texture)} {
    CFRetain(cache);
  }
  ~metal_texture_t() override {
    {
      std::lock_guard lock{cache->mutex};
      if (cache->spare.size() < 8) {
        cache->spare.push_back(std::move(texture));
      }
    }
    CFRelease(cache);
  }
  metal_texture_cache_t* cache;
  std::shared_ptr<MTLTexture> texture;
};

} // namespace macsim::cv

using macsim::cv::metal_texture_cache_t;

namespace {
// Bytes per pixel of a plane of the stand-in's buffer formats (0 if unknown).
std::size_t plane_bytes_per_pixel(OSType format, std::size_t plane) {
  switch (format) {
  case kCVPixelFormatType_32BGRA: return plane == 0 ? 4 : 0;
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange: return plane == 0 ? 1 : 2;
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange: return plane == 0 ? 2 : 4;
  default: return 0;
  }
}
} // namespace
using macsim::cv::metal_texture_t;

const CFStringRef kCVMetalTextureUsage = CFSTR("MetalTextureUsage");
const CFStringRef kCVMetalTextureCacheMaximumTextureAgeKey = CFSTR("MaximumTextureAge");

CVReturn CVMetalTextureCacheCreate(CFAllocatorRef, CFDictionaryRef, std::shared_ptr<MTLDevice> device,
                                   CFDictionaryRef, CVMetalTextureCacheRef* cache_out) {
  if (cache_out == nullptr) {
    return kCVReturnInvalidArgument;
  }
  *cache_out = nullptr;
  if (!device) {
    return kCVReturnInvalidArgument;
  }
  *cache_out = new metal_texture_cache_t{std::move(device)};
  return kCVReturnSuccess;
}

CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef, CVMetalTextureCacheRef cache,
                                                   CVImageBufferRef image, CFDictionaryRef,
                                                   MTLPixelFormat pixelFormat, std::size_t width,
                                                   std::size_t height, std::size_t planeIndex,
                                                   CVMetalTextureRef* texture_out) {
  if (texture_out == nullptr) {
    return kCVReturnInvalidArgument;
  }
  *texture_out = nullptr;
  if (cache == nullptr || image == nullptr || width == 0 || height == 0) {
    return kCVReturnInvalidArgument;
  }
  const bool planar = CVPixelBufferIsPlanar(image) != 0;
  if ((planar && planeIndex >= CVPixelBufferGetPlaneCount(image)) || (!planar && planeIndex != 0)) {
    return kCVReturnInvalidArgument;
  }
  const std::size_t plane_w = CVPixelBufferGetWidthOfPlane(image, planeIndex);
  const std::size_t plane_h = CVPixelBufferGetHeightOfPlane(image, planeIndex);
  const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(image, planeIndex);
  const std::size_t bpp = MTLPixelFormatBytesPerPixel(pixelFormat);
  if (width > plane_w || height > plane_h) {
    return kCVReturnInvalidArgument;
  }
  if (const CFDictionaryRef attributes = macsim_CVPixelBufferGetAttributes(image);
      attributes != nullptr &&
      CFDictionaryGetValue(attributes, kCVPixelBufferMetalCompatibilityKey) == kCFBooleanFalse) {
    return kCVReturnPixelBufferNotMetalCompatible;
  }
  if (bpp == 0 || bpp != plane_bytes_per_pixel(CVPixelBufferGetPixelFormatType(image), planeIndex) ||
      plane_w * bpp > pitch) {
    return kCVReturnInvalidPixelFormat;
  }
  std::shared_ptr<MTLTexture> texture;
  {
    std::lock_guard lock{cache->mutex};
    for (auto it = cache->spare.begin(); it != cache->spare.end(); ++it) {
      if ((*it)->pixelFormat() == pixelFormat && (*it)->width() == width &&
          (*it)->height() == height) {
        texture = std::move(*it);
        cache->spare.erase(it);
        break;
      }
    }
  }
  if (!texture) {
    texture = cache->device->newTextureWithDescriptor({pixelFormat, width, height});
  }
  if (!texture) {
    return kCVReturnAllocationFailed;
  }
  // The buffer stays retained until its plane is in the texture, so its memory is read
  // in place and the decoder's pool cannot hand it out again meanwhile.
  CVPixelBufferRetain(image);
  std::shared_ptr<const void> keep{image, [](const void* b) {
    CVPixelBufferRelease(static_cast<CVPixelBufferRef>(const_cast<void*>(b)));
  }};
  texture->macsim_replaceRegionNoCopy({0, 0, width, height},
                                      CVPixelBufferGetBaseAddressOfPlane(image, planeIndex), pitch,
                                      std::move(keep));
  *texture_out = new metal_texture_t{cache, std::move(texture)};
  return kCVReturnSuccess;
}

std::shared_ptr<MTLTexture> CVMetalTextureGetTexture(CVMetalTextureRef texture) {
  return texture ? texture->texture : nullptr;
}

void CVMetalTextureCacheFlush(CVMetalTextureCacheRef cache, CVOptionFlags) {
  if (cache == nullptr) {
    return;
  }
  std::vector<std::shared_ptr<MTLTexture>> dropped;
  {
    std::lock_guard lock{cache->mutex};
    dropped.swap(cache->spare);
  }
  cache->flushes.fetch_add(1);
}

std::uint64_t macsim_CVMetalTextureCacheFlushes(CVMetalTextureCacheRef cache) {
  return cache ? cache->flushes.load() : 0;
}

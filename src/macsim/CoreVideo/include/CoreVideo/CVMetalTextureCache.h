#pragma once
// Stand-in for CoreVideo's Metal texture cache: a plane of a pixel buffer becomes a Metal
// texture of the stand-in. The Mac shares the buffer's memory; here the plane is copied
// into a GL texture, and the cache reuses those textures once released.

#include <CoreVideo/CoreVideo.h>
#include <Metal/Metal.h>

#include <memory>

namespace macsim::cv {
class metal_texture_cache_t;
class metal_texture_t;
} // namespace macsim::cv

using CVMetalTextureCacheRef = macsim::cv::metal_texture_cache_t*;
using CVMetalTextureRef = macsim::cv::metal_texture_t*;

// Cache attribute: the texture usage (a CFNumber).
extern const CFStringRef kCVMetalTextureUsage;
extern const CFStringRef kCVMetalTextureCacheMaximumTextureAgeKey;

// kCVReturnInvalidArgument without a device or output.
CVReturn CVMetalTextureCacheCreate(CFAllocatorRef allocator, CFDictionaryRef cacheAttributes,
                                   std::shared_ptr<MTLDevice> device,
                                   CFDictionaryRef textureAttributes,
                                   CVMetalTextureCacheRef* cache_out);
// A texture of one plane (plane 0 of a non-planar buffer). kCVReturnInvalidArgument for a
// null buffer, a plane it does not have, or a size larger than the plane;
// kCVReturnInvalidPixelFormat when the texture's bytes per pixel do not match the plane's;
// kCVReturnPixelBufferNotMetalCompatible for a buffer made as not Metal compatible.
CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef allocator,
                                                   CVMetalTextureCacheRef cache,
                                                   CVImageBufferRef image,
                                                   CFDictionaryRef textureAttributes,
                                                   MTLPixelFormat pixelFormat, std::size_t width,
                                                   std::size_t height, std::size_t planeIndex,
                                                   CVMetalTextureRef* texture_out);
std::shared_ptr<MTLTexture> CVMetalTextureGetTexture(CVMetalTextureRef texture);
// Drops the textures kept for reuse.
void CVMetalTextureCacheFlush(CVMetalTextureCacheRef cache, CVOptionFlags options);
// Flushes so far (the stand-in's count, for tests).
std::uint64_t macsim_CVMetalTextureCacheFlushes(CVMetalTextureCacheRef cache);

#include "plvk_metal.h"

#include <SDL.h>

MetalVulkanTextureFactory::MetalVulkanTextureFactory(pl_vulkan vulkan,
                                                     PFN_vkGetInstanceProcAddr getInstanceProcAddr)
    : m_Vulkan(vulkan) {
  auto getDeviceProcAddr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(
      getInstanceProcAddr(vulkan->instance, "vkGetDeviceProcAddr"));
  // Only Vulkan layered over Metal exports its Metal device; no driver of this platform
  // does, so the factory stays without a texture cache and VideoToolbox frames take the
  // decoder's other paths.
  if (getDeviceProcAddr != nullptr) {
    m_ExportMetalObjects = getDeviceProcAddr(vulkan->device, "vkExportMetalObjectsEXT");
  }
}

bool MetalVulkanTextureFactory::mapVideoToolboxToPlacebo(const AVFrame*, pl_frame*) {
  if (m_TextureCache == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "Unable to map VT frames without Metal texture cache");
    return false;
  }
  return false;
}

void MetalVulkanTextureFactory::unmapVideoToolboxFromPlacebo(pl_frame* frame) {
  for (int i = 0; i < frame->num_planes; i++) {
    pl_tex_destroy(m_Vulkan->gpu, const_cast<pl_tex*>(&frame->planes[i].texture));
  }
  frame->num_planes = 0;
}

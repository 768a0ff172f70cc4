#pragma once
// Shows VideoToolbox pixel buffers through Vulkan by importing their planes as Metal textures.
// It needs a Vulkan device that exports its Metal device; without one it has no texture cache
// and refuses every frame, so the decoder falls back to another path.

#include <libplacebo/renderer.h>
#include <libplacebo/vulkan.h>

struct AVFrame;

class MetalVulkanTextureFactory {
public:
  MetalVulkanTextureFactory(pl_vulkan vulkan, PFN_vkGetInstanceProcAddr getInstanceProcAddr);
  bool hasTextureCache() const { return m_TextureCache != nullptr; }
  bool canExportMetalObjects() const { return m_ExportMetalObjects != nullptr; }
  bool mapVideoToolboxToPlacebo(const AVFrame* frame, pl_frame* out);
  void unmapVideoToolboxFromPlacebo(pl_frame* frame);

private:
  pl_vulkan m_Vulkan;
  PFN_vkVoidFunction m_ExportMetalObjects = nullptr;
  void* m_TextureCache = nullptr;
};

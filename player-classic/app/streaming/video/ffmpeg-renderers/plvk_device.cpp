// The Vulkan renderer's device: which physical device is used, what it can present, the swap
// chain and the FFmpeg device context made from libplacebo's device.

#include "plvk.h"

#include <protocol/qb_protocol.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vulkan.h>
}

namespace {

const char* videoDecodeExtension(int videoFormat) {
  if (videoFormat & VIDEO_FORMAT_MASK_H264) {
    return "VK_KHR_video_decode_h264";
  }
  if (videoFormat & VIDEO_FORMAT_MASK_H265) {
    return "VK_KHR_video_decode_h265";
  }
  if (videoFormat & VIDEO_FORMAT_MASK_AV1) {
    return "VK_KHR_video_decode_av1";
  }
  return nullptr;
}

} // namespace

bool PlVkRenderer::isExtensionSupportedByPhysicalDevice(VkPhysicalDevice device,
                                                        const char* extension) {
  uint32_t count = 0;
  fn_vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  fn_vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
  for (const VkExtensionProperties& e : extensions) {
    if (std::strcmp(e.extensionName, extension) == 0) {
      return true;
    }
  }
  return false;
}

bool PlVkRenderer::isPresentModeSupportedByPhysicalDevice(VkPhysicalDevice device,
                                                          VkPresentModeKHR mode) {
  uint32_t count = 0;
  fn_vkGetPhysicalDeviceSurfacePresentModesKHR(device, m_Surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  fn_vkGetPhysicalDeviceSurfacePresentModesKHR(device, m_Surface, &count, modes.data());
  for (VkPresentModeKHR m : modes) {
    if (m == mode) {
      return true;
    }
  }
  return false;
}

bool PlVkRenderer::isColorSpaceSupportedByPhysicalDevice(VkPhysicalDevice device,
                                                         VkColorSpaceKHR space) {
  uint32_t count = 0;
  fn_vkGetPhysicalDeviceSurfaceFormatsKHR(device, m_Surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  fn_vkGetPhysicalDeviceSurfaceFormatsKHR(device, m_Surface, &count, formats.data());
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.colorSpace == space) {
      return true;
    }
  }
  return false;
}

bool PlVkRenderer::isSurfacePresentationSupportedByPhysicalDevice(VkPhysicalDevice device) {
  uint32_t count = 0;
  fn_vkGetPhysicalDeviceQueueFamilyProperties2(device, &count, nullptr);
  for (uint32_t i = 0; i < count; i++) {
    VkBool32 supported = VK_FALSE;
    if (fn_vkGetPhysicalDeviceSurfaceSupportKHR(device, i, m_Surface, &supported) == VK_SUCCESS &&
        supported == VK_TRUE) {
      return true;
    }
  }
  return false;
}

bool PlVkRenderer::tryInitializeDevice(VkPhysicalDevice device,
                                       const VkPhysicalDeviceProperties* properties,
                                       PDECODER_PARAMETERS params, bool hdrOutputRequired) {
  if (properties->apiVersion < VK_API_VERSION_1_2) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Vulkan device '%s' does not meet minimum Vulkan version", properties->deviceName);
    return false;
  }
  if (isVulkanDecoding()) {
    const char* extension = videoDecodeExtension(params->videoFormat);
    if (extension == nullptr) {
      return false;
    }
    if (!isExtensionSupportedByPhysicalDevice(device, extension)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Vulkan device '%s' does not support %s",
                  properties->deviceName, extension);
      return false;
    }
  }
  if (!isSurfacePresentationSupportedByPhysicalDevice(device)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Vulkan device '%s' does not support presenting on window surface",
                properties->deviceName);
    return false;
  }
  if (hdrOutputRequired &&
      !isColorSpaceSupportedByPhysicalDevice(device, VK_COLOR_SPACE_HDR10_ST2084_EXT)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Vulkan device '%s' does not support HDR10 (ST.2084 PQ)", properties->deviceName);
    return false;
  }
  const char* allowSoftware = std::getenv("PLVK_ALLOW_SOFTWARE");
  if (properties->deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
      (allowSoftware == nullptr || std::strcmp(allowSoftware, "1") != 0)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Vulkan device '%s' is a (probably slow) software renderer. Set "
                "PLVK_ALLOW_SOFTWARE=1 to allow using this device.",
                properties->deviceName);
    return false;
  }

  pl_vulkan_params vkParams = pl_vulkan_default_params;
  vkParams.instance = m_Instance->instance;
  vkParams.get_proc_addr = m_Instance->get_proc_addr;
  vkParams.surface = m_Surface;
  vkParams.device = device;
  // The FFmpeg of this platform decodes nothing on Vulkan, so it names no extra device
  // extensions; with Vulkan decoding every queue family is still opened for its decoder.
  if (isVulkanDecoding()) {
    vkParams.queue_count = 0;
  }
  // The internally synchronised queue feature is not known to this platform's Vulkan headers
  // or drivers, so there is nothing to chain into the requested features.
  m_Vulkan = pl_vulkan_create(m_Log, &vkParams);
  if (m_Vulkan == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_vulkan_create() failed for '%s'",
                 properties->deviceName);
    return false;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Vulkan rendering device chosen: %s",
              properties->deviceName);
  return true;
}

std::vector<size_t> PlVkRenderer::deviceTryOrder(const std::vector<VkPhysicalDeviceType>& types) {
  // Device 0 first (what the user's system put first), then integrated, discrete and the rest,
  // each once.
  std::vector<size_t> order;
  std::vector<bool> taken(types.size(), false);
  auto take = [&](size_t i) {
    if (!taken[i]) {
      taken[i] = true;
      order.push_back(i);
    }
  };
  if (!types.empty()) {
    take(0);
  }
  for (VkPhysicalDeviceType type :
       {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}) {
    for (size_t i = 0; i < types.size(); i++) {
      if (types[i] == type) {
        take(i);
      }
    }
  }
  for (size_t i = 0; i < types.size(); i++) {
    take(i);
  }
  return order;
}

bool PlVkRenderer::chooseVulkanDevice(PDECODER_PARAMETERS params, bool hdrOutputRequired) {
  uint32_t count = 0;
  fn_vkEnumeratePhysicalDevices(m_Instance->instance, &count, nullptr);
  if (count == 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "No Vulkan devices found!");
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }
  std::vector<VkPhysicalDevice> devices(count);
  fn_vkEnumeratePhysicalDevices(m_Instance->instance, &count, devices.data());
  devices.resize(count);
  std::vector<VkPhysicalDeviceProperties> properties(devices.size());
  for (size_t i = 0; i < devices.size(); i++) {
    fn_vkGetPhysicalDeviceProperties(devices[i], &properties[i]);
  }

  std::vector<VkPhysicalDeviceType> types;
  for (const VkPhysicalDeviceProperties& p : properties) {
    types.push_back(p.deviceType);
  }
  for (size_t i : deviceTryOrder(types)) {
    if (tryInitializeDevice(devices[i], &properties[i], params, hdrOutputRequired)) {
      return true;
    }
  }
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "No suitable %sVulkan devices found!",
               hdrOutputRequired ? "HDR-capable " : "");
  return false;
}

bool PlVkRenderer::createSwapchain(int depth) {
  pl_swapchain_destroy(&m_Swapchain);
  pl_vulkan_swapchain_params params = {};
  params.surface = m_Surface;
  params.present_mode = m_PresentMode;
  params.swapchain_depth = depth;
  // This libplacebo has no switch for 10-bit SDR formats; HDR formats are not preferred, and the
  // colour-space hints choose the format from there.
  m_Swapchain = pl_vulkan_create_swapchain(m_Vulkan, &params);
  if (m_Swapchain == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_vulkan_create_swapchain() failed");
    return false;
  }
  m_SwapchainDepth = depth;
  return true;
}

bool PlVkRenderer::createHwDeviceContext() {
  if (m_HwDeviceType == AV_HWDEVICE_TYPE_NONE) {
    return true;
  }
  if (!isVulkanDecoding()) {
    const int err = av_hwdevice_ctx_create(&m_HwDeviceContext, m_HwDeviceType, nullptr, nullptr, 0);
    if (err < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "av_hwdevice_ctx_create() failed: %d", err);
      return false;
    }
    return true;
  }

  m_HwDeviceContext = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VULKAN);
  if (m_HwDeviceContext == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VULKAN) failed");
    return false;
  }
  auto* device = reinterpret_cast<AVHWDeviceContext*>(m_HwDeviceContext->data);
  auto* vk = static_cast<AVVulkanDeviceContext*>(device->hwctx);
  vk->get_proc_addr = m_Instance->get_proc_addr;
  vk->inst = m_Instance->instance;
  vk->phys_dev = m_Vulkan->phys_device;
  vk->act_dev = m_Vulkan->device;
  vk->device_features = *m_Vulkan->features;
  vk->device_features.pNext = nullptr;
  vk->enabled_inst_extensions = m_Instance->extensions;
  vk->nb_enabled_inst_extensions = m_Instance->num_extensions;
  vk->enabled_dev_extensions = m_Vulkan->extensions;
  vk->nb_enabled_dev_extensions = m_Vulkan->num_extensions;
  // This FFmpeg takes one family per role and no queue lock callbacks; the roles come from
  // libplacebo's own assignment.
  vk->queue_family_index = static_cast<int>(m_Vulkan->queue_graphics.index);
  vk->nb_graphics_queues = static_cast<int>(m_Vulkan->queue_graphics.count);
  vk->queue_family_tx_index = static_cast<int>(m_Vulkan->queue_transfer.index);
  vk->nb_tx_queues = static_cast<int>(m_Vulkan->queue_transfer.count);
  vk->queue_family_comp_index = static_cast<int>(m_Vulkan->queue_compute.index);
  vk->nb_comp_queues = static_cast<int>(m_Vulkan->queue_compute.count);
  vk->queue_family_encode_index = -1;
  vk->queue_family_decode_index = -1;
  const int err = av_hwdevice_ctx_init(m_HwDeviceContext);
  if (err < 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "av_hwdevice_ctx_init() failed: %d", err);
    return false;
  }
  return true;
}

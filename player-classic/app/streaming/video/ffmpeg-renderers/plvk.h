#pragma once
// Presents frames through Vulkan with libplacebo on SDL's Vulkan surface of the stream window.
// The hardware device type fixes the role: Vulkan decoding, VideoToolbox frames imported
// through Metal, or (type none) software frames uploaded by libplacebo.

#include "renderer.h"

#include <SDL_atomic.h>

#include <libplacebo/log.h>
#include <libplacebo/renderer.h>
#include <libplacebo/swapchain.h>
#include <libplacebo/vulkan.h>

#include <memory>
#include <vector>

class MetalVulkanTextureFactory;

class PlVkRenderer final : public IFFmpegRenderer {
public:
  PlVkRenderer(AVHWDeviceType hwDeviceType, IFFmpegRenderer* backendRenderer);
  ~PlVkRenderer() override;

  bool initialize(PDECODER_PARAMETERS params) override;
  bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) override;
  void renderFrame(AVFrame* frame) override;
  void waitToRender() override;
  void cleanupRenderContext() override;
  bool testRenderFrame(AVFrame* frame) override;
  void notifyOverlayUpdated(Overlay::OverlayType type) override;
  int getDecoderCapabilities() override { return 0x44; }
  int getRendererAttributes() override { return RA_HDR; }
  int getDecoderColorspace() override { return COLORSPACE_REC_709; }
  int getDecoderColorRange() override { return COLOR_RANGE_FULL; }
  bool isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) override;
  enum AVPixelFormat getPreferredPixelFormat(int videoFormat) override;
  bool notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) override;

  // libplacebo's messages into the program's log.
  static void logCallback(void* context, enum pl_log_level level, const char* message);

  // The colour space the swap chain is asked for when frames of this colour space arrive.
  static const pl_color_space* swapchainHintFor(const pl_color_space* frameColor);
  // The primaries a frame of this colour space is drawn as on this output: the output's own
  // when both are standard-gamut SDR, so no gamut conversion tints the picture; else its own.
  static enum pl_color_primaries framePrimariesOn(const pl_color_space* frameColor,
                                                  const pl_color_space* targetColor);
  // The order in which devices of these types are tried.
  static std::vector<size_t> deviceTryOrder(const std::vector<VkPhysicalDeviceType>& types);

  // What the tests look at.
  int swapchainDepth() const { return m_SwapchainDepth; }
  VkPresentModeKHR presentMode() const { return m_PresentMode; }

private:
  struct OverlayState {
    pl_overlay overlay = {};
    pl_overlay_part part = {};
    bool active = false;
  };

  bool chooseVulkanDevice(PDECODER_PARAMETERS params, bool hdrOutputRequired);
  bool tryInitializeDevice(VkPhysicalDevice device, const VkPhysicalDeviceProperties* properties,
                           PDECODER_PARAMETERS params, bool hdrOutputRequired);
  bool isExtensionSupportedByPhysicalDevice(VkPhysicalDevice device, const char* extension);
  bool isPresentModeSupportedByPhysicalDevice(VkPhysicalDevice device, VkPresentModeKHR mode);
  bool isColorSpaceSupportedByPhysicalDevice(VkPhysicalDevice device, VkColorSpaceKHR space);
  bool isSurfacePresentationSupportedByPhysicalDevice(VkPhysicalDevice device);
  bool createSwapchain(int depth);
  bool createHwDeviceContext();
  bool mapAvFrameToPlacebo(const AVFrame* frame, pl_frame* mappedFrame);
  void unmapAvFrame(const AVFrame* frame, pl_frame* mappedFrame);
  bool createOverlay(OverlayState* state, SDL_Surface* surface);
  bool isVulkanDecoding() const { return m_HwDeviceType == AV_HWDEVICE_TYPE_VULKAN; }

  AVHWDeviceType m_HwDeviceType;
  IFFmpegRenderer* m_Backend;
  std::unique_ptr<MetalVulkanTextureFactory> m_MetalFactory;

  int m_LateRenders = 0;
  SDL_Window* m_Window = nullptr;
  int m_FrameRate = 0;
  int m_VideoFormat = 0;

  pl_log m_Log = nullptr;
  pl_vk_inst m_Instance = nullptr;
  VkSurfaceKHR m_Surface = VK_NULL_HANDLE;
  pl_vulkan m_Vulkan = nullptr;
  pl_swapchain m_Swapchain = nullptr;
  int m_SwapchainDepth = 0;
  VkPresentModeKHR m_PresentMode = VK_PRESENT_MODE_FIFO_KHR;
  pl_renderer m_Renderer = nullptr;
  pl_tex m_Textures[4] = {};
  pl_color_space m_LastColorspace = {};

  // Drawn while waiting so the swap chain has something for a frame that came too late.
  OverlayState m_PlaceholderOverlay;

  pl_swapchain_frame m_SwapchainFrame = {};
  bool m_HasPendingSwapchainFrame = false;

  OverlayState m_Overlays[Overlay::OverlayMax];
  OverlayState m_PendingOverlays[Overlay::OverlayMax];
  bool m_PendingOverlayReady[Overlay::OverlayMax] = {};
  SDL_SpinLock m_OverlayLock = 0;

  PFN_vkDestroySurfaceKHR fn_vkDestroySurfaceKHR = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties2 fn_vkGetPhysicalDeviceQueueFamilyProperties2 =
      nullptr;
  PFN_vkGetPhysicalDeviceSurfacePresentModesKHR fn_vkGetPhysicalDeviceSurfacePresentModesKHR =
      nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR fn_vkGetPhysicalDeviceSurfaceFormatsKHR = nullptr;
  PFN_vkEnumeratePhysicalDevices fn_vkEnumeratePhysicalDevices = nullptr;
  PFN_vkGetPhysicalDeviceProperties fn_vkGetPhysicalDeviceProperties = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceSupportKHR fn_vkGetPhysicalDeviceSurfaceSupportKHR = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties fn_vkEnumerateDeviceExtensionProperties = nullptr;

  AVBufferRef* m_HwDeviceContext = nullptr;
};

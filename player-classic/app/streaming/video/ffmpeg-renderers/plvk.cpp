#include "plvk.h"

#include "plvk_libav.h"
#include "plvk_metal.h"
#include "streaming/session.h"
#include "streamutils.h"

#include <protocol/qb_protocol.h>

#include <SDL_vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_drm.h>
}

namespace {

// An integer from the environment, or false when the variable is unset or not a number.
bool envDecimal(const char* name, int* value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (*end != '\0') {
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

void freeSurfaceAfterUpload(void* surface) {
  SDL_FreeSurface(static_cast<SDL_Surface*>(surface));
}

} // namespace

void PlVkRenderer::logCallback(void*, enum pl_log_level level, const char* message) {
  SDL_LogPriority priority;
  switch (level) {
  case PL_LOG_FATAL:
    priority = SDL_LOG_PRIORITY_CRITICAL;
    break;
  case PL_LOG_ERR:
    priority = SDL_LOG_PRIORITY_ERROR;
    break;
  case PL_LOG_WARN:
    // The driver's notes about masked features are expected and would only alarm users.
    if (std::strncmp(message, "Masking `", 9) == 0) {
      return;
    }
    priority = SDL_LOG_PRIORITY_WARN;
    break;
  case PL_LOG_INFO:
    priority = SDL_LOG_PRIORITY_INFO;
    break;
  case PL_LOG_DEBUG:
    priority = SDL_LOG_PRIORITY_DEBUG;
    break;
  default:
    priority = SDL_LOG_PRIORITY_VERBOSE;
    break;
  }
  SDL_LogMessage(SDL_LOG_CATEGORY_APPLICATION, priority, "libplacebo: %s", message);
}

PlVkRenderer::PlVkRenderer(AVHWDeviceType hwDeviceType, IFFmpegRenderer* backendRenderer)
    : IFFmpegRenderer(RendererType::RT_VULKAN), m_HwDeviceType(hwDeviceType),
      m_Backend(backendRenderer) {
  int level = PL_LOG_WARN;
  envDecimal("PLVK_LOG_LEVEL", &level);
  pl_log_params params = {};
  params.log_cb = logCallback;
  params.log_level = static_cast<pl_log_level>(level);
  m_Log = pl_log_create(PL_API_VER, &params);
}

PlVkRenderer::~PlVkRenderer() {
  if (m_Vulkan != nullptr) {
    pl_gpu gpu = m_Vulkan->gpu;
    // Nothing may be in flight while its textures go away.
    pl_gpu_finish(gpu);
    pl_tex_destroy(gpu, &m_PlaceholderOverlay.overlay.tex);
    for (int i = 0; i < Overlay::OverlayMax; i++) {
      pl_tex_destroy(gpu, &m_Overlays[i].overlay.tex);
      pl_tex_destroy(gpu, &m_PendingOverlays[i].overlay.tex);
    }
    for (pl_tex& texture : m_Textures) {
      pl_tex_destroy(gpu, &texture);
    }
  }
  pl_renderer_destroy(&m_Renderer);
  pl_swapchain_destroy(&m_Swapchain);
  m_MetalFactory.reset();
  pl_vulkan_destroy(&m_Vulkan);
  if (m_Surface != VK_NULL_HANDLE && fn_vkDestroySurfaceKHR != nullptr) {
    fn_vkDestroySurfaceKHR(m_Instance->instance, m_Surface, nullptr);
  }
  av_buffer_unref(&m_HwDeviceContext);
  pl_vk_inst_destroy(&m_Instance);
  pl_log_destroy(&m_Log);
}

bool PlVkRenderer::initialize(PDECODER_PARAMETERS params) {
  m_Window = params->window;
  m_FrameRate = params->frameRate;
  m_VideoFormat = params->videoFormat;

  unsigned int extensionCount = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(params->window, &extensionCount, nullptr)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_Vulkan_GetInstanceExtensions() #1 failed: %s",
                 SDL_GetError());
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }
  std::vector<const char*> extensions(extensionCount);
  if (!SDL_Vulkan_GetInstanceExtensions(params->window, &extensionCount, extensions.data())) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_Vulkan_GetInstanceExtensions() #2 failed: %s",
                 SDL_GetError());
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }

  pl_vk_inst_params instParams = pl_vk_inst_default_params;
  int debug = 0;
  int debugExtra = 0;
  if (envDecimal("PLVK_DEBUG_EXTRA", &debugExtra) && debugExtra != 0) {
    instParams.debug = true;
    instParams.debug_extra = true;
  } else if (envDecimal("PLVK_DEBUG", &debug) && debug != 0) {
    instParams.debug = true;
  }
  instParams.get_proc_addr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  instParams.extensions = extensions.data();
  instParams.num_extensions = static_cast<int>(extensions.size());
  m_Instance = pl_vk_inst_create(m_Log, &instParams);
  if (m_Instance == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_vk_inst_create() failed");
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }

#define PLVK_LOOKUP(name)                                                                          \
  fn_##name = reinterpret_cast<PFN_##name>(m_Instance->get_proc_addr(m_Instance->instance, #name)); \
  if (fn_##name == nullptr) {                                                                      \
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing required Vulkan function: " #name);        \
    return false;                                                                                  \
  }
  PLVK_LOOKUP(vkDestroySurfaceKHR)
  PLVK_LOOKUP(vkGetPhysicalDeviceQueueFamilyProperties2)
  PLVK_LOOKUP(vkGetPhysicalDeviceSurfacePresentModesKHR)
  PLVK_LOOKUP(vkGetPhysicalDeviceSurfaceFormatsKHR)
  PLVK_LOOKUP(vkEnumeratePhysicalDevices)
  PLVK_LOOKUP(vkGetPhysicalDeviceProperties)
  PLVK_LOOKUP(vkGetPhysicalDeviceSurfaceSupportKHR)
  PLVK_LOOKUP(vkEnumerateDeviceExtensionProperties)
#undef PLVK_LOOKUP

  if (!SDL_Vulkan_CreateSurface(params->window, m_Instance->instance, &m_Surface)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_Vulkan_CreateSurface() failed: %s",
                 SDL_GetError());
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }

  const bool tenBit = (params->videoFormat & VIDEO_FORMAT_MASK_10BIT) != 0;
  if (!chooseVulkanDevice(params, tenBit)) {
    // A 10-bit stream still plays in SDR on a device without HDR output.
    if (!tenBit || !chooseVulkanDevice(params, false)) {
      return false;
    }
  }

  const VkPhysicalDevice physical = m_Vulkan->phys_device;
  if (params->enableVsync) {
    m_PresentMode = VK_PRESENT_MODE_FIFO_KHR;
  } else if (isPresentModeSupportedByPhysicalDevice(physical, VK_PRESENT_MODE_IMMEDIATE_KHR)) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using Immediate present mode with V-Sync disabled");
    m_PresentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  } else {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Immediate present mode is not supported by the Vulkan driver. Latency may be "
                "higher than normal with V-Sync disabled.");
    if (isPresentModeSupportedByPhysicalDevice(physical, VK_PRESENT_MODE_FIFO_RELAXED_KHR)) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using FIFO Relaxed present mode with V-Sync disabled");
      m_PresentMode = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    } else if (isPresentModeSupportedByPhysicalDevice(physical, VK_PRESENT_MODE_MAILBOX_KHR)) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using Mailbox present mode with V-Sync disabled");
      m_PresentMode = VK_PRESENT_MODE_MAILBOX_KHR;
    } else {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using FIFO present mode with V-Sync disabled");
      m_PresentMode = VK_PRESENT_MODE_FIFO_KHR;
    }
  }

  if (!createSwapchain(1)) {
    return false;
  }
  m_Renderer = pl_renderer_create(m_Log, m_Vulkan->gpu);
  if (m_Renderer == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_renderer_create() failed");
    return false;
  }

  SDL_Surface* placeholder = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  if (placeholder == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateRGBSurfaceWithFormat() failed: %s",
                 SDL_GetError());
    return false;
  }
  if (!createOverlay(&m_PlaceholderOverlay, placeholder)) {
    return false;
  }
  m_PlaceholderOverlay.part.src = {0, 0, 1, 1};
  m_PlaceholderOverlay.part.dst = {0, 0, 1, 1};

  if (!createHwDeviceContext()) {
    return false;
  }
  m_MetalFactory = std::make_unique<MetalVulkanTextureFactory>(m_Vulkan, m_Instance->get_proc_addr);

  if (tenBit) {
    // Replaced by the first frame's own colour space. This libplacebo has no transfer with the
    // value the hint was first written for; PQ is the HDR transfer a 10-bit stream expects.
    pl_color_space hint = {};
    hint.primaries = PL_COLOR_PRIM_BT_709;
    hint.transfer = PL_COLOR_TRC_PQ;
    pl_swapchain_colorspace_hint(m_Swapchain, &hint);
  }
  return true;
}

const pl_color_space* PlVkRenderer::swapchainHintFor(const pl_color_space* frameColor) {
  // BT.709 video looks as intended on an ordinary sRGB output.
  return pl_color_space_equal(frameColor, &pl_color_space_bt709) ? &pl_color_space_srgb
                                                                  : frameColor;
}

enum pl_color_primaries PlVkRenderer::framePrimariesOn(const pl_color_space* frameColor,
                                                       const pl_color_space* targetColor) {
  // The host turns its desktop into YUV with the matrix it names and never converts the gamut,
  // so the BT.601 or BT.709 primaries of an SDR stream are the desktop's own colours: adapting
  // them to the output would tint saturated colours (cyan gains red). Only wide-gamut or HDR
  // content, or a wide-gamut or HDR output, is worth libplacebo's mapping.
  if (frameColor->primaries == PL_COLOR_PRIM_UNKNOWN ||
      targetColor->primaries == PL_COLOR_PRIM_UNKNOWN || pl_color_space_is_hdr(frameColor) ||
      pl_color_space_is_hdr(targetColor) ||
      pl_color_primaries_is_wide_gamut(frameColor->primaries) ||
      pl_color_primaries_is_wide_gamut(targetColor->primaries)) {
    return frameColor->primaries;
  }
  return targetColor->primaries;
}

bool PlVkRenderer::prepareDecoderContext(AVCodecContext* context, AVDictionary**) {
  if (m_HwDeviceContext != nullptr) {
    context->hw_device_ctx = av_buffer_ref(m_HwDeviceContext);
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
              isVulkanDecoding() ? "Using Vulkan video decoding" : "Using Vulkan renderer");
  return true;
}

bool PlVkRenderer::isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) {
  if (pixelFormat == AV_PIX_FMT_VULKAN) {
    return true;
  }
  if (isVulkanDecoding()) {
    return false;
  }
  if ((videoFormat & VIDEO_FORMAT_MASK_YUV444) && (videoFormat & VIDEO_FORMAT_MASK_10BIT)) {
    return pixelFormat == AV_PIX_FMT_P410LE || pixelFormat == AV_PIX_FMT_YUV444P10LE;
  }
  if (videoFormat & VIDEO_FORMAT_MASK_YUV444) {
    return pixelFormat == AV_PIX_FMT_NV24 || pixelFormat == AV_PIX_FMT_NV42 ||
           pixelFormat == AV_PIX_FMT_YUV444P || pixelFormat == AV_PIX_FMT_YUVJ444P;
  }
  if (videoFormat & (VIDEO_FORMAT_H265_MAIN10 | VIDEO_FORMAT_AV1_MAIN10)) {
    return pixelFormat == AV_PIX_FMT_P010LE || pixelFormat == AV_PIX_FMT_YUV420P10LE;
  }
  return pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P ||
         pixelFormat == AV_PIX_FMT_NV12 || pixelFormat == AV_PIX_FMT_NV21;
}

enum AVPixelFormat PlVkRenderer::getPreferredPixelFormat(int) {
  return AV_PIX_FMT_VULKAN;
}

bool PlVkRenderer::notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) {
  // The swap chain follows the drawable size by itself.
  return (info->stateChangeFlags & ~(WINDOW_STATE_CHANGE_SIZE | WINDOW_STATE_CHANGE_DISPLAY)) == 0;
}

bool PlVkRenderer::mapAvFrameToPlacebo(const AVFrame* frame, pl_frame* mappedFrame) {
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    if (!m_MetalFactory->mapVideoToolboxToPlacebo(frame, mappedFrame)) {
      return false;
    }
  } else if (!plvk_map_avframe(m_Vulkan->gpu, mappedFrame, m_Textures, frame)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_map_avframe_ex() failed");
    return false;
  }
  // A zero black level in the mastering data would make the tone mapping divide by nothing.
  if (plvk_frame_has_mastering_display(frame) && mappedFrame->color.hdr.min_luma == 0) {
    mappedFrame->color.hdr.min_luma = 0.000001f;
  }
  // The host was asked for full range, so a frame that does not say is full range; a frame
  // that says limited keeps it, or its black and white would be shown grey.
  if (frame->color_range == AVCOL_RANGE_UNSPECIFIED) {
    mappedFrame->repr.levels = PL_COLOR_LEVELS_FULL;
  }
  return true;
}

void PlVkRenderer::unmapAvFrame(const AVFrame* frame, pl_frame* mappedFrame) {
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    m_MetalFactory->unmapVideoToolboxFromPlacebo(mappedFrame);
  } else {
    plvk_unmap_avframe(m_Vulkan->gpu, mappedFrame);
  }
}

void PlVkRenderer::waitToRender() {
  if (m_Vulkan == nullptr) {
    return;
  }
  if (pl_gpu_is_failed(m_Vulkan->gpu)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "GPU is in failed state. Recreating renderer.");
    SDL_Event event = {};
    event.type = SDL_RENDER_DEVICE_RESET;
    SDL_PushEvent(&event);
    return;
  }
  if (m_Swapchain == nullptr || m_HasPendingSwapchainFrame) {
    return;
  }

  pl_swapchain_swap_buffers(m_Swapchain);
  int width = 0;
  int height = 0;
  SDL_Vulkan_GetDrawableSize(m_Window, &width, &height);
  if (!pl_swapchain_resize(m_Swapchain, &width, &height)) {
    return;
  }
  if (!pl_swapchain_start_frame(m_Swapchain, &m_SwapchainFrame)) {
    return;
  }
  m_HasPendingSwapchainFrame = true;

  // Rendering an empty target now acquires the image and waits for it, so the real frame later
  // only draws.
  pl_frame target;
  pl_frame_from_swapchain(&target, &m_SwapchainFrame);
  target.overlays = &m_PlaceholderOverlay.overlay;
  target.num_overlays = 1;
  const Uint32 start = SDL_GetTicks();
  if (!pl_render_image(m_Renderer, nullptr, &target, &pl_render_fast_params)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "pl_render_image() failed during render wait");
  }
  const Uint32 elapsed = SDL_GetTicks() - start;
  if (m_FrameRate > 0 && elapsed > static_cast<Uint32>(1100 / m_FrameRate)) {
    m_LateRenders++;
  } else if (m_LateRenders > 0) {
    m_LateRenders--;
  }
}

void PlVkRenderer::renderFrame(AVFrame* frame) {
  if (!m_HasPendingSwapchainFrame) {
    return;
  }
  pl_frame mappedFrame = {};
  if (!mapAvFrameToPlacebo(frame, &mappedFrame)) {
    return;
  }

  if (!pl_color_space_equal(&mappedFrame.color, &m_LastColorspace)) {
    m_LastColorspace = mappedFrame.color;
    pl_swapchain_colorspace_hint(m_Swapchain, swapchainHintFor(&mappedFrame.color));
  }

  pl_frame target;
  pl_frame_from_swapchain(&target, &m_SwapchainFrame);

  pl_overlay overlays[Overlay::OverlayMax];
  int overlayCount = 0;
  std::vector<pl_tex> texturesToDestroy;
  Session* session = Session::s_ActiveSession.load();
  SDL_AtomicLock(&m_OverlayLock);
  for (int type = 0; type < Overlay::OverlayMax; type++) {
    OverlayState& active = m_Overlays[type];
    if (m_PendingOverlayReady[type]) {
      if (active.overlay.tex != nullptr) {
        texturesToDestroy.push_back(active.overlay.tex);
      }
      active = m_PendingOverlays[type];
      m_PendingOverlays[type] = OverlayState{};
      m_PendingOverlayReady[type] = false;
      active.active = true;
    }
    const bool enabled =
        session != nullptr &&
        session->getOverlayManager().isOverlayEnabled(static_cast<Overlay::OverlayType>(type));
    if (!enabled) {
      if (active.overlay.tex != nullptr) {
        texturesToDestroy.push_back(active.overlay.tex);
      }
      active = OverlayState{};
      continue;
    }
    if (!active.active) {
      continue;
    }
    const auto w = static_cast<float>(active.overlay.tex->params.w);
    const auto h = static_cast<float>(active.overlay.tex->params.h);
    active.part.src = {0, 0, w, h};
    float y = 0;
    if (type == Overlay::OverlayStatus) {
      // The status message sits at the bottom left of the whole output.
      y = std::max(0.0f, static_cast<float>(target.crop.y1 - target.crop.y0) - h);
    }
    active.part.dst = {0, y, w, y + h};
    overlays[overlayCount] = active.overlay;
    overlays[overlayCount].parts = &active.part;
    overlays[overlayCount].num_parts = 1;
    overlayCount++;
  }
  SDL_AtomicUnlock(&m_OverlayLock);
  target.overlays = overlays;
  target.num_overlays = overlayCount;

  SDL_Rect src{0, 0, frame->width, frame->height};
  SDL_Rect dst{0, 0, static_cast<int>(target.crop.x1 - target.crop.x0),
               static_cast<int>(target.crop.y1 - target.crop.y0)};
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  target.crop = {static_cast<float>(dst.x), static_cast<float>(dst.y),
                 static_cast<float>(dst.x + dst.w), static_cast<float>(dst.y + dst.h)};

  mappedFrame.color.primaries = framePrimariesOn(&mappedFrame.color, &target.color);

  if (!pl_render_image(m_Renderer, &mappedFrame, &target, &pl_render_fast_params)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_render_image() failed");
  }

  m_HasPendingSwapchainFrame = false;
  if (!pl_swapchain_submit_frame(m_Swapchain)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_swapchain_submit_frame() failed");
    SDL_Event event = {};
    event.type = SDL_RENDER_DEVICE_RESET;
    SDL_PushEvent(&event);
  } else if (m_LateRenders == m_FrameRate / 2 && m_SwapchainDepth <= 1) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "Switching to triple-buffered swapchain after delayed presentations");
    if (createSwapchain(2)) {
      pl_swapchain_colorspace_hint(m_Swapchain, &target.color);
    } else {
      SDL_Event event = {};
      event.type = SDL_RENDER_DEVICE_RESET;
      SDL_PushEvent(&event);
    }
  }

  for (pl_tex texture : texturesToDestroy) {
    pl_tex_destroy(m_Vulkan->gpu, &texture);
  }
  unmapAvFrame(frame, &mappedFrame);
}

void PlVkRenderer::cleanupRenderContext() {
  if (m_HasPendingSwapchainFrame) {
    pl_swapchain_submit_frame(m_Swapchain);
    m_HasPendingSwapchainFrame = false;
  }
}

bool PlVkRenderer::testRenderFrame(AVFrame* frame) {
  if (frame->format == AV_PIX_FMT_DRM_PRIME) {
    const auto* drm = reinterpret_cast<const AVDRMFrameDescriptor*>(frame->data[0]);
    if (drm == nullptr || drm->nb_layers < 1) {
      return false;
    }
    for (int i = 0; i < drm->nb_layers; i++) {
      if (drm->layers[i].nb_planes != 1) {
        return false;
      }
    }
  }
  pl_frame mappedFrame = {};
  if (!mapAvFrameToPlacebo(frame, &mappedFrame)) {
    return false;
  }
  unmapAvFrame(frame, &mappedFrame);
  return true;
}

void PlVkRenderer::notifyOverlayUpdated(Overlay::OverlayType type) {
  Session* session = Session::s_ActiveSession.load();
  if (session == nullptr || m_Vulkan == nullptr) {
    return;
  }
  Overlay::OverlayManager& manager = session->getOverlayManager();
  SDL_Surface* surface = manager.getUpdatedOverlaySurface(type);
  const bool enabled = manager.isOverlayEnabled(type);
  if (surface == nullptr && enabled) {
    return;
  }

  SDL_AtomicLock(&m_OverlayLock);
  m_PendingOverlayReady[type] = false;
  SDL_AtomicUnlock(&m_OverlayLock);

  if (surface != nullptr) {
    if (createOverlay(&m_PendingOverlays[type], surface)) {
      SDL_AtomicLock(&m_OverlayLock);
      m_PendingOverlayReady[type] = true;
      SDL_AtomicUnlock(&m_OverlayLock);
    }
  } else {
    pl_tex_destroy(m_Vulkan->gpu, &m_PendingOverlays[type].overlay.tex);
    m_PendingOverlays[type] = OverlayState{};
  }
}

bool PlVkRenderer::createOverlay(OverlayState* state, SDL_Surface* surface) {
  pl_gpu gpu = m_Vulkan->gpu;
  pl_fmt format = pl_find_named_fmt(gpu, "bgra8");
  if (format == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_find_named_fmt(bgra8) failed");
    SDL_FreeSurface(surface);
    return false;
  }
  pl_tex_params texParams = {};
  texParams.w = surface->w;
  texParams.h = surface->h;
  texParams.format = format;
  texParams.sampleable = true;
  texParams.host_writable = true;
  if (!pl_tex_recreate(gpu, &state->overlay.tex, &texParams)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_tex_recreate() failed");
    pl_tex_destroy(gpu, &state->overlay.tex);
    *state = OverlayState{};
    SDL_FreeSurface(surface);
    return false;
  }
  pl_tex_transfer_params upload = {};
  upload.tex = state->overlay.tex;
  upload.row_pitch = static_cast<size_t>(surface->pitch);
  upload.ptr = surface->pixels;
  upload.callback = freeSurfaceAfterUpload;
  upload.priv = surface;
  if (!pl_tex_upload(gpu, &upload)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "pl_tex_upload() failed");
    pl_tex_destroy(gpu, &state->overlay.tex);
    *state = OverlayState{};
    SDL_FreeSurface(surface);
    return false;
  }
  state->overlay.mode = PL_OVERLAY_NORMAL;
  state->overlay.coords = PL_OVERLAY_COORDS_DST_FRAME;
  state->overlay.repr = pl_color_repr_rgb;
  state->overlay.color = pl_color_space_srgb;
  state->overlay.parts = &state->part;
  state->overlay.num_parts = 1;
  return true;
}

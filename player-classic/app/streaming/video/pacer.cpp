#include "streaming/video/pacer.h"

#include "latencytracker.h"
#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"
#include "streaming/video/presentpolicy.h"
#include "streamutils.h"

#include <protocol/qb_protocol.h>

#include <SDL_syswm.h>

extern "C" {
#include <libavutil/frame.h>
}

Pacer::Pacer(IFFmpegRenderer* renderer, PVIDEO_STATS stats)
    : m_FrameQueueLock(SDL_CreateMutex()), m_RenderQueueNotEmpty(SDL_CreateCond()), m_Renderer(renderer),
      m_Stats(stats)
{
}

Pacer::~Pacer()
{
  SDL_LockMutex(m_FrameQueueLock);
  m_Stopping = true;
  SDL_CondBroadcast(m_RenderQueueNotEmpty);
  SDL_UnlockMutex(m_FrameQueueLock);

  if (m_RenderThread != nullptr) {
    SDL_WaitThread(m_RenderThread, nullptr);
    m_RenderThread = nullptr;
  } else if (m_Renderer != nullptr) {
    detachRenderer();
  }

  for (AVFrame* frame : m_RenderQueue) {
    av_frame_free(&frame);
  }
  m_RenderQueue.clear();
  av_frame_free(&m_LastRenderedFrame);
  SDL_DestroyCond(m_RenderQueueNotEmpty);
  SDL_DestroyMutex(m_FrameQueueLock);
}

void Pacer::detachRenderer()
{
  if (Session* session = Session::s_ActiveSession.load()) {
    session->getOverlayManager().setOverlayRenderer(nullptr);
  }
  m_Renderer->cleanupRenderContext();
}

bool Pacer::initialize(SDL_Window* window, int maxVideoFps, bool enablePacing)
{
  m_MaxVideoFps = maxVideoFps;
  m_DisplayFps = StreamUtils::getDisplayRefreshRate(window);
  m_RendererAttributes = m_Renderer->getRendererAttributes();

  if (enablePacing) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Frame pacing: target %d Hz with %d FPS stream", m_DisplayFps,
                m_MaxVideoFps);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetWindowWMInfo() failed: %s", SDL_GetError());
      return false;
    }
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Frame pacing disabled: target %d Hz with %d FPS stream", m_DisplayFps,
                m_MaxVideoFps);
  }

  m_Renderer->prepareToRender();
  if (Session* session = Session::s_ActiveSession.load()) {
    session->getOverlayManager().setOverlayRenderer(m_Renderer);
  }

  if (m_Renderer->isRenderThreadSupported()) {
    // Without a thread the frames are rendered on the main thread instead: not an error.
    m_RenderThread = SDL_CreateThread(Pacer::renderThreadThunk, "PacerRender", this);
  }
  return true;
}

int Pacer::renderThreadThunk(void* context)
{
  static_cast<Pacer*>(context)->renderThread();
  return 0;
}

void Pacer::renderThread()
{
  if (SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) < 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Unable to set render thread to high priority: %s", SDL_GetError());
  }

  for (;;) {
    m_Renderer->waitToRender();

    SDL_LockMutex(m_FrameQueueLock);
    while (m_RenderQueue.empty() && !m_Stopping) {
      SDL_CondWait(m_RenderQueueNotEmpty, m_FrameQueueLock);
    }
    if (m_Stopping) {
      SDL_UnlockMutex(m_FrameQueueLock);
      break;
    }
    AVFrame* frame = m_RenderQueue.front();
    m_RenderQueue.pop_front();
    SDL_UnlockMutex(m_FrameQueueLock);

    renderFrame(frame);
  }

  detachRenderer();
}

void Pacer::submitFrame(AVFrame* frame)
{
  SDL_LockMutex(m_FrameQueueLock);
  enqueueFrameForRenderingAndUnlock(frame);
}

void Pacer::enqueueFrameForRenderingAndUnlock(AVFrame* frame)
{
  if (PresentPolicy::newestFrameWins(PresentPolicy::mode())) {
    while (!m_RenderQueue.empty()) {
      AVFrame* dropped = m_RenderQueue.front();
      m_RenderQueue.pop_front();
      av_frame_free(&dropped);
      m_Stats->pacerDroppedFrames++;
    }
  } else if (m_RenderQueue.size() >= kMaxQueuedFrames) {
    AVFrame* oldest = m_RenderQueue.front();
    m_RenderQueue.pop_front();
    av_frame_free(&oldest);
  }
  m_RenderQueue.push_back(frame);
  SDL_UnlockMutex(m_FrameQueueLock);

  if (m_RenderThread != nullptr) {
    SDL_CondSignal(m_RenderQueueNotEmpty);
  } else {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = 0;
    SDL_PushEvent(&event);
  }
}

void Pacer::renderOnMainThread()
{
  SDL_LockMutex(m_FrameQueueLock);
  if (m_RenderQueue.empty()) {
    SDL_UnlockMutex(m_FrameQueueLock);
    return;
  }
  AVFrame* frame = m_RenderQueue.front();
  m_RenderQueue.pop_front();
  SDL_UnlockMutex(m_FrameQueueLock);
  renderFrame(frame);
}

void Pacer::renderFrame(AVFrame* frame)
{
  const std::uint64_t start = QbGetMicroseconds();
  m_Stats->totalPacerTime += start - static_cast<std::uint64_t>(frame->pkt_dts);

  SDL_LockMutex(m_Renderer->getRenderLock());
  m_Renderer->renderFrame(frame);
  SDL_UnlockMutex(m_Renderer->getRenderLock());

  const std::uint64_t end = QbGetMicroseconds();
  m_Stats->totalRenderTime += end - start;
  m_Stats->renderedFrames++;
  LatencyTracker::instance()->onRendered(static_cast<std::uint32_t>(frame->pts), start, end);

  av_frame_free(&m_LastRenderedFrame);
  m_LastRenderedFrame = frame;

  SDL_LockMutex(m_FrameQueueLock);
  const bool queueHint = (m_RendererAttributes & IFFmpegRenderer::RA_QUEUE_HINT) != 0;
  bool lenient = false;
  if (!queueHint) {
    for (int length : m_RenderQueueHistory) {
      if (length == 0) {
        lenient = true;
        break;
      }
    }
    if (static_cast<int>(m_RenderQueueHistory.size()) >= m_MaxVideoFps / 2 && !m_RenderQueueHistory.empty()) {
      m_RenderQueueHistory.pop_front();
    }
    m_RenderQueueHistory.push_back(static_cast<int>(m_RenderQueue.size()));
  }

  const std::size_t target =
      static_cast<std::size_t>(PresentPolicy::renderQueueTarget(PresentPolicy::mode(), queueHint, lenient));
  while (m_RenderQueue.size() > target) {
    AVFrame* dropped = m_RenderQueue.front();
    m_RenderQueue.pop_front();
    SDL_UnlockMutex(m_FrameQueueLock);
    m_Stats->pacerDroppedFrames++;
    av_frame_free(&dropped);
    SDL_LockMutex(m_FrameQueueLock);
  }
  SDL_UnlockMutex(m_FrameQueueLock);
}

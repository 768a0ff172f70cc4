#pragma once
// Between the decoder thread and the renderer: a small queue of decoded frames and the thread
// (or main-thread event) that renders them, with the rules of the present mode deciding which
// frames are shown and which are dropped. There is no V-sync source here: frames are rendered
// as they arrive.

#include "streaming/video/decoder.h"

#include <SDL.h>

#include <deque>

extern "C" {
struct AVFrame;
}

class IFFmpegRenderer;

class Pacer {
public:
  Pacer(IFFmpegRenderer* renderer, PVIDEO_STATS stats);
  ~Pacer();
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // Fails only when pacing is asked for and the window's system information cannot be read.
  bool initialize(SDL_Window* window, int maxVideoFps, bool enablePacing);
  // From the decoder thread; the pacer owns the frame from here on.
  void submitFrame(AVFrame* frame);
  // From the session's event loop after user event 0, when there is no render thread.
  void renderOnMainThread();

  bool hasRenderThread() const { return m_RenderThread != nullptr; }

  // The most frames that wait in smooth mode before the oldest gives way.
  static constexpr int kMaxQueuedFrames = 3;

private:
  static int renderThreadThunk(void* context);
  void renderThread();
  void renderFrame(AVFrame* frame);
  void enqueueFrameForRenderingAndUnlock(AVFrame* frame);
  void detachRenderer();

  std::deque<AVFrame*> m_RenderQueue;
  std::deque<int> m_RenderQueueHistory;
  SDL_mutex* m_FrameQueueLock;
  SDL_cond* m_RenderQueueNotEmpty;
  SDL_Thread* m_RenderThread = nullptr;
  AVFrame* m_LastRenderedFrame = nullptr;
  bool m_Stopping = false;
  IFFmpegRenderer* m_Renderer;
  PVIDEO_STATS m_Stats;
  int m_MaxVideoFps = 0;
  int m_DisplayFps = 0;
  int m_RendererAttributes = 0;
};

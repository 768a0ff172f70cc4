#pragma once
// What the session hands the video decoder and its renderers: the decoder parameters and the
// window change notice. The decoder itself joins this header when it is built.

#include <SDL.h>

typedef struct _DECODER_PARAMETERS {
  SDL_Window* window;
  int vds;               // StreamingPreferences::VideoDecoderSelection
  int rendererSelection; // StreamingPreferences::RendererSelection
  int videoFormat;       // one VIDEO_FORMAT_* bit
  int width;
  int height;
  int frameRate;
  bool enableVsync;
  bool enableFramePacing;
  bool testOnly;
} DECODER_PARAMETERS, *PDECODER_PARAMETERS;

#define WINDOW_STATE_CHANGE_SIZE 0x01
#define WINDOW_STATE_CHANGE_DISPLAY 0x02

typedef struct _WINDOW_STATE_CHANGE_INFO {
  SDL_Window* window;
  Uint32 stateChangeFlags;
  int width;        // with WINDOW_STATE_CHANGE_SIZE
  int height;       // with WINDOW_STATE_CHANGE_SIZE
  int displayIndex; // with WINDOW_STATE_CHANGE_DISPLAY
} WINDOW_STATE_CHANGE_INFO, *PWINDOW_STATE_CHANGE_INFO;

// Launch validation: the settings held against what the host encodes and this computer
// decodes, plays and maps; and the decoder probes behind it.

#include "streaming/session.h"

#include "nvcomputer.h"
#include "streaming/input/input.h"
#include "streaming/video/ffmpegdecoder.h"
#include "streamingpreferences.h"

#include <QSize>

namespace {

int listMask(const QList<int>& list)
{
  int mask = 0;
  for (int format : list) {
    mask |= format;
  }
  return mask;
}

// A probe: the named selection, the probe-only renderer, no V-sync or pacing, test only.
IVideoDecoder* probe(SDL_Window* window, int vds, int format, int width, int height, int fps)
{
  IVideoDecoder* decoder = nullptr;
  Session::chooseDecoder(vds, StreamingPreferences::RS_PROBE_ONLY, window, format, width, height, fps, false, false,
                         true, decoder);
  return decoder;
}

bool probeHardware(SDL_Window* window, int vds, int format, int width, int height, int fps)
{
  IVideoDecoder* decoder = probe(window, vds, format, width, height, fps);
  const bool hardware = decoder != nullptr && decoder->isHardwareAccelerated();
  delete decoder;
  return hardware;
}

} // namespace

bool Session::chooseDecoder(int vds, int rendererSelection, SDL_Window* window, int videoFormat, int width,
                            int height, int frameRate, bool enableVsync, bool enableFramePacing, bool testOnly,
                            IVideoDecoder*& chosenDecoder)
{
  DECODER_PARAMETERS params{};
  params.window = window;
  params.vds = vds;
  params.rendererSelection = rendererSelection;
  params.videoFormat = videoFormat;
  params.width = width;
  params.height = height;
  params.frameRate = frameRate;
  params.enableVsync = enableVsync;
  params.enableFramePacing = enableFramePacing;
  params.testOnly = testOnly;
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "V-sync %s", enableVsync ? "enabled" : "disabled");

  chosenDecoder = new FFmpegVideoDecoder(testOnly);
  if (chosenDecoder->initialize(&params)) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "FFmpeg-based video decoder chosen");
    return true;
  }
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unable to load FFmpeg decoder");
  delete chosenDecoder;
  chosenDecoder = nullptr;
  return false;
}

int Session::getDecoderAvailability(SDL_Window* window, int vds, int videoFormat, int width, int height,
                                    int frameRate)
{
  IVideoDecoder* decoder = probe(window, vds, videoFormat, width, height, frameRate);
  if (decoder == nullptr) {
    return 0;
  }
  const int result = decoder->isHardwareAccelerated() ? 2 : 1;
  delete decoder;
  return result;
}

bool Session::probeHardwareDecoder(SDL_Window* window, int videoFormat, bool& hdrSupported)
{
  hdrSupported = false;
  IVideoDecoder* decoder = probe(window, StreamingPreferences::VDS_FORCE_HARDWARE, videoFormat, 1920, 1080, 60);
  if (decoder == nullptr) {
    return false;
  }
  const bool hardware = decoder->isHardwareAccelerated();
  if (hardware) {
    hdrSupported = decoder->isHdrSupported();
  }
  delete decoder;
  return hardware;
}

void Session::getDecoderInfo(SDL_Window* window, bool& hardwareAccelerated, bool& alwaysFullScreen,
                             bool& hdrSupported, QSize& maxResolution)
{
  IVideoDecoder* decoder =
      probe(window, StreamingPreferences::VDS_FORCE_HARDWARE, VIDEO_FORMAT_H265_MAIN10, 1920, 1080, 60);
  if (decoder != nullptr) {
    hardwareAccelerated = decoder->isHardwareAccelerated();
    alwaysFullScreen = decoder->isAlwaysFullScreen();
    hdrSupported = decoder->isHdrSupported();
  } else {
    hdrSupported = false;
    const int tries[][2] = {{StreamingPreferences::VDS_FORCE_HARDWARE, VIDEO_FORMAT_AV1_MAIN10},
                            {StreamingPreferences::VDS_FORCE_SOFTWARE, VIDEO_FORMAT_H265_MAIN10},
                            {StreamingPreferences::VDS_FORCE_SOFTWARE, VIDEO_FORMAT_AV1_MAIN10}};
    for (const auto& t : tries) {
      if (IVideoDecoder* hdr = probe(window, t[0], t[1], 1920, 1080, 60)) {
        hdrSupported = hdr->isHdrSupported();
        delete hdr;
        break;
      }
    }
    decoder = probe(window, StreamingPreferences::VDS_FORCE_HARDWARE, VIDEO_FORMAT_H265, 1920, 1080, 60);
    if (decoder == nullptr) {
      decoder = probe(window, StreamingPreferences::VDS_AUTO, VIDEO_FORMAT_H264, 1920, 1080, 60);
    }
    if (decoder == nullptr) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to find ANY working H.264 or HEVC decoder!");
      return;
    }
    hardwareAccelerated = decoder->isHardwareAccelerated();
    alwaysFullScreen = decoder->isAlwaysFullScreen();
  }
  const DecoderMaxResolution max = decoder->getDecoderMaxResolution();
  maxResolution = QSize(max.width, max.height);
  delete decoder;
}

bool Session::validateLaunch(SDL_Window* testWindow)
{
  const StreamingPreferences& prefs = *m_Preferences;
  const int modes = m_Computer->serverCodecModeSupport;
  const int w = m_StreamConfig.width;
  const int h = m_StreamConfig.height;
  const int f = m_StreamConfig.fps;
  const int vds = prefs.videoDecoderSelection;
  const int vcc = prefs.videoCodecConfig;
  auto fail = [this](const QString& text) {
    emit displayLaunchError(text);
    return false;
  };

  if (!m_Computer->gfeVersionSupported) {
    return fail(tr("The version of the host software on %1 is not supported by this build of Farrowick. You must "
                   "update Farrowick to stream from %1.")
                    .arg(m_Computer->name));
  }
  if (prefs.absoluteMouseMode && !m_App.isAppCollectorGame) {
    emitLaunchWarning(tr("Your selection to enable remote desktop mouse mode may cause problems in games."));
  }
  if (vds == StreamingPreferences::VDS_FORCE_SOFTWARE) {
    emitLaunchWarning(tr("Your settings selection to force software decoding may cause poor streaming performance."));
  }

  bool h264Only = true;
  if (!m_FormatList.isEmpty() && (listMask(m_FormatList) & VIDEO_FORMAT_MASK_AV1) != 0) {
    if (hostFormatMask(m_FormatList, modes & 0x630000) != 0) {
      if (!prefs.enableHdr && vds == StreamingPreferences::VDS_AUTO && vcc != StreamingPreferences::VCC_AUTO &&
          !probeHardware(testWindow, StreamingPreferences::VDS_AUTO, VIDEO_FORMAT_AV1_MAIN8, w, h, f)) {
        emitLaunchWarning(tr("Using software decoding due to your selection to force AV1 without GPU support. This "
                             "may cause poor streaming performance."));
      }
      if (vcc == StreamingPreferences::VCC_FORCE_AV1) {
        removeFormats(m_FormatList, ~VIDEO_FORMAT_MASK_AV1);
      }
    } else {
      if (vcc == StreamingPreferences::VCC_FORCE_AV1) {
        emitLaunchWarning(tr("Your host software or GPU doesn't support encoding AV1."));
      }
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_AV1);
    }
  }
  if (!m_FormatList.isEmpty() && (listMask(m_FormatList) & VIDEO_FORMAT_MASK_H265) != 0) {
    if (m_Computer->maxLumaPixelsHevc != 0) {
      if (!prefs.enableHdr && vds == StreamingPreferences::VDS_AUTO && vcc != StreamingPreferences::VCC_AUTO &&
          !probeHardware(testWindow, StreamingPreferences::VDS_AUTO, VIDEO_FORMAT_H265, w, h, f)) {
        emitLaunchWarning(tr("Using software decoding due to your selection to force HEVC without GPU support. This "
                             "may cause poor streaming performance."));
      }
      if (vcc == StreamingPreferences::VCC_FORCE_HEVC) {
        removeFormats(m_FormatList, ~VIDEO_FORMAT_MASK_H265);
      }
    } else {
      if (vcc == StreamingPreferences::VCC_FORCE_HEVC) {
        emitLaunchWarning(tr("Your host PC doesn't support encoding HEVC."));
      }
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_H265);
    }
  }
  if (!m_FormatList.isEmpty() && (listMask(m_FormatList) & ~VIDEO_FORMAT_MASK_H264) != 0) {
    h264Only = false;
  }
  if (h264Only && vds == StreamingPreferences::VDS_AUTO &&
      !probeHardware(testWindow, StreamingPreferences::VDS_AUTO, VIDEO_FORMAT_H264, w, h, f)) {
    if (vcc == StreamingPreferences::VCC_FORCE_H264) {
      emitLaunchWarning(tr("Using software decoding due to your selection to force H.264 without GPU support. This "
                           "may cause poor streaming performance."));
    } else if (m_Computer->maxLumaPixelsHevc != 0 ||
               getDecoderAvailability(testWindow, StreamingPreferences::VDS_AUTO, VIDEO_FORMAT_H265, w, h, f) != 2) {
      emitLaunchWarning(tr("Your client GPU doesn't support H.264 decoding. This may cause poor streaming performance."));
    } else {
      emitLaunchWarning(tr("Your host PC and client PC don't support the same video codecs. This may cause poor "
                           "streaming performance."));
    }
  }

  if (prefs.enableHdr) {
    if (vcc == StreamingPreferences::VCC_FORCE_H264) {
      emitLaunchWarning(tr("HDR is not supported using the H.264 codec."));
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_10BIT);
    } else if ((listMask(m_FormatList) & VIDEO_FORMAT_MASK_10BIT) == 0) {
      emitLaunchWarning(tr("This PC's GPU doesn't support 10-bit HEVC or AV1 decoding for HDR streaming."));
    } else if (hostFormatMask(m_FormatList, modes & 0x520200) == 0) {
      emitLaunchWarning(tr("Your host PC doesn't support HDR streaming."));
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_10BIT);
    } else if (vcc != StreamingPreferences::VCC_AUTO) {
      const QString softwareWarning = tr("Using software decoding due to your selection to force HDR without GPU "
                                         "support. This may cause poor streaming performance.");
      bool warned = false;
      if (hostFormatMask(m_FormatList, modes & 0x020000) != 0) {
        const int a = getDecoderAvailability(testWindow, vds, VIDEO_FORMAT_AV1_MAIN10, w, h, f);
        if (a == 1 && vds != StreamingPreferences::VDS_FORCE_SOFTWARE) {
          emitLaunchWarning(softwareWarning);
          warned = true;
        } else if (a == 0) {
          emitLaunchWarning(tr("This PC's GPU doesn't support AV1 Main10 decoding for HDR streaming."));
          removeFormats(m_FormatList, VIDEO_FORMAT_AV1_MAIN10);
        }
      }
      if (hostFormatMask(m_FormatList, modes & 0x000200) != 0) {
        const int a = getDecoderAvailability(testWindow, vds, VIDEO_FORMAT_H265_MAIN10, w, h, f);
        if (a == 1 && !warned && vds != StreamingPreferences::VDS_FORCE_SOFTWARE) {
          emitLaunchWarning(softwareWarning);
        } else if (a == 0) {
          emitLaunchWarning(tr("This PC's GPU doesn't support HEVC Main10 decoding for HDR streaming."));
          removeFormats(m_FormatList, VIDEO_FORMAT_H265_MAIN10);
        }
      }
    }
    const int tenBit = listMask(m_FormatList) & VIDEO_FORMAT_MASK_10BIT;
    if (!m_FormatList.isEmpty() && tenBit != 0 && (hostFormatMask(m_FormatList, modes) & tenBit) == 0) {
      emitLaunchWarning(tr("Your host PC and client PC don't support the same HDR video codecs."));
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_10BIT);
    }
  }

  if (prefs.enableYUV444) {
    const QString unsupportedCodec = tr("Your host PC doesn't support YUV 4:4:4 streaming for selected video codec.");
    if ((modes & 0x7C0000) == 0) {
      emitLaunchWarning(tr("Your host PC doesn't support YUV 4:4:4 streaming."));
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_YUV444);
    } else {
      const int allowed = hostFormatMask(m_FormatList, modes);
      removeFormats(m_FormatList, ~allowed);
      if (!m_FormatList.isEmpty() && (m_FormatList.first() & VIDEO_FORMAT_MASK_YUV444) == 0) {
        emitLaunchWarning(unsupportedCodec);
      } else if (vds != StreamingPreferences::VDS_FORCE_SOFTWARE && !m_FormatList.isEmpty()) {
        while (!m_FormatList.isEmpty() && (m_FormatList.first() & VIDEO_FORMAT_MASK_YUV444) != 0) {
          if (probeHardware(testWindow, vds, m_FormatList.first(), w, h, f)) {
            break;
          }
          if (vds != StreamingPreferences::VDS_FORCE_HARDWARE) {
            emitLaunchWarning(tr("Using software decoding due to your selection to force YUV 4:4:4 without GPU "
                                 "support. This may cause poor streaming performance."));
            break;
          }
          m_FormatList.removeFirst();
        }
        if (!m_FormatList.isEmpty() && (m_FormatList.first() & VIDEO_FORMAT_MASK_YUV444) == 0) {
          emitLaunchWarning(tr("This PC's GPU doesn't support YUV 4:4:4 decoding for selected video codec."));
        }
      }
    }
  }

  if (w >= 3840 && (m_Computer->gfeVersion.isEmpty() || m_Computer->gfeVersion.startsWith(QStringLiteral("2.")))) {
    emitLaunchWarning(tr("Host software 3.0 or higher is required for 4K streaming."));
    m_StreamConfig.width = 1920;
    m_StreamConfig.height = 1080;
  }

  if (!testAudio(m_StreamConfig.audioConfiguration)) {
    if (CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(m_StreamConfig.audioConfiguration) > 2 &&
        testAudio(AUDIO_CONFIGURATION_STEREO)) {
      m_StreamConfig.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
      emitLaunchWarning(tr("Your selected surround sound setting is not supported by the current audio device."));
    } else {
      emitLaunchWarning(tr("Failed to open audio device. Audio will be unavailable during this session."));
    }
  }

  if (!SdlInputHandler::getUnmappedGamepads().isEmpty()) {
    emitLaunchWarning(tr("An attached gamepad has no mapping and won't be usable. Visit the Farrowick help to resolve "
                         "this."));
  }

  if (m_FormatList.isEmpty()) {
    m_FormatList.append(VIDEO_FORMAT_H264);
  }

  if ((w > 4096 || h > 4096) && m_Computer->mjolnirServerSoftware) {
    if (m_Computer->maxLumaPixelsHevc != 0 && (modes & SCM_HEVC_MAIN10) != 0) {
      if ((listMask(m_FormatList) & ~VIDEO_FORMAT_MASK_H264) == 0) {
        return fail(tr("Video resolutions over 4K are not supported by the H.264 codec."));
      }
    } else {
      return fail(tr("Your host PC's GPU doesn't support streaming video resolutions over 4K."));
    }
  }

  if (vds == StreamingPreferences::VDS_FORCE_HARDWARE) {
    if ((listMask(m_FormatList) & VIDEO_FORMAT_MASK_10BIT) != 0) {
      return true;
    }
    if (!probeHardware(testWindow, StreamingPreferences::VDS_FORCE_HARDWARE, m_FormatList.first(), w, h, f)) {
      if (vcc != StreamingPreferences::VCC_AUTO) {
        return fail(tr("Your codec selection and force hardware decoding setting are not compatible. This PC's GPU "
                       "lacks support for decoding your chosen codec."));
      }
      return fail(tr("Your selection to force hardware decoding cannot be satisfied due to missing hardware decoding "
                     "support on this PC's GPU."));
    }
  }
  return true;
}

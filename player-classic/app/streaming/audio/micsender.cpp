#include "micsender.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <utility>

namespace {
constexpr Uint16 kDeviceBufferSamples = 480;
} // namespace

MicSender::MicSender(StatusCallback callback, MicCapturePath::SendFunction send, MicCapturePath::ClockFunction clock)
    : m_Callback(std::move(callback)),
      m_Clock(clock ? std::move(clock) : MicCapturePath::ClockFunction(&QbGetMicroseconds)),
      m_Path(m_Shared, send ? std::move(send) : MicCapturePath::SendFunction(&QbSendTallowfenMessage), m_Clock)
{
}

MicSender::~MicSender()
{
  stop();
  m_Callback = nullptr;
}

void MicSender::report(Status status, const MicProtocol::Ack* ack)
{
  if (m_Callback) {
    m_Callback(status, ack);
  }
}

bool MicSender::start(const std::string& device, bool muted)
{
  if (m_Device != 0) {
    return true;
  }
  m_Shared.muted = muted;
  m_Shared.refused = false;
  m_Shared.hostFecHint = 0;
  m_Shared.sendStateNow = false;
  m_AckFlags = 0xFF;

  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Microphone: SDL audio init failed: %s", SDL_GetError());
    report(Unavailable, nullptr);
    return false;
  }
  const int error = m_Path.open();
  if (error != OPUS_OK) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Microphone: opus_encoder_create() failed: %d", error);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    report(Unavailable, nullptr);
    return false;
  }

  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = MicProtocol::k_SampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = 1;
  want.samples = kDeviceBufferSamples;
  want.callback = &MicSender::captureCallback;
  want.userdata = this;
  m_Device = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have, 0);
  if (m_Device == 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Microphone: opening the input device failed: %s", SDL_GetError());
    m_Path.close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    report(Unavailable, nullptr);
    return false;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Microphone: capturing from %s",
              device.empty() ? "the default input device" : device.c_str());
  SDL_PauseAudioDevice(m_Device, 0);
  report(m_Shared.muted.load() ? Muted : Live, nullptr);
  return true;
}

void MicSender::stop()
{
  if (m_Device == 0) {
    return;
  }
  // Closing waits for the capture thread, after which the path is this thread's alone.
  SDL_CloseAudioDevice(m_Device);
  m_Device = 0;
  const bool refused = m_Shared.refused.load();
  if (!refused) {
    m_Path.sendState(MicProtocol::MicStateOff, m_Clock());
  }
  m_Path.close();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (!refused) {
    report(Stopped, nullptr);
  }
}

void MicSender::setMuted(bool muted)
{
  if (m_Shared.muted.exchange(muted) == muted || m_Device == 0) {
    return;
  }
  m_Shared.sendStateNow = true;
  report(muted ? Muted : Live, nullptr);
}

void MicSender::onAck(const std::uint8_t* data, std::size_t length)
{
  MicProtocol::Ack ack;
  if (!MicProtocol::parseAck(data, length, ack)) {
    return;
  }
  m_Shared.hostFecHint = ack.fecHint;
  if (m_AckFlags.exchange(ack.flags) == ack.flags) {
    return;
  }
  if ((ack.flags & MicProtocol::k_AckRefused) != 0) {
    m_Shared.refused = true;
    report(Refused, &ack);
    return;
  }
  report(m_Shared.muted.load() ? Muted : Live, &ack);
}

void SDLCALL MicSender::captureCallback(void* userdata, Uint8* stream, int length)
{
  auto* sender = static_cast<MicSender*>(userdata);
  sender->m_Path.onCapture(reinterpret_cast<const std::int16_t*>(stream), length / 2);
}

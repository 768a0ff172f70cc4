#include "miccapturepath.h"

#include <algorithm>
#include <utility>

namespace {
constexpr opus_int32 kBitrate = 32000;
constexpr std::uint64_t kStatePeriodUs = 1000000;
} // namespace

MicCapturePath::MicCapturePath(Shared& shared, SendFunction send, ClockFunction clock)
    : m_Shared(shared), m_Send(std::move(send)), m_Clock(std::move(clock))
{
}

MicCapturePath::~MicCapturePath()
{
  close();
}

int MicCapturePath::open()
{
  close();
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(MicProtocol::k_SampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr || error != OPUS_OK) {
    if (encoder != nullptr) {
      opus_encoder_destroy(encoder);
    }
    return error != OPUS_OK ? error : OPUS_ALLOC_FAIL;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitrate));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0));
  m_Encoder = encoder;
  m_AppliedFecHint = 0;
  m_FrameFill = 0;
  m_Sequence = 0;
  m_NextStateUs = 0;
  return OPUS_OK;
}

void MicCapturePath::close()
{
  if (m_Encoder != nullptr) {
    opus_encoder_destroy(m_Encoder);
    m_Encoder = nullptr;
  }
  m_FrameFill = 0;
  m_AppliedFecHint = -1;
}

void MicCapturePath::sendState(MicProtocol::State state, std::uint64_t timeUs)
{
  const std::vector<std::uint8_t> message = MicProtocol::encodeState(state, timeUs);
  if (m_Send) {
    m_Send(MicProtocol::k_StateType, message.data(), static_cast<std::uint16_t>(message.size()), false);
  }
}

void MicCapturePath::applyFecHint(std::uint8_t hint)
{
  if (m_Encoder == nullptr || static_cast<int>(hint) == m_AppliedFecHint) {
    return;
  }
  m_AppliedFecHint = hint;
  const bool fec = (hint & 0x80) != 0;
  opus_encoder_ctl(m_Encoder, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
  opus_encoder_ctl(m_Encoder, OPUS_SET_PACKET_LOSS_PERC(fec ? (hint & 0x7F) : 0));
}

bool MicCapturePath::encoderFec(int& inbandFec, int& lossPercent) const
{
  if (m_Encoder == nullptr) {
    return false;
  }
  opus_int32 fec = 0;
  opus_int32 loss = 0;
  opus_encoder_ctl(m_Encoder, OPUS_GET_INBAND_FEC(&fec));
  opus_encoder_ctl(m_Encoder, OPUS_GET_PACKET_LOSS_PERC(&loss));
  inbandFec = fec;
  lossPercent = loss;
  return true;
}

void MicCapturePath::onCapture(const std::int16_t* samples, int count)
{
  if (m_Encoder == nullptr || m_Shared.refused.load()) {
    return;
  }
  const std::uint64_t now = m_Clock ? m_Clock() : 0;
  // The request is taken before the flag is read: a mute stores the flag first, so a block
  // that sees the request also sees the new flag and sends the state it asked for.
  const bool stateNow = m_Shared.sendStateNow.exchange(false);
  const bool muted = m_Shared.muted.load();
  if (stateNow || now >= m_NextStateUs) {
    sendState(muted ? MicProtocol::MicStateMuted : MicProtocol::MicStateOn, now);
    m_NextStateUs = now + kStatePeriodUs;
  }
  if (muted) {
    // A partial frame would splice sound from before the mute onto sound after it.
    m_FrameFill = 0;
    return;
  }
  applyFecHint(m_Shared.hostFecHint.load());

  int taken = 0;
  while (samples != nullptr && taken < count) {
    const int room = MicProtocol::k_FrameSamples - m_FrameFill;
    const int chunk = std::min(room, count - taken);
    std::copy(samples + taken, samples + taken + chunk, m_Frame.begin() + m_FrameFill);
    m_FrameFill += chunk;
    taken += chunk;
    if (m_FrameFill == MicProtocol::k_FrameSamples) {
      m_FrameFill = 0;
      sendFrame(now, static_cast<std::uint32_t>(count - taken));
    }
  }
}

void MicCapturePath::sendFrame(std::uint64_t blockEndUs, std::uint32_t samplesAfter)
{
  const opus_int32 length = opus_encode(m_Encoder, m_Frame.data(), MicProtocol::k_FrameSamples, m_Packet.data(),
                                        static_cast<opus_int32>(m_Packet.size()));
  if (length < 1) {
    // A frame that fails to encode is skipped without using up a sequence number.
    return;
  }
  const std::vector<std::uint8_t> message =
      MicProtocol::encodeAudio(m_Sequence, MicProtocol::frameStartUs(blockEndUs, samplesAfter), m_Packet.data(),
                               static_cast<std::size_t>(length));
  ++m_Sequence;
  if (m_Send) {
    m_Send(MicProtocol::k_AudioType, message.data(), static_cast<std::uint16_t>(message.size()), true);
  }
}

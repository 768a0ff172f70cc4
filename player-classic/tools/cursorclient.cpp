#include "cursorclient.h"

#include "byteorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace CursorClient {

namespace {

constexpr std::size_t k_ChunkHeader = 20;
constexpr std::size_t k_StateSize = 32;
constexpr int k_MaxSide = 128;
constexpr int k_MaxScaled = 256;

using ByteOrder::le16;
using ByteOrder::le32;

float leFloat(const std::uint8_t* p)
{
  const std::uint32_t bits = le32(p);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Rounds half away from zero into an int, NaN to 0 and beyond the range to its edge.
int roundedInt(double value, int low, int high)
{
  if (!(value == value)) {
    return low;
  }
  return static_cast<int>(std::clamp(std::round(value), static_cast<double>(low), static_cast<double>(high)));
}

} // namespace

bool parseShapeChunk(const std::uint8_t* data, std::size_t length, Chunk& out)
{
  if (data == nullptr || length < k_ChunkHeader || data[0] == 0 || data[1] != 0) {
    return false;
  }
  Chunk chunk;
  chunk.index = le16(data + 2);
  chunk.count = le16(data + 4);
  chunk.shapeId = le32(data + 8);
  chunk.width = le16(data + 12);
  chunk.height = le16(data + 14);
  chunk.hotX = le16(data + 16);
  chunk.hotY = le16(data + 18);
  if (chunk.count == 0 || chunk.index >= chunk.count || chunk.shapeId == 0 || chunk.width < 1 ||
      chunk.width > k_MaxSide || chunk.height < 1 || chunk.height > k_MaxSide) {
    return false;
  }
  chunk.data = data + k_ChunkHeader;
  chunk.length = length - k_ChunkHeader;
  out = chunk;
  return true;
}

bool parseState(const std::uint8_t* data, std::size_t length, State& out)
{
  if (data == nullptr || length < k_StateSize || data[0] == 0) {
    return false;
  }
  out.flags = data[1];
  out.seq = le16(data + 2);
  out.shapeId = le32(data + 4);
  out.x = leFloat(data + 8);
  out.y = leFloat(data + 12);
  out.cursorScale = leFloat(data + 16);
  out.frameScale = leFloat(data + 20);
  out.inputSeq = le32(data + 24);
  out.sampleMs = le32(data + 28);
  return true;
}

std::vector<std::uint8_t> encodeMode(bool clientDraws)
{
  return {1, static_cast<std::uint8_t>(clientDraws ? 1 : 0), 0, 0};
}

std::vector<std::uint8_t> encodeShapeRequest(std::uint32_t shapeId)
{
  return {1,
          0,
          0,
          0,
          static_cast<std::uint8_t>(shapeId),
          static_cast<std::uint8_t>(shapeId >> 8),
          static_cast<std::uint8_t>(shapeId >> 16),
          static_cast<std::uint8_t>(shapeId >> 24)};
}

bool newerSeq(std::uint16_t a, std::uint16_t b)
{
  return a != b && static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) >= 0;
}

std::size_t chunksFor(int width, int height)
{
  const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4;
  return std::max<std::size_t>(1, (bytes + k_ChunkBytes - 1) / k_ChunkBytes);
}

std::vector<std::uint8_t> resample(const std::uint8_t* rgba, int srcW, int srcH, int dstW, int dstH)
{
  if (dstW <= 0 || dstH <= 0) {
    return {};
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dstW) * static_cast<std::size_t>(dstH) * 4, 0);
  if (rgba == nullptr || srcW <= 0 || srcH <= 0) {
    return out;
  }
  const double stepX = static_cast<double>(srcW) / dstW;
  const double stepY = static_cast<double>(srcH) / dstH;
  for (int i = 0; i < dstH; i++) {
    const double y0 = i * stepY;
    const double y1 = (i + 1) * stepY;
    const int firstY = std::min(static_cast<int>(y0), srcH - 1);
    const int endY = std::min(static_cast<int>(std::ceil(y1)), srcH);
    for (int j = 0; j < dstW; j++) {
      const double x0 = j * stepX;
      const double x1 = (j + 1) * stepX;
      const int firstX = std::min(static_cast<int>(x0), srcW - 1);
      const int endX = std::min(static_cast<int>(std::ceil(x1)), srcW);
      double area = 0.0;
      double weight = 0.0;
      double colour[3] = {0.0, 0.0, 0.0};
      for (int sy = firstY; sy < endY; sy++) {
        const double overlapY = std::min(y1, sy + 1.0) - std::max(y0, static_cast<double>(sy));
        if (overlapY <= 0.0) {
          continue;
        }
        for (int sx = firstX; sx < endX; sx++) {
          const double overlapX = std::min(x1, sx + 1.0) - std::max(x0, static_cast<double>(sx));
          if (overlapX <= 0.0) {
            continue;
          }
          const std::uint8_t* p = rgba + (static_cast<std::size_t>(sy) * srcW + sx) * 4;
          const double a = overlapX * overlapY;
          const double weighted = a * p[3];
          area += a;
          weight += weighted;
          for (int c = 0; c < 3; c++) {
            colour[c] += weighted * p[c];
          }
        }
      }
      if (weight > 0.0 && area > 0.0) {
        std::uint8_t* q = out.data() + (static_cast<std::size_t>(i) * dstW + j) * 4;
        for (int c = 0; c < 3; c++) {
          q[c] = static_cast<std::uint8_t>(roundedInt(colour[c] / weight, 0, 255));
        }
        q[3] = static_cast<std::uint8_t>(roundedInt(std::min(weight / area, 255.0), 0, 255));
      }
    }
  }
  return out;
}

ScaledShape scaledShape(const Shape& shape, float cursorScale, double regionScale, double pixelRatio)
{
  ScaledShape out;
  if (shape.width <= 0 || shape.height <= 0 ||
      shape.rgba.size() < static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height) * 4) {
    return out;
  }
  double factor = (cursorScale > 0.0f ? static_cast<double>(cursorScale) : 1.0) * regionScale * pixelRatio;
  if (!(factor > 0.0)) {
    factor = 0.0; // nothing to see: the smallest cursor
  }
  factor = std::min(factor, 1e6); // an endless scale is the largest cursor
  double w = factor * shape.width;
  double h = factor * shape.height;
  const double larger = std::max(w, h);
  if (larger > k_MaxScaled) {
    w *= k_MaxScaled / larger;
    h *= k_MaxScaled / larger;
  }
  out.width = roundedInt(w, 1, k_MaxScaled);
  out.height = roundedInt(h, 1, k_MaxScaled);
  out.hotX = roundedInt(static_cast<double>(shape.hotX) * out.width / shape.width, 0, out.width - 1);
  out.hotY = roundedInt(static_cast<double>(shape.hotY) * out.height / shape.height, 0, out.height - 1);
  out.rgba = resample(shape.rgba.data(), shape.width, shape.height, out.width, out.height);
  return out;
}

std::shared_ptr<const Shape> ShapeCache::add(const Chunk& chunk)
{
  if (chunk.shapeId == 0 || chunk.width < 1 || chunk.width > k_MaxSide || chunk.height < 1 ||
      chunk.height > k_MaxSide || chunk.count == 0 || chunk.index >= chunk.count ||
      (chunk.data == nullptr && chunk.length > 0)) {
    return nullptr;
  }
  // A count that does not fit the size cannot complete the image as announced.
  if (chunk.count != chunksFor(chunk.width, chunk.height)) {
    return nullptr;
  }
  const std::size_t n = static_cast<std::size_t>(chunk.width) * chunk.height * 4;

  auto found = std::find_if(m_Pending.begin(), m_Pending.end(),
                            [&](const Assembly& a) { return a.shape->id == chunk.shapeId; });
  if (found != m_Pending.end() && (found->shape->rgba.size() != n || found->count != chunk.count)) {
    m_Pending.erase(found);
    found = m_Pending.end();
  }
  if (found == m_Pending.end()) {
    Assembly assembly;
    assembly.shape = std::make_shared<Shape>();
    assembly.shape->id = chunk.shapeId;
    assembly.shape->rgba.assign(n, 0);
    assembly.count = chunk.count;
    assembly.got.assign(chunk.count, false);
    m_Pending.push_back(std::move(assembly));
    if (m_Pending.size() > k_MaxPending) {
      m_Pending.erase(m_Pending.begin(), m_Pending.end() - static_cast<std::ptrdiff_t>(k_MaxPending));
    }
    found = m_Pending.end() - 1;
  }

  const std::size_t offset = static_cast<std::size_t>(chunk.index) * k_ChunkBytes;
  if (offset > n || chunk.length > n - offset) {
    m_Pending.erase(found);
    return nullptr;
  }
  Shape& shape = *found->shape;
  shape.width = chunk.width;
  shape.height = chunk.height;
  shape.hotX = std::min<int>(chunk.width - 1, chunk.hotX);
  shape.hotY = std::min<int>(chunk.height - 1, chunk.hotY);
  if (chunk.length > 0) {
    std::memcpy(shape.rgba.data() + offset, chunk.data, chunk.length);
  }
  if (!found->got[chunk.index]) {
    found->got[chunk.index] = true;
    found->received++;
  }
  if (found->received < found->count) {
    return nullptr;
  }

  std::shared_ptr<const Shape> done = found->shape;
  m_Pending.erase(found);
  m_Shapes.erase(std::remove_if(m_Shapes.begin(), m_Shapes.end(),
                                [&](const std::shared_ptr<const Shape>& s) { return s->id == done->id; }),
                 m_Shapes.end());
  m_Shapes.push_back(done);
  if (m_Shapes.size() > k_MaxShapes) {
    m_Shapes.erase(m_Shapes.begin(), m_Shapes.end() - static_cast<std::ptrdiff_t>(k_MaxShapes));
  }
  return done;
}

std::shared_ptr<const Shape> ShapeCache::get(std::uint32_t id)
{
  auto found = std::find_if(m_Shapes.begin(), m_Shapes.end(),
                            [&](const std::shared_ptr<const Shape>& s) { return s->id == id; });
  if (found == m_Shapes.end()) {
    return nullptr;
  }
  std::shared_ptr<const Shape> hit = *found;
  m_Shapes.erase(found);
  m_Shapes.push_back(hit);
  return hit;
}

bool ShapeCache::has(std::uint32_t id) const
{
  return std::any_of(m_Shapes.begin(), m_Shapes.end(), [&](const auto& s) { return s->id == id; }) ||
         std::any_of(m_Pending.begin(), m_Pending.end(), [&](const Assembly& a) { return a.shape->id == id; });
}

void ShapeCache::clear()
{
  m_Shapes.clear();
  m_Pending.clear();
}

Client* Client::instance()
{
  static Client client;
  return &client;
}

void Client::send(const SendFunction& to, std::uint16_t type, const std::vector<std::uint8_t>& bytes) const
{
  if (to) {
    to(type, bytes.data(), bytes.size());
  }
}

void Client::start(bool enabled, SendFunction send)
{
  SendFunction announce;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Enabled = enabled;
    m_Send = enabled ? std::move(send) : SendFunction();
    m_Cache.clear();
    m_HaveState = false;
    m_State = State();
    m_Requests.clear();
    m_PointerInside = false;
    m_Warped = false;
    if (m_Send && m_ClientDraws) {
      announce = m_Send;
    }
  }
  this->send(announce, k_ModeType, encodeMode(true));
}

void Client::stop()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Enabled = false;
  m_Send = SendFunction();
  m_Cache.clear();
  m_HaveState = false;
  m_State = State();
  m_Requests.clear();
}

std::optional<std::uint32_t> Client::shapeCheckLocked(std::uint64_t nowMs)
{
  if (!m_HaveState) {
    return std::nullopt;
  }
  const std::uint32_t id = m_State.shapeId;
  if (id == 0 || m_Cache.has(id)) {
    return std::nullopt;
  }
  auto logged = std::find_if(m_Requests.begin(), m_Requests.end(), [&](const auto& r) { return r.first == id; });
  if (logged != m_Requests.end()) {
    if (nowMs >= logged->second && nowMs - logged->second < k_RequestEveryMs) {
      return std::nullopt;
    }
    logged->second = nowMs;
    return id;
  }
  m_Requests.emplace_back(id, nowMs);
  if (m_Requests.size() > k_MaxRequests) {
    m_Requests.erase(m_Requests.begin());
  }
  return id;
}

bool Client::receive(std::uint16_t type, const std::uint8_t* data, std::size_t length, std::uint64_t nowMs)
{
  bool changed = false;
  std::optional<std::uint32_t> request;
  SendFunction to;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Enabled) {
      return false;
    }
    if (type == k_StateType) {
      State state;
      if (!parseState(data, length, state)) {
        return false;
      }
      if (m_HaveState && !newerSeq(state.seq, m_State.seq)) {
        return false;
      }
      if (!m_HaveState || state.x != m_State.x || state.y != m_State.y) {
        m_Warped = false;
      }
      m_State = state;
      m_HaveState = true;
      changed = true;
    } else if (type == k_ShapeType) {
      Chunk chunk;
      if (parseShapeChunk(data, length, chunk)) {
        changed = m_Cache.add(chunk) != nullptr;
      }
    } else {
      return false;
    }
    request = shapeCheckLocked(nowMs);
    if (request) {
      to = m_Send;
    }
  }
  if (request) {
    send(to, k_ShapeRequestType, encodeShapeRequest(*request));
  }
  return changed;
}

void Client::setClientDraws(bool draws)
{
  SendFunction to;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_ClientDraws == draws) {
      return;
    }
    m_ClientDraws = draws;
    m_PointerInside = false;
    if (m_Enabled) {
      to = m_Send;
    }
  }
  send(to, k_ModeType, encodeMode(draws));
}

bool Client::clientDraws() const
{
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_ClientDraws;
}

void Client::pointer(float x, float y, std::uint64_t nowMs)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_PointerInside = true;
  m_PointerX = x;
  m_PointerY = y;
  m_PointerMs = nowMs;
}

void Client::leave()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_PointerInside = false;
}

bool Client::drawableLocked() const
{
  return m_Enabled && m_ClientDraws && m_HaveState && (m_State.flags & (State::k_Shown | State::k_InVideo)) == State::k_Shown;
}

Presentation Client::presentation()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  Presentation out;
  if (!drawableLocked()) {
    return out;
  }
  out.image = m_Cache.get(m_State.shapeId);
  out.hasImage = out.image != nullptr;
  out.scale = m_State.cursorScale > 0.0f ? m_State.cursorScale : 1.0f;
  return out;
}

Warp Client::warp(std::uint64_t nowMs, std::uint32_t rttMs, int videoW, int videoH, double regionW, double regionH)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  Warp out;
  constexpr std::uint8_t k_Drawn = State::k_Shown | State::k_InVideo | State::k_Inside;
  if (!m_Enabled || !m_ClientDraws || !m_HaveState || (m_State.flags & k_Drawn) != (State::k_Shown | State::k_Inside) ||
      !m_PointerInside || !(regionW > 0.0) || !(regionH > 0.0) || videoW < 1 || videoH < 1 || m_Warped) {
    return out;
  }
  // A position off the frame or not a number is no place to move the pointer to.
  if (!(m_State.x >= 0.0f && m_State.x <= 1.0f && m_State.y >= 0.0f && m_State.y <= 1.0f)) {
    return out;
  }
  const double dx = std::abs(static_cast<double>(m_State.x) - m_PointerX) * videoW;
  const double dy = std::abs(static_cast<double>(m_State.y) - m_PointerY) * videoH;
  const double tx = std::max(videoW / regionW, 2.0);
  const double ty = std::max(videoH / regionH, 2.0);
  if (dx < tx && dy < ty) {
    return out;
  }
  const std::uint64_t due = m_PointerMs + rttMs + k_SettleMs;
  if (nowMs < due) {
    out.kind = Warp::k_Later;
    out.retryMs = due;
    return out;
  }
  out.kind = Warp::k_Now;
  out.x = m_State.x;
  out.y = m_State.y;
  m_Warped = true;
  m_PointerX = m_State.x;
  m_PointerY = m_State.y;
  return out;
}

} // namespace CursorClient

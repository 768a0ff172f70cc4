#include "cursorclient.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace CursorClient {

Client* Client::instance()
{
  static Client client;
  return &client;
}

void Client::start(bool enabled, SendFunction send)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Started = enabled;
  m_Send = std::move(send);
}

void Client::stop()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Started = false;
  m_Send = nullptr;
}

bool Client::receive(std::uint16_t, const std::uint8_t*, std::uint16_t, std::uint64_t)
{
  return false;
}

void Client::setClientDraws(bool draws)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_ClientDraws = draws;
}

void Client::pointer(double, double, std::uint64_t) {}

void Client::leave() {}

Warp Client::warp(std::uint64_t, int, int, int, double, double)
{
  return Warp();
}

Presentation Client::presentation() const
{
  return Presentation();
}

ScaledShape scaledShape(const Shape& shape, double shapeScale, double videoScale, double pixelRatio)
{
  ScaledShape out;
  if (shape.width <= 0 || shape.height <= 0 ||
      shape.rgba.size() < static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * 4) {
    return out;
  }
  if (!(shapeScale > 0.0)) {
    shapeScale = 1.0;
  }
  double factor = shapeScale * videoScale * pixelRatio;
  if (!(factor > 0.0) || !std::isfinite(factor)) {
    factor = 1.0;
  }
  const double longer = std::max(shape.width, shape.height) * factor;
  if (longer > 256.0) {
    factor *= 256.0 / longer;
  }
  out.width = std::clamp(static_cast<int>(std::lround(shape.width * factor)), 1, 256);
  out.height = std::clamp(static_cast<int>(std::lround(shape.height * factor)), 1, 256);
  const double fx = static_cast<double>(out.width) / shape.width;
  const double fy = static_cast<double>(out.height) / shape.height;
  out.hotX = std::clamp(static_cast<int>(std::lround(shape.hotX * fx)), 0, out.width - 1);
  out.hotY = std::clamp(static_cast<int>(std::lround(shape.hotY * fy)), 0, out.height - 1);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; y++) {
    const int sy = std::min(static_cast<int>((y + 0.5) / fy), shape.height - 1);
    for (int x = 0; x < out.width; x++) {
      const int sx = std::min(static_cast<int>((x + 0.5) / fx), shape.width - 1);
      const size_t from = (static_cast<size_t>(sy) * shape.width + sx) * 4;
      const size_t to = (static_cast<size_t>(y) * out.width + x) * 4;
      std::copy_n(shape.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.rgba.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

} // namespace CursorClient

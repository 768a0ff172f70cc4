#include "viewcontroller.h"

#include <algorithm>
#include <cmath>

namespace {

int evenAtLeast2(long long value)
{
  return static_cast<int>(std::max<long long>(value & ~1LL, 2));
}

bool known(QSize size)
{
  return size.width() > 0 && size.height() > 0;
}

} // namespace

QSize ViewController::fitSize(QSize box, QSize host)
{
  if (!known(host)) {
    return QSize(evenAtLeast2(box.width()), evenAtLeast2(box.height()));
  }
  const long long hostW = host.width();
  const long long hostH = host.height();
  long long width = std::min<long long>(std::max(box.width(), 0), hostW);
  long long height = std::min<long long>(std::max(box.height(), 0), hostH);
  // Shrink the side that would overflow the box at the host's aspect.
  if (width * hostH <= height * hostW) {
    height = width * hostH / hostW;
  } else {
    width = height * hostW / hostH;
  }
  return QSize(evenAtLeast2(width), evenAtLeast2(height));
}

QSize ViewController::fillLayout(QSize box, QSize host, ViewRegion& region)
{
  region = ViewRegion();
  region.mode = 1;
  if (!known(host) || !known(box)) {
    return known(box) ? QSize(evenAtLeast2(box.width()), evenAtLeast2(box.height())) : fitSize(host, host);
  }
  const double boxAspect = static_cast<double>(box.width()) / box.height();
  const double hostAspect = static_cast<double>(host.width()) / host.height();
  double partWidth = host.width();
  double partHeight = host.height();
  if (hostAspect > boxAspect) {
    region.width = boxAspect / hostAspect;
    region.x = (1.0 - region.width) / 2.0;
    partWidth = host.height() * boxAspect;
  } else {
    region.height = hostAspect / boxAspect;
    region.y = (1.0 - region.height) / 2.0;
    partHeight = host.width() / boxAspect;
  }
  if (box.height() <= partHeight) {
    return QSize(evenAtLeast2(box.width()), evenAtLeast2(box.height()));
  }
  return QSize(evenAtLeast2(std::llround(partWidth)), evenAtLeast2(std::llround(partHeight)));
}

void ViewController::start(const ViewRegion& region)
{
  m_Region = region;
  m_Running = true;
}

void ViewController::stop()
{
  m_Running = false;
}

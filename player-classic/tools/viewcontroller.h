#pragma once
// How the host picture is shown in the stream window: fitted whole, or filling the window with
// its middle part. The launcher sizes the stream with these rules, and the controller keeps
// the shown part of the picture while a stream runs.

#include <QSize>

// The part of the host picture on screen, as fractions of its width and height.
struct ViewRegion {
  int mode = 0; // 0 fit, 1 fill
  double x = 0.0;
  double y = 0.0;
  double width = 1.0;
  double height = 1.0;
};

class ViewController {
public:
  // The largest even size with the host's aspect inside the box and no larger than the host;
  // with an unknown host, the box rounded down to even numbers (at least 2).
  static QSize fitSize(QSize box, QSize host);
  // The size that shows the middle of the host picture at the box's aspect, no larger than
  // that part of the host picture, and the region it shows.
  static QSize fillLayout(QSize box, QSize host, ViewRegion& region);

  void start(const ViewRegion& region);
  void stop();
  bool running() const { return m_Running; }
  const ViewRegion& region() const { return m_Region; }

private:
  bool m_Running = false;
  ViewRegion m_Region;
};

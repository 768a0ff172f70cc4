#pragma once
// How the host picture is shown in the stream window: fitted whole, or filling the window with
// a part of it at the window's aspect. The launcher sizes the stream with these rules; while a
// stream runs the controller tells the engine which part to send and, in fill mode, slides
// that part across the host display while the mouse rests at an edge of the window.

#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The part of the host display streamed, as fractions of its width and height.
struct ViewRegion {
  int mode = 0; // 0 fit, 1 fill; only the low byte goes on the wire
  float x = 0.0f;
  float y = 0.0f;
  float w = 1.0f;
  float h = 1.0f;
};

// The mouse as the pan loop sees it: the window with mouse focus, the pointer in it and its
// size, in window points.
struct ViewMouse {
  bool focused = false;
  bool relative = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What the controller needs of the world: a steady clock, a pause, the mouse and the send of
// a region. The default one is SDL's and the protocol library's; tests drive their own.
class ViewPort {
public:
  virtual ~ViewPort() = default;
  virtual std::int64_t nowUs() = 0;
  virtual void sleepMs(int ms) = 0;
  virtual ViewMouse mouse() = 0;
  // 0 when queued, else the send's error code.
  virtual int send(const ViewRegion& region) = 0;
};

class ViewController {
public:
  // Without a port, SDL's mouse and the steady clock, and QbSendTallowfenView.
  explicit ViewController(std::shared_ptr<ViewPort> port = nullptr);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The stream size that shows the whole host display inside the wanted size, never enlarged.
  static QSize fitSize(QSize want, QSize host);
  // The stream size for fill mode, and the centred region of the host display at the wanted
  // size's aspect.
  static QSize fillLayout(QSize want, QSize host, ViewRegion* region);

  // Sends the region, and pans a fill region that leaves part of the display out.
  void start(const ViewRegion& region);
  void stop();

  // The region as last sent or panned, copied under the lock the pan thread writes it under.
  ViewRegion region() const;

private:
  void stopLocked();
  void pan();

  std::shared_ptr<ViewPort> m_Port;
  // Held through each start and stop: the launcher calls them from the stream's thread and
  // from the main thread. The pan loop never takes it.
  std::mutex m_RunLock;
  mutable std::mutex m_RegionLock;
  ViewRegion m_Region;
  std::atomic<bool> m_Stop{true};
  std::thread m_Thread;
};

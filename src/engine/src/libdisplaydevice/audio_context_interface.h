#pragma once
// Whatever the host captured of its audio output for a stream, released once the displays
// are back.

namespace display_device {

class AudioContextInterface {
public:
  virtual ~AudioContextInterface() = default;

  virtual bool capture() = 0;
  [[nodiscard]] virtual bool isCaptured() const = 0;
  virtual void release() = 0;
};

} // namespace display_device

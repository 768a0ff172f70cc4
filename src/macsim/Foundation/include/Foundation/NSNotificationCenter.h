#pragma once
// The default notification center: block observers by name (and optionally by object),
// called in registration order on the thread that posts, which for the frameworks that post
// here is the main thread, as the main operation queue would.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

struct NSNotification {
  std::string name;
  std::shared_ptr<void> object; // the sender; callers cast it to the type they know
  const std::type_info* object_type = nullptr;
};

class NSNotificationCenter {
public:
  using Token = std::uint64_t;
  static NSNotificationCenter& defaultCenter();

  // The main operation queue is the only queue: observers run on the posting thread.
  Token addObserverForName(std::string name, std::function<void(const NSNotification&)> block);
  void removeObserver(Token token);
  void postNotification(const NSNotification& notification);

private:
  struct Impl;
  NSNotificationCenter();
  std::shared_ptr<Impl> impl_;
};

#include "Foundation/NSNotificationCenter.h"

#include <mutex>
#include <vector>

struct NSNotificationCenter::Impl {
  struct Observer {
    Token token;
    std::string name;
    std::shared_ptr<std::function<void(const NSNotification&)>> block;
  };
  std::mutex mutex;
  std::vector<Observer> observers;
  Token next = 1;
};

NSNotificationCenter::NSNotificationCenter() : impl_{std::make_shared<Impl>()} {}

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

NSNotificationCenter::Token
NSNotificationCenter::addObserverForName(std::string name,
                                         std::function<void(const NSNotification&)> block) {
  std::lock_guard lg{impl_->mutex};
  const Token token = impl_->next++;
  impl_->observers.push_back(
      {token, std::move(name),
       std::make_shared<std::function<void(const NSNotification&)>>(std::move(block))});
  return token;
}

void NSNotificationCenter::removeObserver(Token token) {
  std::lock_guard lg{impl_->mutex};
  std::erase_if(impl_->observers, [token](const Impl::Observer& o) { return o.token == token; });
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
  std::vector<std::shared_ptr<std::function<void(const NSNotification&)>>> due;
  {
    std::lock_guard lg{impl_->mutex};
    for (const auto& o : impl_->observers) {
      if (o.name == notification.name) {
        due.push_back(o.block);
      }
    }
  }
  // Outside the lock: an observer may add or remove observers.
  for (const auto& block : due) {
    (*block)(notification);
  }
}

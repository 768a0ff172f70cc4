#include "runtime.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <optional>
#include <unistd.h>

namespace link_client {
runtime_t::runtime_t(unsigned workers)
    : tasks_{static_cast<int>(workers)}, keep_running_{tasks_.get_executor()} {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { tasks_.run(); });
  }
}

runtime_t::~runtime_t() {
  keep_running_.reset();
  tasks_.stop();
  for (auto& worker : workers_) {
    worker.join();
  }
}

std::uint8_t runtime_t::drive(std::function<boost::asio::awaitable<std::uint8_t>()> task) {
  boost::asio::io_context main{1};
  std::optional<std::uint8_t> status;
  std::exception_ptr failure;
  boost::asio::co_spawn(main, std::move(task), [&](std::exception_ptr error, std::uint8_t result) {
    failure = error;
    status = result;
  });
  main.run();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return status.value_or(1);
}

unsigned online_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

} // namespace link_client

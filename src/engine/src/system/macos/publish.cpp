// mDNS: the GameStream service is announced through the system's DNS-SD daemon for as
// long as the guard lives.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <system_error>
#include <thread>

#include <dns_sd.h>

#include "core/logging.h"
#include "net/network.h"
#include "system/host.h"

namespace platf::publish {
namespace {

constexpr const char* service_type = "_nvstream._tcp";
constexpr int answer_wait_ms = 3000;

struct ServiceRefDeleter {
  void operator()(DNSServiceRef ref) const {
    DNSServiceRefDeallocate(ref);
    TF_LOG(info) << "Deregistered DNS service.";
  }
};
using service_ptr = std::unique_ptr<std::remove_pointer_t<DNSServiceRef>, ServiceRefDeleter>;

// Set by the callback on the result thread, which runs it inside DNSServiceProcessResult.
thread_local bool answered = false;

void DNSSD_API registrationCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error_code,
                                    const char*, const char*, const char*, void*) {
  answered = true;
  if (error_code != kDNSServiceErr_NoError) {
    TF_LOG(error) << "Failed to register DNS service: Error " << error_code;
    return;
  }
  TF_LOG(info) << "Successfully registered DNS service.";
}

// Waits for the daemon's answer to the registration and logs it; gives up when stopped.
void result_thread(DNSServiceRef service, const std::atomic<bool>* stop) {
  set_thread_name("publish::mdns");
  int fd = DNSServiceRefSockFD(service);
  while (!stop->load(std::memory_order_acquire)) {
    // poll rather than select: the daemon's socket may be numbered above FD_SETSIZE.
    pollfd readable{fd, POLLIN, 0};
    int rc = ::poll(&readable, 1, answer_wait_ms);
    if (rc == 0) {
      continue;
    }
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      TF_LOG(error) << "Failed to obtain response from DNS service.";
      return;
    }
    // A daemon reached through a compatibility layer may wake the socket for its own
    // bookkeeping before the registration's answer: process until the callback has run.
    if (DNSServiceProcessResult(service) != kDNSServiceErr_NoError) {
      TF_LOG(error) << "Failed to obtain response from DNS service.";
      return;
    }
    if (answered) {
      return;
    }
  }
}

class deinit_t : public platf::deinit_t, private service_ptr {
public:
  explicit deinit_t(DNSServiceRef service) : service_ptr{service} {
    result_thread_ = std::jthread{[service, stop = &stop_] { result_thread(service, stop); }};
  }

  ~deinit_t() override {
    stop_.store(true, std::memory_order_release);
    if (result_thread_.joinable()) {
      result_thread_.join();
    }
    // The service handle is released by the base afterwards, withdrawing the service.
  }

private:
  std::jthread result_thread_;
  std::atomic<bool> stop_{false};
};

} // namespace

std::unique_ptr<platf::deinit_t> start() {
  DNSServiceRef service = nullptr;
  auto port = htons(net::map_port(0));
  auto rc = DNSServiceRegister(&service, 0, 0, nullptr, service_type, nullptr, nullptr, port, 0,
                               nullptr, registrationCallback, nullptr);
  if (rc != kDNSServiceErr_NoError) {
    TF_LOG(error) << "Failed immediately to register DNS service: Error " << rc;
    return nullptr;
  }
  try {
    return std::make_unique<deinit_t>(service);
  } catch (const std::system_error& e) {
    // The half-made guard has withdrawn the registration again.
    TF_LOG(error) << "Couldn't start the mDNS result thread: " << e.what();
    return nullptr;
  }
}

} // namespace platf::publish

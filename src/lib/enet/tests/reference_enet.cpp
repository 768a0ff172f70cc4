// Loads Debian's ENet library with dlopen. The library's header is read inside a namespace of
// its own, and every call goes through a function pointer from dlsym, so this file never
// refers to an unmangled enet_ symbol that the linker could resolve to our transport.

#include "reference_enet.h"

// Everything the library's header includes, first, so that it lands in the global namespace.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <mutex>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

namespace debian {
#include <enet/enet.h>
}

#ifndef TF_ENET_REFERENCE_LIBRARY
#define TF_ENET_REFERENCE_LIBRARY "libenet.so.7"
#endif

namespace enet_reference {
namespace {

struct api_t {
  decltype(&debian::enet_initialize) initialize;
  decltype(&debian::enet_host_create) host_create;
  decltype(&debian::enet_host_destroy) host_destroy;
  decltype(&debian::enet_host_connect) host_connect;
  decltype(&debian::enet_host_service) host_service;
  decltype(&debian::enet_host_flush) host_flush;
  decltype(&debian::enet_packet_create) packet_create;
  decltype(&debian::enet_packet_destroy) packet_destroy;
  decltype(&debian::enet_peer_send) peer_send;
  decltype(&debian::enet_peer_disconnect) peer_disconnect;
  decltype(&debian::enet_peer_disconnect_now) peer_disconnect_now;
  decltype(&debian::enet_peer_disconnect_later) peer_disconnect_later;
  decltype(&debian::enet_peer_timeout) peer_timeout;
  decltype(&debian::enet_socket_get_address) socket_get_address;
};

api_t api;
std::string load_error;

template <typename F> bool resolve(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
  if (target == nullptr) {
    load_error = std::string("missing symbol ") + name;
    return false;
  }
  return true;
}

bool load() {
  // If the test program exported our own enet_ functions, the library's internal calls could
  // bind to them; refuse rather than test one implementation against itself.
  if (dlsym(RTLD_DEFAULT, "enet_host_service") != nullptr) {
    load_error = "enet_ symbols are visible in the global scope; cannot isolate the reference";
    return false;
  }
  void* handle = dlopen(TF_ENET_REFERENCE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    load_error =
        std::string("cannot load " TF_ENET_REFERENCE_LIBRARY ": ") + (reason ? reason : "");
    return false;
  }
  bool ok = resolve(handle, "enet_initialize", api.initialize) &&
            resolve(handle, "enet_host_create", api.host_create) &&
            resolve(handle, "enet_host_destroy", api.host_destroy) &&
            resolve(handle, "enet_host_connect", api.host_connect) &&
            resolve(handle, "enet_host_service", api.host_service) &&
            resolve(handle, "enet_host_flush", api.host_flush) &&
            resolve(handle, "enet_packet_create", api.packet_create) &&
            resolve(handle, "enet_packet_destroy", api.packet_destroy) &&
            resolve(handle, "enet_peer_send", api.peer_send) &&
            resolve(handle, "enet_peer_disconnect", api.peer_disconnect) &&
            resolve(handle, "enet_peer_disconnect_now", api.peer_disconnect_now) &&
            resolve(handle, "enet_peer_disconnect_later", api.peer_disconnect_later) &&
            resolve(handle, "enet_peer_timeout", api.peer_timeout) &&
            resolve(handle, "enet_socket_get_address", api.socket_get_address);
  if (!ok) {
    return false;
  }
  Dl_info origin{};
  if (dladdr(reinterpret_cast<void*>(api.host_service), &origin) == 0 ||
      origin.dli_fname == nullptr ||
      std::string(origin.dli_fname).find("libenet") == std::string::npos) {
    load_error = "the reference functions do not come from the system library";
    return false;
  }
  if (api.initialize() != 0) {
    load_error = "enet_initialize failed";
    return false;
  }
  return true;
}

bool ensure_loaded() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

} // namespace

bool available(std::string* why) {
  bool ok = ensure_loaded();
  if (!ok && why != nullptr) {
    *why = load_error;
  }
  return ok;
}

struct host_t::impl_t {
  debian::ENetHost* host = nullptr;
  uint16_t port = 0;

  debian::ENetPeer* peer(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= host->peerCount) {
      return nullptr;
    }
    return &host->peers[index];
  }
};

host_t::host_t(std::unique_ptr<impl_t> impl) : impl_(std::move(impl)) {}

host_t::~host_t() {
  if (impl_ && impl_->host != nullptr) {
    api.host_destroy(impl_->host);
  }
}

std::unique_ptr<host_t> host_t::create(bool bind, size_t peer_count, size_t channel_limit) {
  if (!ensure_loaded()) {
    return nullptr;
  }
  auto impl = std::make_unique<impl_t>();
  debian::ENetAddress address{};
  address.host = htonl(INADDR_LOOPBACK);
  address.port = 0;
  impl->host = api.host_create(bind ? &address : nullptr, peer_count, channel_limit, 0, 0);
  if (impl->host == nullptr) {
    return nullptr;
  }
  if (bind) {
    debian::ENetAddress bound{};
    if (api.socket_get_address(impl->host->socket, &bound) == 0) {
      impl->port = bound.port;
    }
  }
  return std::unique_ptr<host_t>(new host_t(std::move(impl)));
}

uint16_t host_t::port() const {
  return impl_->port;
}

void host_t::set_mtu(uint32_t mtu) {
  // That library gives a peer slot its MTU when the slot is reset, not when it connects.
  impl_->host->mtu = mtu;
  for (size_t i = 0; i < impl_->host->peerCount; ++i) {
    impl_->host->peers[i].mtu = mtu;
  }
}

int host_t::connect(uint16_t port, size_t channel_count, uint32_t data) {
  debian::ENetAddress address{};
  address.host = htonl(INADDR_LOOPBACK);
  address.port = port;
  debian::ENetPeer* peer = api.host_connect(impl_->host, &address, channel_count, data);
  return peer == nullptr ? -1 : static_cast<int>(peer - impl_->host->peers);
}

int host_t::service(event_t& event, uint32_t timeout_ms) {
  debian::ENetEvent raw{};
  int result = api.host_service(impl_->host, &raw, timeout_ms);
  event = event_t{};
  if (result <= 0) {
    return result;
  }
  event.kind = static_cast<event_kind_e>(raw.type);
  event.peer = raw.peer != nullptr ? static_cast<int>(raw.peer - impl_->host->peers) : -1;
  event.channel = raw.channelID;
  event.data = raw.data;
  if (raw.packet != nullptr) {
    event.packet_flags = raw.packet->flags;
    event.payload.assign(raw.packet->data, raw.packet->data + raw.packet->dataLength);
    api.packet_destroy(raw.packet);
  }
  return result;
}

int host_t::send(int peer, uint8_t channel, const void* data, size_t length, uint32_t flags) {
  debian::ENetPeer* target = impl_->peer(peer);
  if (target == nullptr) {
    return -1;
  }
  debian::ENetPacket* packet = api.packet_create(data, length, flags);
  if (packet == nullptr) {
    return -1;
  }
  if (api.peer_send(target, channel, packet) != 0) {
    api.packet_destroy(packet);
    return -1;
  }
  return 0;
}

void host_t::flush() {
  api.host_flush(impl_->host);
}

void host_t::disconnect(int peer, uint32_t data) {
  if (auto* target = impl_->peer(peer)) {
    api.peer_disconnect(target, data);
  }
}

void host_t::disconnect_now(int peer, uint32_t data) {
  if (auto* target = impl_->peer(peer)) {
    api.peer_disconnect_now(target, data);
  }
}

void host_t::disconnect_later(int peer, uint32_t data) {
  if (auto* target = impl_->peer(peer)) {
    api.peer_disconnect_later(target, data);
  }
}

int host_t::peer_state(int peer) const {
  auto* target = impl_->peer(peer);
  return target == nullptr ? -1 : static_cast<int>(target->state);
}

uint32_t host_t::peer_round_trip_time(int peer) const {
  auto* target = impl_->peer(peer);
  return target == nullptr ? 0 : target->roundTripTime;
}

void host_t::peer_timeout(int peer, uint32_t limit, uint32_t minimum, uint32_t maximum) {
  if (auto* target = impl_->peer(peer)) {
    api.peer_timeout(target, limit, minimum, maximum);
  }
}

} // namespace enet_reference

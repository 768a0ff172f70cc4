#pragma once
// Secret bytes in temporary buffers (a seed, its text, the file's content) are overwritten
// with zeros when the buffer goes, on every return path.

#include <openssl/crypto.h>

#include <cstddef>

namespace link_proto::auth {

class wipe_on_exit_t {
public:
  wipe_on_exit_t(void* data, std::size_t size) : m_data(data), m_size(size) {}
  ~wipe_on_exit_t() { OPENSSL_cleanse(m_data, m_size); }
  wipe_on_exit_t(const wipe_on_exit_t&) = delete;
  wipe_on_exit_t& operator=(const wipe_on_exit_t&) = delete;

private:
  void* m_data;
  std::size_t m_size;
};

} // namespace link_proto::auth

// The SPS codec's unit level: finding a NAL unit in Annex B bytes, emulation prevention both
// ways, and reading and writing a whole SPS unit through the context.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264_bits.h"

extern "C" {

h264_stream_t* h264_new(void) {
  auto* h = static_cast<h264_stream_t*>(std::calloc(1, sizeof(h264_stream_t)));
  if (h == nullptr) {
    return nullptr;
  }
  h->nal = static_cast<nal_t*>(std::calloc(1, sizeof(nal_t)));
  h->sps = static_cast<sps_t*>(std::calloc(1, sizeof(sps_t)));
  if (h->nal == nullptr || h->sps == nullptr) {
    h264_free(h);
    return nullptr;
  }
  return h;
}

void h264_free(h264_stream_t* h) {
  if (h == nullptr) {
    return;
  }
  std::free(h->nal);
  std::free(h->sps);
  std::free(h);
}

int find_nal_unit(uint8_t* buf, int size, int* nal_start, int* nal_end) {
  *nal_start = 0;
  *nal_end = 0;
  if (buf == nullptr || size <= 2) {
    return 0;
  }
  int i = 0;
  while (i + 2 < size && !(buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1)) {
    ++i;
  }
  if (i + 3 >= size) {
    return 0;
  }
  const int start = i + 3;
  int end = start;
  while (end + 2 < size &&
         !(buf[end] == 0 && buf[end + 1] == 0 && (buf[end + 2] == 0 || buf[end + 2] == 1))) {
    ++end;
  }
  if (end + 2 >= size) {
    end = size;
  }
  *nal_start = start;
  *nal_end = end;
  return end - start;
}

int nal_to_rbsp(const uint8_t* nal_buf, int* nal_size, uint8_t* rbsp_buf, int* rbsp_size) {
  int i = 0;
  int j = 0;
  int zeros = 0;
  while (i < *nal_size) {
    if (zeros == 2) {
      if (nal_buf[i] < 3) {
        return -1;
      }
      if (nal_buf[i] == 3) {
        if (i + 1 < *nal_size && nal_buf[i + 1] > 3) {
          return -1;
        }
        // The emulation prevention byte (also one that ends the unit) is dropped.
        ++i;
        zeros = 0;
        continue;
      }
    }
    if (j >= *rbsp_size) {
      return -1;
    }
    rbsp_buf[j++] = nal_buf[i];
    zeros = nal_buf[i] == 0 ? zeros + 1 : 0;
    ++i;
  }
  *nal_size = i;
  *rbsp_size = j;
  return j;
}

int rbsp_to_nal(const uint8_t* rbsp_buf, const int* rbsp_size, uint8_t* nal_buf, int* nal_size) {
  const int room = *nal_size;
  int j = 0;
  if (j >= room) {
    return -1;
  }
  nal_buf[j++] = 0x00;
  int zeros = 0;
  for (int i = 0; i < *rbsp_size; ++i) {
    if (zeros == 2 && rbsp_buf[i] <= 3) {
      if (j >= room) {
        return -1;
      }
      nal_buf[j++] = 0x03;
      zeros = 0;
    }
    if (j >= room) {
      return -1;
    }
    nal_buf[j++] = rbsp_buf[i];
    zeros = rbsp_buf[i] == 0 ? zeros + 1 : 0;
  }
  *nal_size = j;
  return j;
}

int read_nal_unit(h264_stream_t* h, uint8_t* buf, int size) {
  if (h == nullptr || buf == nullptr || size < 1) {
    return -1;
  }
  std::vector<uint8_t> rbsp(static_cast<size_t>(size));
  int nalSize = size;
  int rbspSize = size;
  if (nal_to_rbsp(buf, &nalSize, rbsp.data(), &rbspSize) < 0) {
    return -1;
  }
  bs_t b;
  bs_init(&b, rbsp.data(), rbspSize);
  bs_read_u1(&b); // forbidden_zero_bit
  h->nal->nal_ref_idc = static_cast<int>(bs_read_u(&b, 2));
  h->nal->nal_unit_type = static_cast<int>(bs_read_u(&b, 5));
  if (h->nal->nal_unit_type != NAL_UNIT_TYPE_SPS) {
    return -1;
  }
  read_seq_parameter_set_rbsp(h->sps, &b);
  if (bs_overrun(&b)) {
    return -1;
  }
  read_rbsp_trailing_bits(&b);
  return nalSize;
}

int write_nal_unit(h264_stream_t* h, uint8_t* buf, int size) {
  if (h == nullptr || buf == nullptr || size < 1 || h->nal->nal_unit_type != NAL_UNIT_TYPE_SPS) {
    return -1;
  }
  // The escaped unit is never shorter than its RBSP, so `size` bounds the RBSP too.
  std::vector<uint8_t> rbsp(static_cast<size_t>(size), 0);
  bs_t b;
  bs_init(&b, rbsp.data(), size);
  bs_write_u1(&b, 0); // forbidden_zero_bit
  bs_write_u(&b, 2, static_cast<uint32_t>(h->nal->nal_ref_idc));
  bs_write_u(&b, 5, static_cast<uint32_t>(h->nal->nal_unit_type));
  write_seq_parameter_set_rbsp(h->sps, &b);
  write_rbsp_trailing_bits(&b);
  if (bs_overrun(&b)) {
    return -1;
  }
  int rbspSize = bs_pos(&b);
  int nalSize = size;
  return rbsp_to_nal(rbsp.data(), &rbspSize, buf, &nalSize);
}

} // extern "C"

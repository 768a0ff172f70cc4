#include <gtest/gtest.h>

#include "gs_session/connection.h"

using gs_session::connection::parse_rtsp_port_number_from_url;

TEST(Connection, RtspPortFromTheSessionUrl) {
  struct row_t {
    const char* url;
    std::optional<std::uint16_t> port;
  };
  const row_t rows[] = {
      {"rtspenc://host:48010", 48010},
      {"rtsp://[fe80::1]:47000", 47000},
      {"rtsp://127.0.0.1:48010/", 48010},
      {"rtsp://host:1", 1},
      {"rtsp://host:65535", 65535},
      {"rtsp://host:0", std::nullopt},
      {"rtsp://host:70000", std::nullopt},
      {"rtsp://host:-5", std::nullopt},
      {"rtsp://host:99999999999999999999", std::nullopt},
      {"rtsp://host", std::nullopt}, // the only ':' is the scheme's
      {"host", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_rtsp_port_number_from_url(std::string_view{row.url}), row.port) << row.url;
  }
  EXPECT_EQ(parse_rtsp_port_number_from_url(std::nullopt), std::nullopt);
}

#pragma once
// The compiled-in page table: each file of the web interface folder as one Brotli stream,
// under its path below the folder ("/index.html", "/shell/app.js"), sorted by key. The build
// writes the table (tools/asset_pack.cpp); nothing here does any work at start-up.

#include <cstddef>
#include <string_view>

namespace context {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data; // one Brotli stream
  std::size_t size;
};

struct PageHashes {
  std::string_view key;             // an HTML page
  const std::string_view* hashes;   // the hash sources of its inline scripts
  std::size_t count;
};

struct AssetTable {
  const AssetEntry* entries; // sorted by key, byte order
  std::size_t count;
  // "'sha256-<Base64>'" of every ".js" file's uncompressed bytes, sorted by byte order.
  const std::string_view* script_hashes;
  std::size_t script_hash_count;
  const PageHashes* pages; // sorted by key
  std::size_t page_count;
};

// The desktop app's own table, from src/app/web/.
extern const AssetTable app_assets;

} // namespace context

#pragma once
// The embedded web interface and its content security: lookups in the asset table, the
// app's answer for a request of its own origin, and the policy of each HTML page.

#include "context/asset_table.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell {
struct Request;
struct Response;
} // namespace webshell

namespace context {

// Directive → its sources, space separated.
using Policy = std::map<std::string, std::string>;

// The page table's policy of the app's configuration (eleven directives).
const Policy& configured_policy();

// Placeholders a page may hold; each occurrence becomes a fresh nonce.
inline constexpr std::string_view script_nonce_placeholder = "{{TALLOWFEN_SCRIPT_NONCE}}";
inline constexpr std::string_view style_nonce_placeholder = "{{TALLOWFEN_STYLE_NONCE}}";

// The file's bytes, decompressed anew on every call; none for a key that is not in the table
// or whose stream does not decompress.
std::optional<std::string> get(const AssetTable& table, std::string_view key);

// Every key with its stored bytes (one Brotli stream each), in key order.
std::vector<std::pair<std::string_view, std::string_view>> list(const AssetTable& table);

// The script hash list followed by the page's own list.
std::vector<std::string> hashes(const AssetTable& table, std::string_view page_key);

// The content type of an answer: from the bytes for PNG, icon, TrueType and HTML signatures
// (not for ".svg" paths), else from the path's extension (text/html for any other).
std::string content_type(std::string_view path, std::string_view bytes);

// The policy of one page: `policy` with the page's nonces and hashes added to script-src and
// style-src. Nonce placeholders in `page` are replaced by the nonces.
std::string page_policy(const Policy& policy, const std::vector<std::string>& script_hashes,
                        std::string& page);

struct Served {
  std::string key; // the entry served
  std::string content_type;
  std::string body;
  std::optional<std::string> csp; // HTML pages only
};

// The answer for a request path of the app's own origin (no query or fragment), with the
// fallbacks: the path, the path + ".html", the path + "/index.html", "index.html".
std::optional<Served> serve(const AssetTable& table, const Policy& policy, std::string_view path);

// A Squad window's answers: in the answer for "/" or ".../index.html", every "frame-src
// 'none'" of the policy header becomes "frame-src <origin>" (only for a header of visible
// ASCII). Any other answer is left as it is.
void allow_frames_from(const webshell::Request& request, webshell::Response& response,
                       std::string_view origin);

} // namespace context

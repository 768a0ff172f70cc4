// Build step: packs a web folder into a C++ source file holding the asset table (each file
// as one Brotli stream, the script hashes, the inline-script hashes of each HTML page) and,
// optionally, an icon decoded to RGBA.
//
//   asset_pack --assets <folder> --name <table> --out <file.cpp>
//              [--icon <png> --icon-name <name>]

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "asset_pack: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail("cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  std::size_t size = out.size();
  // The window no larger than the file: each request's decoder allocates a window's worth.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < data.size()) {
    ++window;
  }
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-<Base64 of the digest>'"
std::string hash_source(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text of every inline <script> element (one without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t after = at + 7;
    if (after >= folded.size() || !(std::isspace(static_cast<unsigned char>(folded[after])) ||
                                    folded[after] == '>' || folded[after] == '/')) {
      at = after;
      continue;
    }
    const auto tag_end = folded.find('>', after);
    if (tag_end == std::string::npos) {
      break;
    }
    const std::string attributes = folded.substr(after, tag_end - after);
    const auto close = folded.find("</script", tag_end);
    if (close == std::string::npos) {
      break;
    }
    bool has_src = false;
    for (std::size_t p = attributes.find("src"); p != std::string::npos;
         p = attributes.find("src", p + 3)) {
      const bool starts = p == 0 || std::isspace(static_cast<unsigned char>(attributes[p - 1]));
      std::size_t q = p + 3;
      while (q < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[q]))) {
        ++q;
      }
      if (starts && q < attributes.size() && attributes[q] == '=') {
        has_src = true;
      }
    }
    const std::string content = html.substr(tag_end + 1, close - tag_end - 1);
    if (!has_src && !content.empty()) {
      scripts.push_back(content);
    }
    at = close + 8;
  }
  return scripts;
}

// A C++ string literal of arbitrary bytes, in lines of octal escapes.
void write_bytes(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\%03o", c);
    out << escaped;
    if (++column == 40) {
      out << "\"\n    \"";
      column = 0;
    }
  }
  out << "\"";
}

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

struct png_reader_t {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~png_reader_t() { png_destroy_read_struct(&png, &info, nullptr); }
};

std::vector<unsigned char> decode_png(const fs::path& path, unsigned& width, unsigned& height) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    fail("cannot read " + path.string());
  }
  png_reader_t reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  reader.info = reader.png != nullptr ? png_create_info_struct(reader.png) : nullptr;
  if (reader.info == nullptr) {
    fail("libpng failed");
  }
  std::vector<unsigned char> pixels;
  if (setjmp(png_jmpbuf(reader.png))) {
    fail("cannot decode " + path.string());
  }
  png_init_io(reader.png, file.get());
  png_read_info(reader.png, reader.info);
  width = png_get_image_width(reader.png, reader.info);
  height = png_get_image_height(reader.png, reader.info);
  png_set_expand(reader.png);
  png_set_strip_16(reader.png);
  png_set_gray_to_rgb(reader.png);
  png_set_add_alpha(reader.png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(reader.png, reader.info);
  pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::vector<png_bytep> rows(height);
  for (unsigned y = 0; y < height; ++y) {
    rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * 4;
  }
  png_read_image(reader.png, rows.data());
  png_read_end(reader.png, nullptr);
  return pixels;
}

} // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) {
    options[argv[i]] = argv[i + 1];
  }
  if (!options.count("--assets") || !options.count("--name") || !options.count("--out")) {
    fail("usage: asset_pack --assets <folder> --name <table> --out <file.cpp> "
         "[--icon <png> --icon-name <name>]");
  }
  const fs::path root = options["--assets"];
  const std::string name = options["--name"];

  std::map<std::string, fs::path> files; // key -> file, sorted by byte order
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files["/" + fs::relative(entry.path(), root).generic_string()] = entry.path();
    }
  }
  if (!files.count("/index.html")) {
    fail("the folder has no index.html");
  }

  std::ostringstream out;
  out << "// Written by asset_pack from " << root.filename().string() << "/; do not edit.\n"
      << "#include \"context/asset_table.h\"\n\n"
      << "#include <string_view>\n\n"
      << "namespace context {\nnamespace {\n\n"
      << "using namespace std::string_view_literals;\n\n";
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  std::size_t index = 0;
  for (const auto& [key, path] : files) {
    const std::string data = read_file(path);
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      script_hashes.push_back(hash_source(data));
    }
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ".html") == 0) {
      auto& own = page_hashes[key];
      for (const auto& script : inline_scripts(data)) {
        own.push_back(hash_source(script));
      }
    }
    out << "const char entry_" << index++ << "[] =";
    write_bytes(out, compress(data));
    out << ";\n";
  }
  std::sort(script_hashes.begin(), script_hashes.end());

  out << "\nconst AssetEntry entries[] = {\n";
  index = 0;
  for (const auto& [key, path] : files) {
    out << "    {" << quote(key) << "sv, reinterpret_cast<const unsigned char*>(entry_" << index
        << "), sizeof(entry_" << index << ") - 1},\n";
    ++index;
  }
  out << "};\n\nconst std::string_view script_hashes[] = {\n";
  for (const auto& hash : script_hashes) {
    out << "    " << quote(hash) << "sv,\n";
  }
  out << "    \"\"sv};\n\n";
  index = 0;
  for (const auto& [key, hashes] : page_hashes) {
    out << "const std::string_view page_" << index++ << "[] = {";
    for (const auto& hash : hashes) {
      out << quote(hash) << "sv, ";
    }
    out << "\"\"sv};\n";
  }
  out << "\nconst PageHashes pages[] = {\n";
  index = 0;
  for (const auto& [key, hashes] : page_hashes) {
    out << "    {" << quote(key) << "sv, page_" << index++ << ", " << hashes.size() << "},\n";
  }
  out << "};\n\n} // namespace\n\n"
      << "extern const AssetTable " << name << ";\n"
      << "const AssetTable " << name << "{entries, " << files.size() << ", script_hashes, "
      << script_hashes.size() << ", pages, " << page_hashes.size() << "};\n";

  if (options.count("--icon")) {
    unsigned width = 0;
    unsigned height = 0;
    const auto pixels = decode_png(options["--icon"], width, height);
    const std::string icon = options.count("--icon-name") ? options["--icon-name"] : "icon";
    out << "\nextern const unsigned char " << icon << "_rgba[];\n"
        << "extern const int " << icon << "_width;\n"
        << "extern const int " << icon << "_height;\n"
        << "const unsigned char " << icon << "_rgba[] = {";
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(pixels[i]) << ",";
    }
    out << "};\nconst int " << icon << "_width = " << width << ";\n"
        << "const int " << icon << "_height = " << height << ";\n";
  }
  out << "\n} // namespace context\n";

  const fs::path target = options["--out"];
  const std::string text = out.str();
  std::error_code ignored;
  if (fs::exists(target, ignored) && read_file(target) == text) {
    return 0; // unchanged: keep its time so nothing recompiles
  }
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}

// plutil stand-in: reads one top-level value of an XML property list (-extract <key> raw).

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

namespace {

// GLib's markup parser state, as its constructor returns it.
using markup_context_t =
    std::remove_pointer_t<decltype(g_markup_parse_context_new(nullptr, {}, nullptr, nullptr))>;

struct value_t {
  std::string text;
  bool plain = true; // a string, number, date or boolean, not a container
};

// What the parser gathers: the top dictionary's keys and their values.
struct reading_t {
  int depth = 0;         // open elements
  bool top_dict = false; // inside <plist><dict>
  std::string element;   // the open element directly in the top dictionary
  std::string text;      // its text so far
  std::optional<std::string> key;
  std::map<std::string, value_t> values;
};

void on_start(markup_context_t*, const gchar* name, const gchar**, const gchar**, gpointer data,
              GError**) {
  auto& reading = *static_cast<reading_t*>(data);
  ++reading.depth;
  if (reading.depth == 2 && std::strcmp(name, "dict") == 0) {
    reading.top_dict = true;
  } else if (reading.top_dict && reading.depth == 3) {
    reading.element = name;
    reading.text.clear();
  }
}

void on_end(markup_context_t*, const gchar*, gpointer data, GError**) {
  auto& reading = *static_cast<reading_t*>(data);
  if (reading.top_dict && reading.depth == 3) {
    if (reading.element == "key") {
      reading.key = reading.text;
    } else if (reading.key) {
      value_t value;
      if (reading.element == "true" || reading.element == "false") {
        value.text = reading.element;
      } else if (reading.element == "dict" || reading.element == "array" ||
                 reading.element == "data") {
        value.plain = false;
      } else {
        value.text = reading.text;
      }
      reading.values[*reading.key] = value;
      reading.key.reset();
    }
  } else if (reading.depth == 2) {
    reading.top_dict = false;
  }
  --reading.depth;
}

void on_text(markup_context_t*, const gchar* text, gsize length, gpointer data, GError**) {
  auto& reading = *static_cast<reading_t*>(data);
  if (reading.top_dict && reading.depth == 3) {
    reading.text.append(text, length);
  }
}

int usage() {
  std::fputs("usage: plutil -extract <key> raw -o - <file>\n", stderr);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 7 || std::strcmp(argv[1], "-extract") != 0 || std::strcmp(argv[3], "raw") != 0 ||
      std::strcmp(argv[4], "-o") != 0 || std::strcmp(argv[5], "-") != 0) {
    return usage();
  }
  const char* key = argv[2];
  const char* file = argv[6];
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file, &contents, &length, &error)) {
    std::fprintf(stderr, "%s: %s\n", file, error->message);
    g_error_free(error);
    return 1;
  }
  reading_t reading;
  GMarkupParser parser{on_start, on_end, on_text, nullptr, nullptr};
  auto* context = g_markup_parse_context_new(
      &parser, static_cast<GMarkupParseFlags>(G_MARKUP_IGNORE_QUALIFIED), &reading, nullptr);
  const bool parsed =
      g_markup_parse_context_parse(context, contents, static_cast<gssize>(length), &error) &&
      g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  g_free(contents);
  if (!parsed) {
    std::fprintf(stderr, "%s: not a property list: %s\n", file, error->message);
    g_error_free(error);
    return 1;
  }
  const auto found = reading.values.find(key);
  if (found == reading.values.end()) {
    std::fprintf(stderr, "%s: no value at the key path %s\n", file, key);
    return 1;
  }
  if (!found->second.plain) {
    std::fprintf(stderr, "%s: the value at %s is not a plain value\n", file, key);
    return 1;
  }
  std::printf("%s\n", found->second.text.c_str());
  return 0;
}

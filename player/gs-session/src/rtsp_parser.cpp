#include "gs_session/rtsp_parser.h"

#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>

#include "gs_session/cstr.h"
#include "rtsp_message/rtsp_message.h"

namespace gs_session::rtsp_parser {

namespace {

std::string_view c_text(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct free_deleter_t {
  void operator()(void* p) const { std::free(p); }
};

// The CSeq of a parsed message: the whole value a decimal number within 32 bits; else -1.
std::int32_t cseq_of(const std::vector<RtspOption>& options) {
  const auto value = get_option_content(options, "CSeq");
  if (!value) {
    return -1;
  }
  const auto text = c_text(*value);
  const auto number = cstr::strtol(text, 10);
  if (number.end == 0 || number.end != text.size() || number.range_error ||
      number.value > std::numeric_limits<std::int32_t>::max() ||
      number.value < std::numeric_limits<std::int32_t>::min()) {
    return -1;
  }
  return static_cast<std::int32_t>(number.value);
}

} // namespace

bool option_names_equal(std::string_view a, std::string_view b) {
  a = c_text(a);
  b = c_text(b);
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

void insert_option(std::vector<RtspOption>& options, RtspOption option) {
  for (auto& existing : options) {
    if (option_names_equal(existing.name, option.name)) {
      existing = std::move(option);
      return;
    }
  }
  options.push_back(std::move(option));
}

std::optional<std::string_view> get_option_content(const std::vector<RtspOption>& options,
                                                   std::string_view name) {
  for (const auto& option : options) {
    if (option_names_equal(option.name, name)) {
      return option.value;
    }
  }
  return std::nullopt;
}

RtspMessage RtspMessage::request(std::string method, std::string target, std::string protocol) {
  RtspMessage message;
  message.protocol = std::move(protocol);
  message.kind = RtspRequest{std::move(method), std::move(target)};
  return message;
}

void RtspMessage::add_option(std::string_view name, std::string_view value) {
  insert_option(options, RtspOption{std::string{name}, std::string{value}});
}

std::optional<std::vector<std::uint8_t>> RtspMessage::serialize() const {
  if (payload && payload->size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  // The library reads the record through plain pointers into our strings; it writes each text
  // up to its first NUL.
  std::vector<OPTION_ITEM> items(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    items[i].flags = 0;
    items[i].option = const_cast<char*>(options[i].name.c_str());
    items[i].content = const_cast<char*>(options[i].value.c_str());
    items[i].next = i + 1 < items.size() ? &items[i + 1] : nullptr;
  }
  POPTION_ITEM head = items.empty() ? nullptr : items.data();
  char* body =
      payload ? reinterpret_cast<char*>(const_cast<std::uint8_t*>(payload->data())) : nullptr;
  // An empty payload still needs a non-null pointer to be written as present.
  char empty = 0;
  if (payload && payload->empty()) {
    body = &empty;
  }
  const int body_length = payload ? static_cast<int>(payload->size()) : 0;

  RTSP_MESSAGE record{};
  if (const auto* r = response()) {
    createRtspResponse(&record, nullptr, 0, const_cast<char*>(protocol.c_str()), r->status,
                       const_cast<char*>(r->reason.c_str()), 0, head, body, body_length);
  } else {
    const auto& q = std::get<RtspRequest>(kind);
    createRtspRequest(&record, nullptr, 0, const_cast<char*>(q.method.c_str()),
                      const_cast<char*>(q.target.c_str()), const_cast<char*>(protocol.c_str()), 0,
                      head, body, body_length);
  }
  int length = 0;
  std::unique_ptr<char, free_deleter_t> text{serializeRtspMessage(&record, &length)};
  if (!text) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::optional<RtspMessage> parse_rtsp_message(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() >= (std::size_t{1} << 31)) {
    return std::nullopt;
  }
  RTSP_MESSAGE record{};
  if (parseRtspMessageWithFlags(&record, reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size()),
                                RTSP_PARSE_TEXT_ENDS_AT_NUL) != RTSP_OK) {
    return std::nullopt;
  }
  struct record_guard_t {
    RTSP_MESSAGE* record;
    ~record_guard_t() { freeMessage(record); }
  } guard{&record};

  RtspMessage message;
  message.protocol = record.protocol ? record.protocol : "";
  if (record.type == MSG_RESPONSE) {
    const char* reason = record.message.response.status;
    message.kind = RtspResponse{record.message.response.statusCode, reason ? reason : ""};
  } else {
    message.kind = RtspRequest{record.message.request.command, record.message.request.target};
  }
  for (POPTION_ITEM o = record.options; o; o = o->next) {
    message.options.push_back(RtspOption{o->option ? o->option : "", o->content ? o->content : ""});
  }
  if (record.payload != nullptr) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(record.payload);
    message.payload.emplace(p, p + record.payloadLength);
  }
  message.cseq = cseq_of(message.options);
  return message;
}

} // namespace gs_session::rtsp_parser

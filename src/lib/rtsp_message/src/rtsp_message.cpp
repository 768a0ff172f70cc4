// Parsing works on a private NUL-terminated copy of the received bytes: separators are
// overwritten with NULs in place and every pointer of the record points into the copy, so a
// parsed record costs one buffer plus one node per header.

#include "rtsp_message/rtsp_message.h"

#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char protocol_version[] = "RTSP/1.0";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_names(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (fold(*a) != fold(*b)) {
      return false;
    }
  }
  return *a == *b;
}

// A whole non-negative base-10 number that fits in 31 bits; -1 otherwise.
int32_t parse_whole(const char* text) {
  if (!text || !*text) {
    return -1;
  }
  long long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') {
      return -1;
    }
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) {
      return -1;
    }
  }
  return static_cast<int32_t>(v);
}

// The text [begin, end) of the copy; the caller NUL-terminates it.
struct cursor_t {
  char* p;
  char* end;
};

void skip_blanks(cursor_t& c) {
  while (c.p < c.end && is_blank(*c.p)) {
    ++c.p;
  }
}

// The next run of non-blanks, NUL-terminated in place; null when none is left.
char* next_token(cursor_t& c) {
  skip_blanks(c);
  if (c.p >= c.end || *c.p == '\0') {
    return nullptr;
  }
  char* start = c.p;
  while (c.p < c.end && *c.p != '\0' && !is_blank(*c.p)) {
    ++c.p;
  }
  if (c.p < c.end) {
    *c.p++ = '\0';
  }
  return start;
}

// Where the C string starting at begin ends, at the latest at end: text after an embedded
// NUL is invisible to every user of the record, so trimming must not look past it.
char* c_end(char* begin, char* end) {
  if (end <= begin) {
    return begin;
  }
  auto* nul = static_cast<char*>(memchr(begin, '\0', static_cast<size_t>(end - begin)));
  return nul ? nul : end;
}

void trim_right(char* begin, char* end) {
  while (end > begin && is_blank(end[-1])) {
    *--end = '\0';
  }
}

// Past one line end (CR, LF or CR LF) at p.
char* skip_line_end(char* p, char* end) {
  if (p < end && *p == '\r') {
    ++p;
    if (p < end && *p == '\n') {
      ++p;
    }
  } else if (p < end && *p == '\n') {
    ++p;
  }
  return p;
}

char* find_line_end(char* p, char* end) {
  while (p < end && !is_line_end(*p)) {
    ++p;
  }
  return p < end ? p : nullptr;
}

size_t text_length(const char* s) {
  return s ? strlen(s) : 0;
}

} // namespace

extern "C" {

int parseRtspMessage(PRTSP_MESSAGE msg, const char* data, int length) {
  return parseRtspMessageWithFlags(msg, data, length, 0);
}

int parseRtspMessageWithFlags(PRTSP_MESSAGE msg, const char* data, int length, int flags) {
  if (!msg || !data || length < 1) {
    return RTSP_ERROR_MALFORMED;
  }
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (!copy) {
    return RTSP_ERROR_NO_MEMORY;
  }
  memcpy(copy, data, static_cast<size_t>(length));
  copy[length] = '\0';
  char* const end = copy + length;
  // Where the first line and the headers must end; the payload runs to the end either way.
  char* const text_end = (flags & RTSP_PARSE_TEXT_ENDS_AT_NUL) ? c_end(copy, end) : end;

  RTSP_MESSAGE out{};
  POPTION_ITEM options = nullptr;
  int result = RTSP_ERROR_MALFORMED;

  do {
    // First line.
    char* eol = find_line_end(copy, text_end);
    if (!eol) {
      break;
    }
    char* next = skip_line_end(eol, text_end);
    *eol = '\0';
    cursor_t line{copy, eol};
    skip_blanks(line);

    if (static_cast<size_t>(eol - line.p) >= 5 && strncmp(line.p, "RTSP/", 5) == 0) {
      out.type = MSG_RESPONSE;
      out.protocol = next_token(line);
      char* code = next_token(line);
      if (!code) {
        break;
      }
      const int32_t status = parse_whole(code);
      if (status < 1) {
        break;
      }
      skip_blanks(line);
      out.message.response.statusCode = status;
      out.message.response.status = line.p;
      trim_right(line.p, c_end(line.p, eol));
    } else {
      out.type = MSG_REQUEST;
      out.message.request.command = next_token(line);
      out.message.request.target = next_token(line);
      out.protocol = next_token(line);
      if (!out.message.request.command || !out.message.request.target || !out.protocol) {
        break;
      }
    }
    if (!out.protocol || strcmp(out.protocol, protocol_version) != 0) {
      break;
    }

    // Header lines, up to the empty line or the end of the data.
    char* p = next;
    bool bad = false;
    while (true) {
      const ptrdiff_t left = text_end - p;
      if (left == 0 || (left == 1 && is_line_end(*p))) {
        p = end;
        break;
      }
      if (p[0] == '\r' && p[1] == '\n') {
        p += 2;
        break;
      }
      if (p[0] == '\n') {
        p += 1;
        break;
      }
      char* line_end = find_line_end(p, text_end);
      char* colon = line_end ? static_cast<char*>(memchr(p, ':', line_end - p)) : nullptr;
      if (!colon) {
        bad = true;
        break;
      }
      char* after = skip_line_end(line_end, text_end);
      *line_end = '\0';
      *colon = '\0';
      cursor_t name{p, c_end(p, colon)};
      skip_blanks(name);
      trim_right(name.p, name.end);
      if (*name.p == '\0') {
        bad = true;
        break;
      }
      cursor_t value{colon + 1, c_end(colon + 1, line_end)};
      skip_blanks(value);
      trim_right(value.p, value.end);

      auto* item = static_cast<POPTION_ITEM>(malloc(sizeof(OPTION_ITEM)));
      if (!item) {
        result = RTSP_ERROR_NO_MEMORY;
        bad = true;
        break;
      }
      item->flags = 0;
      item->option = name.p;
      item->content = value.p;
      item->next = nullptr;
      insertOption(&options, item);
      p = after;
    }
    if (bad) {
      break;
    }

    if (p < end) {
      out.payload = p;
      out.payloadLength = static_cast<int32_t>(end - p);
    }
    out.options = options;
    out.sequenceNumber = parse_whole(getOptionContent(options, "CSeq"));
    out.messageBuffer = copy;
    out.flags = MSG_OWNS_BUFFER | MSG_OWNS_OPTIONS;
    result = RTSP_OK;
  } while (false);

  if (result != RTSP_OK) {
    freeOptionList(options);
    free(copy);
    return result;
  }
  *msg = out;
  return RTSP_OK;
}

char* serializeRtspMessage(PRTSP_MESSAGE msg, int* length) {
  if (!msg) {
    return nullptr;
  }
  const bool has_payload = msg->payload != nullptr;
  if (has_payload && msg->payloadLength < 0) {
    return nullptr;
  }
  char code[16] = "";
  size_t size;
  if (msg->type == MSG_RESPONSE) {
    snprintf(code, sizeof(code), "%d", static_cast<int>(msg->message.response.statusCode));
    size = text_length(msg->protocol) + 1 + strlen(code) + 1 +
           text_length(msg->message.response.status) + 2;
  } else {
    size = text_length(msg->message.request.command) + 1 +
           text_length(msg->message.request.target) + 1 + text_length(msg->protocol) + 2;
  }
  for (POPTION_ITEM o = msg->options; o; o = o->next) {
    size += text_length(o->option) + text_length(o->content) + 4;
  }
  size += 2;
  if (has_payload) {
    size += static_cast<size_t>(msg->payloadLength);
  }
  size += 1;
  if (size > static_cast<size_t>(INT_MAX)) {
    return nullptr;
  }

  char* buffer = static_cast<char*>(malloc(size));
  if (!buffer) {
    return nullptr;
  }
  int offset = 0;
  int left = static_cast<int>(size);
  auto put = [&](const char* text) {
    return appendString(buffer, &offset, &left, text ? text : "");
  };

  bool ok;
  if (msg->type == MSG_RESPONSE) {
    ok = put(msg->protocol) && put(" ") && put(code) && put(" ") &&
         put(msg->message.response.status) && put("\r\n");
  } else {
    ok = put(msg->message.request.command) && put(" ") && put(msg->message.request.target) &&
         put(" ") && put(msg->protocol) && put("\r\n");
  }
  for (POPTION_ITEM o = msg->options; ok && o; o = o->next) {
    ok = put(o->option) && put(": ") && put(o->content) && put("\r\n");
  }
  ok = ok && put("\r\n");
  if (ok && has_payload) {
    if (left < msg->payloadLength + 1) {
      ok = false;
    } else {
      memcpy(buffer + offset, msg->payload, static_cast<size_t>(msg->payloadLength));
      offset += msg->payloadLength;
      left -= msg->payloadLength;
      buffer[offset] = '\0';
    }
  }
  if (!ok) {
    free(buffer);
    return nullptr;
  }
  if (length) {
    *length = offset;
  }
  return buffer;
}

void createRtspRequest(PRTSP_MESSAGE msg, char* messageBuffer, int flags, char* command,
                       char* target, char* protocol, int sequenceNumber, POPTION_ITEM optionsHead,
                       char* payload, int payloadLength) {
  msg->type = MSG_REQUEST;
  msg->flags = static_cast<uint8_t>(flags);
  msg->messageBuffer = messageBuffer;
  msg->message.request.command = command;
  msg->message.request.target = target;
  msg->protocol = protocol;
  msg->sequenceNumber = sequenceNumber;
  msg->options = optionsHead;
  msg->payload = payload;
  msg->payloadLength = payload ? payloadLength : 0;
}

void createRtspResponse(PRTSP_MESSAGE msg, char* messageBuffer, int flags, char* protocol,
                        int statusCode, char* statusString, int sequenceNumber,
                        POPTION_ITEM optionsHead, char* payload, int payloadLength) {
  msg->type = MSG_RESPONSE;
  msg->flags = static_cast<uint8_t>(flags);
  msg->messageBuffer = messageBuffer;
  msg->protocol = protocol;
  msg->message.response.statusCode = statusCode;
  msg->message.response.status = statusString;
  msg->sequenceNumber = sequenceNumber;
  msg->options = optionsHead;
  msg->payload = payload;
  msg->payloadLength = payload ? payloadLength : 0;
}

void insertOption(POPTION_ITEM* optionsHead, POPTION_ITEM opt) {
  if (!optionsHead || !opt) {
    return;
  }
  POPTION_ITEM* link = optionsHead;
  while (*link) {
    POPTION_ITEM cur = *link;
    if (cur == opt) {
      return;
    }
    if (equal_names(cur->option, opt->option)) {
      if (cur->flags & OPT_OWNS_STRINGS) {
        free(cur->option);
        free(cur->content);
      }
      cur->option = opt->option;
      cur->content = opt->content;
      cur->flags = opt->flags;
      free(opt);
      return;
    }
    link = &cur->next;
  }
  opt->next = nullptr;
  *link = opt;
}

char* getOptionContent(POPTION_ITEM optionsHead, const char* option) {
  if (!option) {
    return nullptr;
  }
  for (POPTION_ITEM o = optionsHead; o; o = o->next) {
    if (o->option && equal_names(o->option, option)) {
      return o->content;
    }
  }
  return nullptr;
}

void freeOptionList(POPTION_ITEM optionsHead) {
  while (optionsHead) {
    POPTION_ITEM next = optionsHead->next;
    if (optionsHead->flags & OPT_OWNS_STRINGS) {
      free(optionsHead->option);
      free(optionsHead->content);
    }
    free(optionsHead);
    optionsHead = next;
  }
}

void freeMessage(PRTSP_MESSAGE msg) {
  if (!msg) {
    return;
  }
  // Pointers are cleared with their ownership bit, so a second call frees nothing twice.
  if (msg->flags & MSG_OWNS_BUFFER) {
    free(msg->messageBuffer);
    msg->messageBuffer = nullptr;
  }
  if (msg->flags & MSG_OWNS_OPTIONS) {
    freeOptionList(msg->options);
    msg->options = nullptr;
  }
  if (msg->flags & MSG_OWNS_PAYLOAD) {
    free(msg->payload);
    msg->payload = nullptr;
    msg->payloadLength = 0;
  }
  msg->flags = 0;
}

int appendString(char* buffer, int* offset, int* spaceLeft, const char* text) {
  const size_t n = strlen(text);
  if (*spaceLeft < 0 || n + 1 > static_cast<size_t>(*spaceLeft)) {
    return 0;
  }
  memcpy(buffer + *offset, text, n + 1);
  *offset += static_cast<int>(n);
  *spaceLeft -= static_cast<int>(n);
  return 1;
}

void trimTrailingWhitespace(char* text) {
  if (text) {
    trim_right(text, text + strlen(text));
  }
}

} // extern "C"

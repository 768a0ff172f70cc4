#pragma once
// RTSP message text: one request or response turned into a record and back into text.
//
// Plain C interface with no state, threads or logging. All memory comes from malloc and goes
// back with free; flag bits in the records say which buffers a record owns.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_REQUEST 0
#define MSG_RESPONSE 1

// Ownership bits of RTSP_MESSAGE.flags.
#define MSG_OWNS_BUFFER 0x02
#define MSG_OWNS_OPTIONS 0x04
#define MSG_OWNS_PAYLOAD 0x08

// OPTION_ITEM.flags: option and content were allocated separately and go with the item.
#define OPT_OWNS_STRINGS 0x01

// Results of parseRtspMessage.
#define RTSP_OK 0
#define RTSP_ERROR_NO_MEMORY -1
#define RTSP_ERROR_MALFORMED -2

// One header line, a node of a singly linked list.
typedef struct _OPTION_ITEM {
  uint8_t flags;
  char* option;  // name, without the colon
  char* content; // value, surrounding blanks removed
  struct _OPTION_ITEM* next;
} OPTION_ITEM, *POPTION_ITEM;

// One request or response.
typedef struct _RTSP_MESSAGE {
  uint8_t type;           // MSG_REQUEST or MSG_RESPONSE
  uint8_t flags;          // MSG_OWNS_*
  int32_t sequenceNumber; // "CSeq", or -1 when absent or unreadable
  char* protocol;         // "RTSP/1.0"
  POPTION_ITEM options;   // headers in arrival order, or null
  char* payload;          // body bytes, or null
  int32_t payloadLength;  // 0 when payload is null
  char* messageBuffer;    // parsed records: the private copy every pointer above points into
  union {
    struct {
      char* command;
      char* target;
    } request;
    struct {
      char* status;
      int32_t statusCode;
    } response;
  } message;
} RTSP_MESSAGE, *PRTSP_MESSAGE;

// Parses `length` bytes into msg. 0 on success (msg owns a NUL-terminated copy of the
// bytes and its header items), RTSP_ERROR_NO_MEMORY, or RTSP_ERROR_MALFORMED (also for a
// length below 1). On failure msg is left untouched.
int parseRtspMessage(PRTSP_MESSAGE msg, const char* data, int length);

// Flags of parseRtspMessageWithFlags.
// The first line and the headers end at the first NUL byte, as a C-string reader sees the text:
// a line that runs into it is malformed and, when it comes where a header line would, the
// headers end there without a payload. The payload itself is still taken byte for byte.
#define RTSP_PARSE_TEXT_ENDS_AT_NUL 0x01

// parseRtspMessage with parsing rules chosen by flags (0 gives parseRtspMessage itself).
int parseRtspMessageWithFlags(PRTSP_MESSAGE msg, const char* data, int length, int flags);

// Newly malloc'ed NUL-terminated text, its length (without the NUL) in *length; null when
// memory runs out or the record cannot be written. The sequence number is not written:
// callers put a "CSeq" header in the option list.
char* serializeRtspMessage(PRTSP_MESSAGE msg, int* length);

// Fill a record from the given pointers; nothing is copied.
void createRtspRequest(PRTSP_MESSAGE msg, char* messageBuffer, int flags, char* command,
                       char* target, char* protocol, int sequenceNumber, POPTION_ITEM optionsHead,
                       char* payload, int payloadLength);
void createRtspResponse(PRTSP_MESSAGE msg, char* messageBuffer, int flags, char* protocol,
                        int statusCode, char* statusString, int sequenceNumber,
                        POPTION_ITEM optionsHead, char* payload, int payloadLength);

// Adds a malloc'ed item at the end. An item of the same name (ASCII case-insensitive) keeps
// its position and takes the new name, value and flags; the new node itself is then freed.
void insertOption(POPTION_ITEM* optionsHead, POPTION_ITEM opt);
// Content of the first header of that name (ASCII case-insensitive), or null.
char* getOptionContent(POPTION_ITEM optionsHead, const char* option);
void freeOptionList(POPTION_ITEM optionsHead);
// Frees what msg->flags says the record owns (not the record itself).
void freeMessage(PRTSP_MESSAGE msg);

// Copies text to buffer + *offset. 1 with both counters advanced by its length when it fits
// with its NUL, else 0 and nothing changes.
int appendString(char* buffer, int* offset, int* spaceLeft, const char* text);
// Overwrites trailing spaces and tabs with NULs.
void trimTrailingWhitespace(char* text);

#ifdef __cplusplus
}
#endif

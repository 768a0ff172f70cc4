# The tunnel's binary frames, one per WebSocket binary message, big-endian fields: the fake
# link server's own reading and writing of them, kept apart from the C++ library so that a
# fault on one side is not copied to the other.

import struct

OPEN, HEAD, DATA, END, RESET, CREDIT, PING, PONG, META = range(1, 10)
CONNECTION_TYPES = (PING, PONG, META)

MAX_FRAME = 98304
MAX_DATA = 32768
MAX_FIELD = 65535
MAX_HEADER_BLOCK = 65536

RESET_NAMES = {0: "Cancel", 1: "Protocol", 2: "Refused", 3: "Upstream", 4: "TooLarge"}
CANCEL, PROTOCOL, REFUSED, UPSTREAM, TOO_LARGE = range(5)


class FrameError(Exception):
    pass


class Frame:
    """One decoded frame; fields not used by its type stay at their defaults."""

    def __init__(self, type_, stream=0, **fields):
        self.type = type_
        self.stream = stream
        self.upgrade = fields.get("upgrade", False)
        self.method = fields.get("method", "")
        self.path = fields.get("path", "")
        self.headers = fields.get("headers", [])  # [(name text, value bytes)]
        self.status = fields.get("status", 0)
        self.payload = fields.get("payload", b"")
        self.code = fields.get("code", 0)
        self.credit = fields.get("credit", 0)
        self.value = fields.get("value", 0)

    def __repr__(self):
        return f"Frame(type={self.type}, stream={self.stream})"


def _str16(text):
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    if len(data) > MAX_FIELD:
        raise FrameError("field too long")
    return struct.pack(">H", len(data)) + data


def _header_list(headers):
    if len(headers) > MAX_FIELD:
        raise FrameError("field too long")
    out = bytearray(struct.pack(">H", len(headers)))
    for name, value in headers:
        out += _str16(name)
        out += _str16(value if isinstance(value, (bytes, bytearray)) else value.encode("latin-1"))
    if len(out) > MAX_HEADER_BLOCK:
        raise FrameError(f"frame larger than {MAX_FRAME} bytes")
    return bytes(out)


def encode(frame):
    stream = 0 if frame.type in CONNECTION_TYPES else frame.stream
    out = bytearray(struct.pack(">BI", frame.type, stream))
    t = frame.type
    if t == OPEN:
        out.append(1 if frame.upgrade else 0)
        out += _str16(frame.method) + _str16(frame.path) + _header_list(frame.headers)
    elif t == HEAD:
        out += struct.pack(">H", frame.status) + _header_list(frame.headers)
    elif t in (DATA, META):
        if not 1 <= len(frame.payload) <= MAX_DATA:
            raise FrameError(f"empty data frame or data frame over {MAX_DATA} bytes")
        out += frame.payload
    elif t == END:
        pass
    elif t == RESET:
        out.append(frame.code)
    elif t == CREDIT:
        out += struct.pack(">I", frame.credit)
    elif t in (PING, PONG):
        out += struct.pack(">Q", frame.value)
    else:
        raise FrameError(f"unknown frame type {t}")
    if len(out) > MAX_FRAME:
        raise FrameError(f"frame larger than {MAX_FRAME} bytes")
    return bytes(out)


class _Reader:
    def __init__(self, data, at):
        self.data = data
        self.at = at

    def left(self):
        return len(self.data) - self.at

    def take(self, n):
        if self.left() < n:
            raise FrameError("frame too short")
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def bytes16(self):
        return bytes(self.take(self.u16()))

    def str16(self):
        raw = self.bytes16()
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            raise FrameError("invalid UTF-8 in frame") from None

    def header_list(self):
        count = self.u16()
        # Every header needs at least its two length fields.
        if self.left() // 4 < count:
            raise FrameError("frame too short")
        return [(self.str16(), self.bytes16()) for _ in range(count)]

    def done(self):
        if self.left() != 0:
            raise FrameError("trailing bytes after frame")


def decode(data):
    if len(data) > MAX_FRAME:
        raise FrameError(f"frame larger than {MAX_FRAME} bytes")
    if len(data) < 5:
        raise FrameError("frame too short")
    t, stream = struct.unpack(">BI", data[:5])
    if (t in CONNECTION_TYPES) != (stream == 0):
        raise FrameError("stream id 0 used for a stream frame, or nonzero for a connection frame")
    r = _Reader(data, 5)
    rest = r.left()
    if t == OPEN:
        if rest == 0:
            raise FrameError("frame too short")
        flags = r.u8()
        frame = Frame(OPEN, stream, upgrade=bool(flags & 1), method=r.str16(), path=r.str16(),
                      headers=r.header_list())
    elif t == HEAD:
        if rest < 2:
            raise FrameError("frame too short")
        frame = Frame(HEAD, stream, status=r.u16(), headers=r.header_list())
    elif t in (DATA, META):
        if not 1 <= rest <= MAX_DATA:
            raise FrameError(f"empty data frame or data frame over {MAX_DATA} bytes")
        return Frame(t, stream, payload=bytes(data[5:]))
    elif t == END:
        frame = Frame(END, stream)
    elif t == RESET:
        code = r.u8()
        frame = Frame(RESET, stream, code=code if code <= TOO_LARGE else CANCEL)
    elif t == CREDIT:
        frame = Frame(CREDIT, stream, credit=r.u32())
    elif t in (PING, PONG):
        frame = Frame(t, stream, value=r.u64())
    else:
        raise FrameError(f"unknown frame type {t}")
    r.done()
    return frame

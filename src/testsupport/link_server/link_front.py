# The fake link server's HTTP front for guests: each request becomes one stream on the host's
# tunnel (Open with the head, Data and End for the body, Credit as the answer is taken), the
# answer (Head, Data, End) goes back to the guest, and an upgraded request is spliced both ways.

import asyncio
import http

import link_frames as lf
from link_tunnel import StreamGone

HEAD_LIMIT = 65536
# Hop-by-hop headers belong to the guest's connection, not to the tunnelled request.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "te", "trailer", "transfer-encoding",
              "upgrade", "proxy-authenticate", "proxy-authorization"}
# The guest's address is the front's to tell; a guest cannot name its own.
CLIENT_ADDRESS_HEADERS = {"x-forwarded-for", "x-tallowfen-client-ip"}


class BadRequest(Exception):
    pass


def _reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


def _plain_answer(status, text):
    body = text.encode("utf-8")
    return (f"HTTP/1.1 {status} {_reason(status)}\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode("ascii") + body


def _tokens(headers, name):
    out = set()
    for n, v in headers:
        if n.lower() == name:
            out.update(t.strip().lower() for t in v.decode("latin-1").split(","))
    return out


def _value(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


async def _read_head(reader):
    try:
        raw = await reader.readuntil(b"\r\n\r\n")
    except asyncio.LimitOverrunError:
        raise BadRequest("request head too large") from None
    lines = raw[:-4].split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3 or not parts[2].startswith(b"HTTP/1."):
        raise BadRequest("bad request line")
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(b":")
        if not sep or not name or name != name.strip():
            raise BadRequest("bad header line")
        try:
            headers.append((name.decode("ascii"), value.strip(b" \t")))
        except UnicodeDecodeError:
            raise BadRequest("bad header name") from None
    try:
        return parts[0].decode("ascii"), parts[1].decode("utf-8"), headers
    except UnicodeDecodeError:
        raise BadRequest("bad request line") from None


async def _body_chunks(reader, headers):
    """The request body as it arrives, for a chunked or a sized body."""
    if "chunked" in _tokens(headers, "transfer-encoding"):
        while True:
            size_line = await reader.readuntil(b"\r\n")
            try:
                size = int(size_line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest("bad chunk size") from None
            if size == 0:
                while (await reader.readuntil(b"\r\n")) != b"\r\n":
                    pass
                return
            left = size
            while left:
                piece = await reader.read(min(left, lf.MAX_DATA))
                if not piece:
                    raise BadRequest("request body cut short")
                left -= len(piece)
                yield piece
            if await reader.readexactly(2) != b"\r\n":
                raise BadRequest("bad chunk end")
        return
    length = _value(headers, "content-length")
    if length is None:
        return
    try:
        left = int(length)
    except ValueError:
        raise BadRequest("bad Content-Length") from None
    if left < 0:
        raise BadRequest("bad Content-Length")
    while left:
        piece = await reader.read(min(left, lf.MAX_DATA))
        if not piece:
            raise BadRequest("request body cut short")
        left -= len(piece)
        yield piece


class _Answer:
    head_sent = False


class Front:
    def __init__(self, current_tunnel, record, client_header="X-Forwarded-For"):
        self.current_tunnel = current_tunnel  # callable: the live tunnel, or None
        self.record = record
        self.client_header = client_header

    async def handle(self, reader, writer):
        try:
            await self._serve(reader, writer)
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        except BadRequest as error:
            writer.write(_plain_answer(400, str(error)))
        finally:
            try:
                await writer.drain()
            except ConnectionError:
                pass
            writer.close()

    async def _serve(self, reader, writer):
        method, target, headers = await _read_head(reader)
        tunnel = self.current_tunnel()
        if tunnel is None:
            writer.write(_plain_answer(502, "no host is connected"))
            return
        upgrade = _value(headers, "upgrade") is not None and "upgrade" in _tokens(headers, "connection")
        # The front reads the guest's body itself, so the 100 Continue is its own to send.
        expects = (_value(headers, "expect") or b"").lower() == b"100-continue"
        dropped = CLIENT_ADDRESS_HEADERS | {"expect"} | (set() if upgrade else HOP_BY_HOP)
        forwarded = [(n, v) for n, v in headers if n.lower() not in dropped]
        guest = writer.get_extra_info("peername")
        forwarded.append((self.client_header, guest[0].encode("ascii")))
        try:
            stream = await tunnel.open_stream(upgrade, method, target, forwarded)
        except StreamGone:
            writer.write(_plain_answer(502, "the host's tunnel is gone"))
            return
        if expects and not upgrade:
            writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = None if upgrade else asyncio.ensure_future(self._send_body(reader, headers, stream))
        answer = _Answer()
        try:
            head = await stream.next_event()
            if head.type != lf.HEAD:
                await stream.reset(lf.PROTOCOL)
                writer.write(_plain_answer(502, "the host sent no answer head"))
                return
            if upgrade and head.status == 101:
                writer.write(self._head_bytes(head, keep_upgrade=True))
                answer.head_sent = True
                await self._splice(reader, writer, stream)
            else:
                await self._answer(method, head, writer, stream, answer)
                if upgrade:
                    # Nothing was kept back for an upgrade that did not happen.
                    await stream.finish()
        except StreamGone as gone:
            if answer.head_sent:
                # Half an answer must not look like a whole one to the guest.
                writer.transport.abort()
            elif gone.code is None:
                writer.write(_plain_answer(502, "the host's tunnel is gone"))
            else:
                writer.write(_plain_answer(502, f"stream reset: {lf.RESET_NAMES[gone.code]}"))
        except (ConnectionError, asyncio.IncompleteReadError):
            await stream.reset(lf.CANCEL)
        finally:
            if body is not None:
                body.cancel()
            await stream.release()

    async def _send_body(self, reader, headers, stream):
        try:
            async for piece in _body_chunks(reader, headers):
                await stream.send_data(piece)
            await stream.finish()
        except StreamGone:
            pass
        except (BadRequest, ConnectionError, asyncio.IncompleteReadError):
            await stream.reset(lf.CANCEL)

    def _head_bytes(self, head, keep_upgrade, extra=()):
        lines = [f"HTTP/1.1 {head.status} {_reason(head.status)}".encode("ascii")]
        for name, value in head.headers:
            # A host's header may not write lines of its own into the guest's answer.
            if "\r" in name or "\n" in name or b"\r" in value or b"\n" in value:
                continue
            if keep_upgrade or name.lower() not in HOP_BY_HOP:
                lines.append(name.encode("utf-8") + b": " + value)
        lines.extend(extra)
        return b"\r\n".join(lines) + b"\r\n\r\n"

    async def _answer(self, method, head, writer, stream, answer):
        sized = _value(head.headers, "content-length") is not None
        bodiless = method == "HEAD" or head.status in (204, 304) or 100 <= head.status < 200
        chunked = not sized and not bodiless
        extra = [b"Connection: close"] + ([b"Transfer-Encoding: chunked"] if chunked else [])
        writer.write(self._head_bytes(head, keep_upgrade=False, extra=extra))
        answer.head_sent = True
        while True:
            frame = await stream.next_event()
            if frame.type == lf.END:
                break
            if frame.type != lf.DATA:
                continue
            if chunked:
                writer.write(b"%x\r\n" % len(frame.payload) + frame.payload + b"\r\n")
            else:
                writer.write(frame.payload)
            await writer.drain()
            await stream.consumed(len(frame.payload))
        if chunked:
            writer.write(b"0\r\n\r\n")

    async def _splice(self, reader, writer, stream):
        async def guest_to_host():
            while True:
                piece = await reader.read(lf.MAX_DATA)
                if not piece:
                    await stream.finish()
                    return
                await stream.send_data(piece)

        async def host_to_guest():
            while True:
                frame = await stream.next_event()
                if frame.type == lf.END:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                if frame.type == lf.DATA:
                    writer.write(frame.payload)
                    await writer.drain()
                    await stream.consumed(len(frame.payload))

        up = asyncio.ensure_future(guest_to_host())
        down = asyncio.ensure_future(host_to_guest())
        try:
            done, pending = await asyncio.wait({up, down}, return_when=asyncio.FIRST_EXCEPTION)
            for task in done:
                task.result()
        finally:
            up.cancel()
            down.cancel()

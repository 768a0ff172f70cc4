# The opening side of the stream multiplexer on a welcomed tunnel: the fake link server opens
# one stream per guest request, keeps per-stream windows and credit, answers the host's pings
# and keeps the host's Meta payloads.

import asyncio

import link_frames as lf

INITIAL_WINDOW = 262144
MAX_WINDOW = 16777216


class StreamGone(Exception):
    """The stream was reset (code) or the tunnel was lost (code None)."""

    def __init__(self, code):
        super().__init__("stream reset" if code is not None else "tunnel lost")
        self.code = code


class Stream:
    def __init__(self, tunnel, stream_id):
        self.tunnel = tunnel
        self.id = stream_id
        self.send_window = INITIAL_WINDOW
        self.recv_window = INITIAL_WINDOW
        self.window_changed = asyncio.Event()
        self.events = asyncio.Queue()  # Head, Data, End and Reset frames, None when lost
        self.gone = None  # the StreamGone that ended it
        self.fin_sent = False
        self.remote_ended = False

    async def send_data(self, data):
        view = memoryview(data)
        while view:
            chunk = bytes(view[:lf.MAX_DATA])
            while self.send_window < len(chunk):
                if self.gone:
                    raise self.gone
                self.window_changed.clear()
                await self.window_changed.wait()
            if self.gone:
                raise self.gone
            self.send_window -= len(chunk)
            await self.tunnel.send(lf.Frame(lf.DATA, self.id, payload=chunk))
            view = view[len(chunk):]

    async def finish(self):
        if self.gone:
            raise self.gone
        if not self.fin_sent:
            self.fin_sent = True
            await self.tunnel.send(lf.Frame(lf.END, self.id))

    async def release(self):
        """The guest is done with the stream: one given up half-way is cancelled."""
        if self.gone:
            return
        if self.fin_sent and self.remote_ended:
            self.gone = StreamGone(None)
            self.tunnel.streams.pop(self.id, None)
        else:
            await self.reset(lf.CANCEL)

    async def reset(self, code):
        if self.gone:
            return
        self.gone = StreamGone(code)
        self.tunnel.streams.pop(self.id, None)
        self.window_changed.set()
        self.events.put_nowait(None)
        try:
            await self.tunnel.send(lf.Frame(lf.RESET, self.id, code=code))
        except StreamGone:
            pass

    async def next_event(self):
        """The next Head, Data or End frame; StreamGone on a reset or a lost tunnel."""
        frame = await self.events.get()
        if frame is None:
            raise self.gone or StreamGone(None)
        if frame.type == lf.RESET:
            raise StreamGone(frame.code)
        if frame.type == lf.END:
            self.remote_ended = True
        return frame

    async def consumed(self, length):
        """Gives the host back window for data the guest has taken."""
        self.recv_window += length
        if not self.gone:
            await self.tunnel.send(lf.Frame(lf.CREDIT, self.id, credit=length))

    def lost(self, error):
        if not self.gone:
            self.gone = error
        self.window_changed.set()
        self.events.put_nowait(None)


class Tunnel:
    def __init__(self, ws, attempt, record, answer_pings):
        self.ws = ws
        self.attempt = attempt
        self.record = record
        self.answer_pings = answer_pings
        self.streams = {}
        self.next_id = 1
        self.closed = False
        self.send_lock = asyncio.Lock()

    async def send(self, frame):
        if self.closed:
            raise StreamGone(None)
        data = lf.encode(frame)
        async with self.send_lock:
            try:
                await self.ws.send(data)
            except Exception:
                await self.close()
                raise StreamGone(None) from None

    async def open_stream(self, upgrade, method, path, headers):
        stream = Stream(self, self.next_id)
        self.next_id += 1
        self.streams[stream.id] = stream
        await self.send(lf.Frame(lf.OPEN, stream.id, upgrade=upgrade, method=method, path=path,
                                 headers=headers))
        return stream

    async def run(self):
        """Reads frames until the tunnel ends; the host's protocol faults end it too."""
        try:
            async for message in self.ws:
                if isinstance(message, str):
                    self.record({"event": "tunnel_fault", "attempt": self.attempt,
                                 "error": "text message on the tunnel"})
                    break
                try:
                    frame = lf.decode(message)
                except lf.FrameError as error:
                    self.record({"event": "tunnel_fault", "attempt": self.attempt,
                                 "error": str(error)})
                    break
                if not await self.dispatch(frame):
                    break
        except Exception:
            pass
        await self.close()

    async def dispatch(self, frame):
        t = frame.type
        stream = self.streams.get(frame.stream) if t not in lf.CONNECTION_TYPES else None
        if t == lf.OPEN:
            self.record({"event": "tunnel_fault", "attempt": self.attempt,
                         "error": "the host opened a stream"})
            return False
        if t == lf.META:
            self.record({"event": "meta", "attempt": self.attempt,
                         "payload_hex": frame.payload.hex()})
        elif t == lf.PING:
            if self.answer_pings:
                await self.send(lf.Frame(lf.PONG, value=frame.value))
        elif t == lf.CREDIT and stream:
            if stream.send_window + frame.credit > MAX_WINDOW:
                await stream.reset(lf.PROTOCOL)
            else:
                stream.send_window += frame.credit
                stream.window_changed.set()
        elif t == lf.DATA and stream:
            if len(frame.payload) > stream.recv_window:
                await stream.reset(lf.PROTOCOL)
            else:
                stream.recv_window -= len(frame.payload)
                stream.events.put_nowait(frame)
        elif t == lf.RESET and stream:
            self.record({"event": "reset", "attempt": self.attempt, "stream": frame.stream,
                         "code": frame.code})
            self.streams.pop(frame.stream, None)
            stream.events.put_nowait(frame)
            stream.lost(StreamGone(frame.code))
        elif t in (lf.HEAD, lf.END) and stream:
            stream.events.put_nowait(frame)
        return True

    async def close(self):
        if self.closed:
            return
        self.closed = True
        for stream in list(self.streams.values()):
            stream.lost(StreamGone(None))
        self.streams.clear()
        try:
            await self.ws.close()
        except Exception:
            pass

# asyncio.stream: reading and writing streams (a UART, a USB serial channel,
# the console) without holding up the other tasks. A task waits for the
# stream to become readable (or writable) through the loop's poller, then
# reads or writes what the stream takes without blocking. Text streams give
# str, binary ones bytes; the methods return what the stream gives.

from . import core


class Stream:
    def __init__(self, s, e=None):
        self.s = s
        self.e = {} if e is None else e
        self.out_buf = None

    def get_extra_info(self, name):
        return self.e[name]

    async def __aenter__(self):
        return self

    async def __aexit__(self, exc_type, exc, tb):
        await self.wait_closed()

    def close(self):
        pass

    async def wait_closed(self):
        self.s.close()

    async def _readable(self):
        await core._wait_io(self.s, False)

    async def read(self, n=-1):
        # Up to n bytes as soon as some are there; without n (or -1) all
        # until the end of the stream.
        if n == 0:
            return self.s.read(0)
        data = None
        while True:
            await self._readable()
            chunk = self.s.read() if n < 0 else self.s.read(n)
            if chunk is None:
                continue  # nothing after all
            if n >= 0:
                return chunk
            if not chunk:
                return chunk if data is None else data
            data = chunk if data is None else data + chunk

    async def readinto(self, buf):
        while True:
            await self._readable()
            n = self.s.readinto(buf)
            if n is not None:
                return n

    async def readexactly(self, n):
        data = None
        while n > 0:
            chunk = await self.read(n)
            if not chunk:
                raise EOFError
            data = chunk if data is None else data + chunk
            n -= len(chunk)
        return self.s.read(0) if data is None else data

    async def readline(self):
        # One line with its newline; less only at the end of the stream.
        line = None
        while True:
            await self._readable()
            part = self.s.readline()
            if part is None:
                continue
            line = part if line is None else line + part
            if not part or part[-1:] in ("\n", b"\n"):
                return line

    def write(self, buf):
        self.out_buf = buf if self.out_buf is None else self.out_buf + buf

    async def drain(self):
        # Writes what write() collected, waiting whenever the stream is full.
        buf = self.out_buf
        self.out_buf = None
        if isinstance(buf, str):
            buf = buf.encode()  # counts are bytes, so slice bytes
        while buf:
            n = self.s.write(buf)
            if not n:
                await core._wait_io(self.s, True)
                continue
            buf = buf[n:]


StreamReader = Stream
StreamWriter = Stream

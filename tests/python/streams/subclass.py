# Classes derived from the in-memory streams keep the stream behaviour.
import io


class Log(io.StringIO):
    def add(self, *parts):
        print(*parts, file=self)
        return self

    def lines(self):
        return self.getvalue().splitlines()


log = Log('start\n')
log.seek(0, 2)
log.add('one', 1).add('two', 2)
print(log.lines(), isinstance(log, io.StringIO))
log.seek(0)
print(log.readline(), end='')
print([line for line in log])

with Log() as w:
    w.write('inside')
    print(w.getvalue())
try:
    w.read()
except ValueError:
    print('closed after with')


class Packet(io.BytesIO):
    def take(self, n):
        data = self.read(n)
        if len(data) < n:
            raise EOFError
        return data


p = Packet(b'\x01\x02\x03\x04\x05')
print(p.take(2), p.take(3), p.tell())
try:
    p.take(1)
except EOFError:
    print('EOFError at', p.tell())

# Instances of classes derived from int, float, str and bytes are formatted
# by their native part, and a derived template formats like its base.
class N(int):
    def __str__(self):
        return '%d m' % self


class S(str):
    pass


class F(float):
    pass


class B(bytes):
    pass


n = N(5)
s = S('ada')
print(str(n), '%d|%x|%s|%r|%c' % (n, n, n, n, N(65)), '{}|{:d}|{:>4}|{!r}|{:#b}'.format(n, n, n, n, n))
print('%s/%s|%c' % (s, s, S('z')), '{}|{:>5}|{!r}|{:.2}|{:^7s}|'.format(s, s, s, s, s))
print('{:.1f}|{:5}|{:e}'.format(F(1.5), F(2.5), F(0.5)), '%.2f|%s' % (F(0.25), F(0.75)))
print(b'%s|%c|%r' % (B(b'xy'), B(b'q'), B(b'r')))
print(S('{}-{}').format(1, 2), type(S('{}').format(1)).__name__, S('%s') % 1, type(S('%s') % 1).__name__)

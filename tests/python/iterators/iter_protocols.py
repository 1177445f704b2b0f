# reversed() and iteration through __reversed__, __len__ and __getitem__.
class Seq:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(reversed(Seq())), list(Seq()), [x for x in Seq()])

class Rev:
    def __reversed__(self):
        return iter('zyx')
print(list(reversed(Rev())))

class Stop:
    def __getitem__(self, i):
        if i == 2:
            raise StopIteration
        return i
print(list(Stop()))

class Bad:
    def __getitem__(self, i):
        if i == 1:
            raise KeyError(i)
        return i
try:
    list(Bad())
except KeyError as e:
    print('KeyError', e)

# Class-heavy: a small discrete-event scheduler with inheritance, properties,
# super() calls, operator methods and many attribute reads and writes.
class Money:
    def __init__(self, cents):
        self.cents = cents
    def __add__(self, other):
        return Money(self.cents + other.cents)
    def __lt__(self, other):
        return self.cents < other.cents

class Task:
    def __init__(self, ident, period):
        self.ident = ident
        self.period = period
        self.next_due = period
        self.runs = 0
        self.earned = Money(0)
    @property
    def busy(self):
        return self.runs % 3 == 0
    def step(self, now):
        self.runs += 1
        self.next_due = now + self.period
        return Money(self.ident)

class Worker(Task):
    def step(self, now):
        pay = super().step(now)
        self.earned = self.earned + pay
        return pay

class Device(Task):
    def __init__(self, ident, period, queue):
        super().__init__(ident, period)
        self.queue = queue
    def step(self, now):
        self.queue.append(now)
        if len(self.queue) > 8:
            self.queue.pop(0)
        return super().step(now)

class Scheduler:
    def __init__(self):
        self.tasks = []
        self.total = Money(0)
    def add(self, task):
        self.tasks.append(task)
    def run(self, until):
        now = 0
        while now < until:
            for t in self.tasks:
                if t.next_due <= now and not t.busy or t.next_due + 5 < now:
                    self.total = self.total + t.step(now)
            now += 1
        return self.total

s = Scheduler()
shared = []
for i in range(12):
    s.add(Worker(i, 1 + i % 4) if i % 3 else Device(i, 2 + i % 5, shared))
print(s.run(30000).cents, sum(t.runs for t in s.tasks), max(s.tasks, key=lambda t: t.earned.cents).ident)

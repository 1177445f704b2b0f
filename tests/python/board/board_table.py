# The board table: its order, its pins and aliases, and how pins print.
import board
import microcontroller

PADS = [(0, 32), (1, 32), (2, 32), (3, 10), (4, 2)]
PORT_NAMES = ["P%d_%d" % (port, pad) for port, count in PADS for pad in range(count)]
ALIASES = [("LED0", "P2_1"), ("LED1", "P0_11"), ("LED2", "P0_12"), ("S2", "P1_27")]

keys = list(board.__dict__.keys())
print(len(keys))
print(keys == ["__name__", "board_id"] + PORT_NAMES + [a for a, _ in ALIASES])
print(board.__name__, type(board.board_id).__name__, board.board_id)

# Every port name is its own pin object, and prints as that name.
pins = [getattr(board, name) for name in PORT_NAMES]
print(all(type(p) is microcontroller.Pin for p in pins))
print(len(set(id(p) for p in pins)))
wrong = [name for name, p in zip(PORT_NAMES, pins) if str(p) != "board." + name or repr(p) != "board." + name]
print("misprinted:", wrong)

# An alias is the same object as its port name and prints as the port name.
for alias, name in ALIASES:
    p = getattr(board, alias)
    print(alias, p is getattr(board, name), str(p))

# No bus constructors, and the table cannot be changed.
print([n for n in ("I2C", "SPI", "UART", "STEMMA_I2C") if hasattr(board, n)])
for action in (lambda: setattr(board, "P0_0", 1), lambda: setattr(board, "NEW", board.P0_1)):
    try:
        action()
        print("stored")
    except AttributeError:
        print("AttributeError")
print(board.P0_0 is pins[0], str(board.P0_0))

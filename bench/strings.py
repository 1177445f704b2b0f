# String building, splitting, joining and searching.
def run():
    words = []
    for i in range(3000):
        words.append("w" + str(i))
    text = " ".join(words)
    n = 0
    for _ in range(150):
        parts = text.split(" ")
        n += len(parts)
        n += text.find("w2999")
        n += len(text.upper())
    return n

print(run())

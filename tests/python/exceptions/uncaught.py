# A program that ends with an exception: the report goes to the console after
# the output so far, with the chain and every frame.
print("before")


def parse(text):
    try:
        return {"one": 1}[text]
    except KeyError as k:
        raise ValueError("unknown number", text) from k


def main():
    print(parse("one"))
    print(parse("two"))


main()
print("not reached")

# try/except/else/finally: which blocks run, in what order, and what escapes.


def trace(kind):
    out = []
    try:
        out.append("try")
        if kind == "value":
            raise ValueError("v")
        if kind == "key":
            raise KeyError("k")
        if kind == "return":
            return out + ["returned"]
    except ValueError as e:
        out.append(("except ValueError", e.args[0]))
    except (KeyError, IndexError) as e:
        out.append(("except tuple", e.args[0]))
    else:
        out.append("else")
    finally:
        out.append("finally")
    return out


for kind in ("none", "value", "key", "return"):
    print(kind, trace(kind))


# An exception no clause matches leaves through finally.
def escapes():
    try:
        try:
            raise TypeError("t")
        except ValueError:
            print("wrong clause")
        finally:
            print("inner finally")
    except TypeError as e:
        print("outer", e)


escapes()


# return in finally replaces both a return value and an exception.
def finally_return(fail):
    try:
        if fail:
            raise ValueError
        return "try"
    finally:
        return "finally"


print(finally_return(False), finally_return(True))


# break and continue leave through finally.
for i in range(4):
    try:
        if i == 1:
            continue
        if i == 3:
            break
        print("body", i)
    finally:
        print("finally", i)

while True:
    try:
        raise RuntimeError
    except RuntimeError:
        break
    finally:
        print("loop finally")


# A bare raise re-raises the exception being handled, the same object.
def reraise():
    try:
        raise IndexError("first")
    except IndexError:
        raise


try:
    reraise()
except LookupError as e:
    print("reraised", type(e), e)


# Matching follows the hierarchy, and a bare except catches everything.
cases = [ZeroDivisionError, OverflowError, KeyError, IndexError, NotImplementedError,
         BrokenPipeError, TimeoutError, IndentationError, UnicodeError, FutureWarning,
         StopIteration, GeneratorExit, SystemExit, KeyboardInterrupt]
for exc in cases:
    try:
        raise exc
    except ArithmeticError:
        print(exc, "ArithmeticError")
    except LookupError:
        print(exc, "LookupError")
    except RuntimeError:
        print(exc, "RuntimeError")
    except OSError:
        print(exc, "OSError")
    except SyntaxError:
        print(exc, "SyntaxError")
    except ValueError:
        print(exc, "ValueError")
    except Warning:
        print(exc, "Warning")
    except Exception:
        print(exc, "Exception")
    except:
        print(exc, "bare")

# Raising a class makes an instance with no arguments.
try:
    raise ValueError
except ValueError as e:
    print(type(e), e.args)

# Only exceptions can be raised.
try:
    raise 5
except TypeError:
    print("TypeError for raise 5")

# An exception inside an except clause replaces the one handled.
try:
    try:
        raise ValueError("a")
    except ValueError:
        raise KeyError("b")
except KeyError as e:
    print("replaced by", e.args)

# Exceptions pass through several frames.
def depth(n):
    if n == 0:
        raise OSError(5, "deep")
    depth(n - 1)


try:
    depth(20)
except OSError as e:
    print("from depth", e.errno, e.strerror)

try:
    x = 1
except ValueError:
    pass
except (TypeError, KeyError) as e:
    y = e
except:
    raise
else:
    z = 1
finally:
    w = 2
try:
    pass
finally:
    pass
def f():
    try:
        return 1
    finally:
        return 2
for i in range(3):
    try:
        continue
    except Exception as e:
        break
    finally:
        pass
try:
    raise ValueError("x") from None
except ValueError as err:
    del i

def f():
    for i in range(10):
        try:
            with cm():
                for j in range(3):
                    try:
                        if j: continue
                        break
                    finally:
                        pass
                return i
        except Exception:
            continue
        finally:
            break
    while True:
        try:
            return 1
        except:
            pass

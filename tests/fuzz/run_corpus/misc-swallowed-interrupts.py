# Catches every interrupt: must be abandoned, not hang.
while True:
    try:
        while True:
            pass
    except BaseException:
        pass

_ = 1
__x = 2
éa = 3
x1_y2 = None
True; False; None; ...
print(__debug__, __name__, __file__)

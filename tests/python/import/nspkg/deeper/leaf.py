# A module inside directories without __init__.py (namespace packages).
v = 'leaf'

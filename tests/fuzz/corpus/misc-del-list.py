del [n]

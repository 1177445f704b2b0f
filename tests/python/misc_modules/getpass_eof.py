# getpass with nothing to read (the console's input has ended): the prompt
# is written, then EOFError; and the stream checks.
import getpass
import sys

for kwargs in ({}, {'prompt': 'Key: '}, {'prompt': b'Bytes: '}, {'prompt': '%d %s '}, {'stream': sys.stdout},
               {'prompt': 'Out: ', 'stream': sys.stderr}, {'stream': 5}, {'prompt': 5}, {'bogus': 1}):
    try:
        getpass.getpass(**kwargs)
    except Exception as e:
        print(type(e).__name__, e.args)
try:
    getpass.getpass('Positional: ', None)
except EOFError:
    print('EOFError')

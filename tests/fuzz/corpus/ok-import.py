import sys
import os.path
import a.b.c as d
import x, y as z
from m import n
from m import (o, p as q,)
from m import *
from . import rel
from .. import up
from .mod import thing
from ...pkg.sub import a as b
from .... import deep

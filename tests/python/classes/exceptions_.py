# Exception classes defined in Python: their reports name the class, with
# the native exception's message after it, in tracebacks and in repr().
import traceback


class AppError(Exception):
    pass


class Coded(ValueError):
    def __init__(self, code):
        super().__init__('code', code)
        self.code = code


class Custom(Exception):
    def __repr__(self):
        return 'Custom!'

    def __str__(self):
        return 'custom text'


def fail():
    raise AppError('failed here')


for make in (fail, lambda: Coded(7), lambda: AppError(), lambda: Custom('x')):
    try:
        e = make()
        raise e
    except Exception as exc:
        traceback.print_exception(exc)
        print(repr(exc), '|', str(exc), '|', exc.args)

try:
    try:
        raise AppError('inner')
    except AppError as inner:
        raise Coded(1) from inner
except ValueError as e:
    traceback.print_exception(e)

print(AppError('x'), [AppError('y')], Coded(2).code)
raise Coded(3)

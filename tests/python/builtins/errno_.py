# The errno module: this system's numbers and the errorcode table.
import errno

print(errno.errorcode[2], errno.EADDRINUSE, errno.ENOENT, errno.EAGAIN, errno.ENOTCONN)
print(len(errno.errorcode), errno.errorcode[errno.ETIMEDOUT], errno.errorcode.get(3))
for name in ['EPERM', 'EIO', 'EBADF', 'ENOMEM', 'EACCES', 'EBUSY', 'EEXIST', 'ENODEV', 'ENOTDIR',
             'EISDIR', 'EINVAL', 'EMFILE',
             'ENOSPC', 'EROFS', 'EOPNOTSUPP', 'ECONNABORTED', 'ECONNRESET', 'ENOBUFS',
             'ECONNREFUSED', 'EHOSTUNREACH', 'EALREADY', 'EINPROGRESS']:
    value = getattr(errno, name)
    print(name, value, errno.errorcode[value] == name)

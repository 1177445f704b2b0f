# Never imported: sys is a built-in that no file can replace.
where = 'file'

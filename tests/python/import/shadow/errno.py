# Stands in for the errno module when this folder is on sys.path.
where = 'file'

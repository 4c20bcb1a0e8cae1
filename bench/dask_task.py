"""The task of the README's Dask recipe, as a module the benchmark's
workers can import: repairs one file into path + suffix through a temporary
file renamed into place."""
import os
import tempfile

import chunkmend


def repair_file(path, suffix=".fixed"):
    """Writes path + suffix as chunkmend --suffix does: through a temporary
    file beside it, renamed onto the name only when whole."""
    with open(path, "rb") as f:
        copy, r = chunkmend.repair(f.read(), name=path)
    if copy is not None:
        target = path + suffix
        fd, temp = tempfile.mkstemp(dir=os.path.dirname(target) or ".",
                                    prefix=os.path.basename(target) + ".chunkmend-")
        try:
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(fd, 0o666 & ~mask)
            with os.fdopen(fd, "wb") as f:
                f.write(copy)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temp, target)
        except BaseException:
            os.unlink(temp)
            raise
    return path, r.status, r.kinds, copy is not None

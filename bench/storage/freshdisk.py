"""An empty ext4 file system for one timed run of a bench.

Whichever program runs just after thousands of files were deleted pays for
them: on ext4 without a journal (this machine's root) the allocator passes
over every inode freed in the last minute (five when its table is not yet
written back), once for each new file. A bench that timed one tool after
another in the same folder measured its order more than its tools. Each run
now writes into a file system of its own, made fresh on a loop device: ext4
with its journal, as a player's disk has.

    with fresh_disk(work) as folder:   # None: not available here
        ...

Making one needs root, mkfs.ext4 and a loop device; without them the caller
gets None and says that its runs share the disk.
"""

import contextlib
import os
import shutil
import subprocess
import tempfile

SIZE_MIB = 2048


def available():
    return os.geteuid() == 0 and shutil.which("mkfs.ext4") and shutil.which("losetup")


@contextlib.contextmanager
def fresh_disk(work, size_mib=SIZE_MIB):
    """A mounted, empty ext4 of size_mib (a sparse image below work), or None."""
    if not available():
        yield None
        return
    image = tempfile.mktemp(prefix="disk-", suffix=".img", dir=work)
    mount = tempfile.mkdtemp(prefix="disk-", dir=work)
    mounted = False
    try:
        with open(image, "wb") as f:
            f.truncate(size_mib * 1024 * 1024)
        # Inode tables and journal written now: lazy initialisation would
        # write them in the background during the timed run.
        subprocess.run(
            [
                "mkfs.ext4",
                "-q",
                "-F",
                "-E",
                "lazy_itable_init=0,lazy_journal_init=0",
                image,
            ],
            check=True,
        )
        subprocess.run(["mount", "-o", "loop", image, mount], check=True)
        mounted = True
        yield mount
    except (OSError, subprocess.CalledProcessError):
        if mounted:
            raise
        yield None
    finally:
        if mounted:
            subprocess.run(["umount", mount], check=False)
        with contextlib.suppress(OSError):
            os.rmdir(mount)
        with contextlib.suppress(OSError):
            os.unlink(image)

"""Folder chains far deeper than one path may name, made level by level through descriptors."""

import os


def make_deep_chain(top, levels, name="d", leaf=None, content=b""):
    """Nests `levels` folders called `name` inside `top` (made when missing); writes `content`
    into a file `leaf` at the bottom when given."""
    os.makedirs(top, exist_ok=True)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(name, dir_fd=fd)
            sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = sub
        if leaf is not None:
            f = os.open(leaf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
            try:
                os.write(f, content)
            finally:
                os.close(f)
    finally:
        os.close(fd)


def chain_depth(top, name="d"):
    """How many folders called `name` are nested inside `top`."""
    depth = 0
    try:
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    except FileNotFoundError:
        return 0
    while True:
        try:
            sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        except OSError:
            os.close(fd)
            return depth
        os.close(fd)
        fd = sub
        depth += 1


def remove_deep_chain(top, name="d"):
    """Removes a chain made by make_deep_chain, with any files on its levels, from the bottom up
    (shutil.rmtree recurses and gives up long before the bottom)."""
    try:
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    except FileNotFoundError:
        return
    depth = 0
    while True:
        try:
            sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        except OSError:
            break
        os.close(fd)
        fd = sub
        depth += 1
    for _ in range(depth):
        for entry in os.listdir(fd):
            if entry != name:
                os.unlink(entry, dir_fd=fd)
        parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = parent
        os.rmdir(name, dir_fd=fd)
    os.close(fd)

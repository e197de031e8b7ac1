#!/usr/bin/env python3
"""Packs an application tree into the installer's payload archive.

Every member lies under the top folder "varnu/", folders get entries of their own, files
are deflated, and the bytes depend only on the tree's names and contents: members are
sorted and carry one fixed time, so the same tree always gives the same archive.
"""
import argparse
import os
import sys
import zipfile

FIXED_TIME = (2026, 1, 1, 12, 0, 0)
TOP = "varnu/"


def add_dir(archive, name):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.create_system = 3
    info.external_attr = (0o40755 << 16) | 0x10
    archive.writestr(info, b"")


def add_file(archive, name, path):
    with open(path, "rb") as f:
        data = f.read()
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--tree", help="folder whose content goes under varnu/")
    parser.add_argument("--add", action="append", default=[], metavar="NAME=PATH",
                        help="a further file, NAME relative to varnu/ (replaces one of the tree)")
    args = parser.parse_args()

    files = {}
    dirs = set()
    if args.tree:
        for root, subdirs, names in os.walk(args.tree):
            rel = os.path.relpath(root, args.tree).replace(os.sep, "/")
            prefix = "" if rel == "." else rel + "/"
            for d in subdirs:
                dirs.add(prefix + d + "/")
            for n in names:
                files[prefix + n] = os.path.join(root, n)
    for item in args.add:
        name, _, path = item.partition("=")
        if not name or not path:
            sys.exit("pack_payload: --add wants NAME=PATH, got %r" % item)
        files[name] = path
        parts = name.split("/")[:-1]
        for i in range(len(parts)):
            dirs.add("/".join(parts[: i + 1]) + "/")

    tmp = args.out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        add_dir(archive, TOP)
        for name in sorted(set(files) | dirs):
            if name in dirs:
                add_dir(archive, TOP + name)
            else:
                add_file(archive, TOP + name, files[name])
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()

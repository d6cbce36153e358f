#!/usr/bin/env python3
"""Appends a resource pack (a ZIP archive) to a program file.

build_pack.py OUTPUT [--base EXE] [--dir FOLDER] [--file NAME=PATH]... [--text NAME=TEXT]...

The archive is written with absolute offsets (zipfile in append mode on a
copy of the program), so every reader finds it, Zip64 included. Folders are
stored with their directory entries ("js/", "css/"), as packers do. Modules
(".dll") are stored uncompressed: the host reads the engine whole at every
start, and inflating it would cost that start more than the bytes it saves.
"""
import argparse
import os
import shutil
import sys
import zipfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("output")
    ap.add_argument("--base", help="program file the archive is appended to")
    ap.add_argument("--dir", action="append", default=[], help="folder whose contents go to the archive root")
    ap.add_argument("--file", action="append", default=[], help="NAME=PATH")
    ap.add_argument("--text", action="append", default=[], help="NAME=TEXT (UTF-8)")
    args = ap.parse_args()

    temp = args.output + ".tmp"
    if args.base:
        shutil.copyfile(args.base, temp)
    else:
        open(temp, "wb").close()
    with zipfile.ZipFile(temp, "a", zipfile.ZIP_DEFLATED) as z:
        for folder in args.dir:
            for root, dirs, files in os.walk(folder):
                dirs.sort()
                rel = os.path.relpath(root, folder)
                if rel != ".":
                    z.write(root, rel.replace(os.sep, "/") + "/")
                for f in sorted(files):
                    path = os.path.join(root, f)
                    z.write(path, os.path.relpath(path, folder).replace(os.sep, "/"))
        for item in args.file:
            name, path = item.split("=", 1)
            z.write(path, name, zipfile.ZIP_STORED if name.lower().endswith(".dll") else zipfile.ZIP_DEFLATED)
        for item in args.text:
            name, text = item.split("=", 1)
            z.writestr(name, text.encode("utf-8"))
    os.replace(temp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())

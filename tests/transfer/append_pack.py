#!/usr/bin/env python3
"""Appends a small ZIP (the test's resource pack) to a program file."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "a") as pack:
    pack.writestr("pack/", "")
    pack.writestr("pack/hello.txt", "hello from the pack\n")
    pack.writestr("pack/sub/deep.txt", "deep\n")

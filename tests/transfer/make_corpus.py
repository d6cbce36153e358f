#!/usr/bin/env python3
"""Builds the archive corpus of the extraction test (corpus_test.cpp) into a
folder and judges every archive with the reference extractors, at the time
of the test:

  corpus/<name>     the archives: libarchive's own test archives (from its
                    Debian source package, fetched by deps/build.sh), ZIPs
                    written by Info-ZIP zip, 7zz and Python (names in a
                    cp936 table without the UTF-8 flag, as Windows' own zip
                    writes them; names Windows cannot hold; methods minizip
                    does not read), and damaged and truncated copies
  manifest.json     per archive: which functions take it, whether every
                    reference (bsdtar, 7zz, unar) extracted it without an
                    error, and the tree a reference extracted from it (or,
                    for a damaged copy, from the sound original): each file's
                    size and SHA-256, its path where the path needs no
                    mapping, and the Windows names it must get where it does

The test then holds the box to: a finished report only where the
references agree and over exactly their tree; otherwise no file that differs
from its entry.
Usage: make_corpus.py <folder>
"""
import binascii
import glob
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

CACHE = os.environ.get("QUORVANE_CACHE", os.path.expanduser("~/.cache/quorvane"))


def libarchive_tests():
    found = glob.glob(os.path.join(CACHE, "src", "libarchive-*", "src", "libarchive", "test"))
    if not found:
        # The source package the libarchive recipe builds from, unpacked
        # where deps/build.sh keeps it.
        d = os.path.join(CACHE, "src", "libarchive-bookworm")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        subprocess.run("apt-get source -qq --download-only libarchive/bookworm && dpkg-source -x ./*.dsc src"
                       " && touch .unpacked", shell=True, cwd=d, stdout=subprocess.DEVNULL)
        found = glob.glob(os.path.join(CACHE, "src", "libarchive-*", "src", "libarchive", "test"))
    if not found:
        sys.exit("libarchive's source package (its test archives) is not in %s/src" % CACHE)
    return found[0]


def uudecode(source, target):
    out = bytearray()
    with open(source, "rb") as f:
        for line in f:
            if line.startswith(b"begin") or line.strip() in (b"", b"end", b"`"):
                continue
            try:
                out += binascii.a2b_uu(line)
            except binascii.Error:
                nbytes = (((line[0] - 32) & 63) * 4 + 5) // 3
                out += binascii.a2b_uu(line[:nbytes])
    with open(target, "wb") as f:
        f.write(out)


def raw_zip(path, entries):
    """A ZIP whose names are the given bytes: (name, data, method, flags)."""
    local, central = bytearray(), bytearray()
    for name, data, method, flags in entries:
        packed = data
        if method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = c.compress(data) + c.flush()
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(packed),
                             len(data), len(name), 0) + name + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0x21, crc,
                               len(packed), len(data), len(name), 0, 0, 0, 0, 0x20, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def flipped(source, target, at):
    data = bytearray(open(source, "rb").read())
    data[at if at >= 0 else len(data) + at] ^= 0x55
    open(target, "wb").write(data)


def cut(source, target):
    data = open(source, "rb").read()
    open(target, "wb").write(data[:len(data) // 2])


def pattern(n, seed):
    return bytes(((i * 7 + i // 251 + seed) & 0xFF) for i in range(n))


REFS = {
    "bsdtar": lambda a, d: ["bsdtar", "-x", "-f", a, "-C", d],
    "7zz": lambda a, d: ["7zz", "x", "-y", "-bd", "-bso0", "-bse0", "-p-", "-o" + d, a],
    "unar": lambda a, d: ["unar", "-q", "-f", "-no-directory", "-p", "-", "-o", d, a],
}


def applicable(ref, archive, volumes):
    """Debian's 7zz has no RAR; bsdtar reads one file of a volume set."""
    if ref == "7zz" and archive.endswith(".rar"):
        return False
    return not (ref == "bsdtar" and volumes)


def reference(archive, volumes=False):
    """Each applicable reference's verdict, and the tree of the first that
    accepted."""
    verdicts, tree = {}, None
    for ref, command in REFS.items():
        if not applicable(ref, archive, volumes):
            continue
        d = tempfile.mkdtemp()
        try:
            ok = subprocess.run(command(archive, d), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120,
                                env=dict(os.environ, LC_ALL="C.UTF-8")).returncode == 0
        except subprocess.TimeoutExpired:
            ok = False
        verdicts[ref] = ok
        if ok and tree is None:
            tree = read_tree(d, archive.endswith((".7z", ".rar")))
        shutil.rmtree(d, ignore_errors=True)
    return verdicts, tree


def plain(rel, unicode_names):
    """True when a path needs no mapping on Windows (no device name, no
    character Windows refuses, no trailing dot or space) and is known: ASCII,
    or from an archive that stores names in Unicode (7z, RAR)."""
    if unicode_names:
        try:
            rel.decode("utf-8")
        except UnicodeDecodeError:
            return False
    for part in rel.split(b"/"):
        if not part or any(b < 0x20 or (b >= 0x7F and not unicode_names) or chr(b) in '<>:"|?*\\' for b in part):
            return False
        if part[-1:] in (b".", b" "):
            return False
        base = part.split(b".")[0].rstrip(b" ").upper()
        if base in (b"CON", b"PRN", b"AUX", b"NUL") or (len(base) == 4 and base[:3] in (b"COM", b"LPT")
                                                         and base[3:] in b"123456789"):
            return False
    return True


def read_tree(root, unicode_names):
    files = []
    for folder, _, names in os.walk(os.fsencode(root)):
        for name in names:
            full = os.path.join(folder, name)
            if os.path.islink(full):
                continue
            rel = os.path.relpath(full, os.fsencode(root))
            data = open(full, "rb").read()
            files.append({"path": rel.decode() if plain(rel, unicode_names) else None, "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    # Paths that differ only in letter case are one file on Windows: the
    # case names the files it gets.
    folded = {}
    for f in files:
        if f["path"]:
            folded.setdefault(f["path"].lower(), []).append(f)
    for same in folded.values():
        if len(same) > 1:
            for f in same:
                f["path"] = None
    return sorted(files, key=lambda f: (f["path"] or "", f["sha256"]))


def main():
    out = sys.argv[1]
    corpus = os.path.join(out, "corpus")
    os.makedirs(corpus, exist_ok=True)
    tests = libarchive_tests()
    cases = []  # (archive, functions, must_finish, sound original or None, names)

    def la(name, *more):
        for n in (name,) + more:
            uudecode(os.path.join(tests, n + ".uu"), os.path.join(corpus, n))
        return name

    def add(name, functions, must_finish=(), original=None, names=None):
        cases.append((name, functions, must_finish, original, names or {}))

    both, un7z = ["unzip", "un7z"], ["un7z"]
    # libarchive's archives: 7z methods the plugin's reader leaves to
    # libarchive, RAR 4 and 5 (volume sets, Unicode names, links, SFX), ZIPs
    # of other tools (Zip64, cp932 names, symlinks, methods).
    for n in ("test_read_format_7zip_bcj_copy.7z", "test_read_format_7zip_delta_lzma2.7z",
              "test_read_format_7zip_bzip2.7z", "test_read_format_7zip_deflate.7z",
              "test_read_format_7zip_symbolic_name.7z", "test_read_format_rar.rar",
              "test_read_format_rar_unicode.rar", "test_read_format_rar5_hardlink.rar",
              "test_read_format_rar5_symlink.rar", "test_read_format_rar5_stored.rar",
              "test_read_format_rar5_multiple_files.rar"):
        add(la(n), un7z, un7z)
    for n in ("test_read_format_zip_zip64a.zip", "test_read_format_zip_symlink.zip",
              "test_read_format_zip_filename_cp932.zip", "test_read_format_zip_filename_utf8_jp.zip"):
        add(la(n), both, both)
    # Local names that differ from the central ones: minizip refuses those
    # entries (unzip reports them), libarchive takes the central names.
    add(la("test_read_format_zip_7075_utf8_paths.zip"), both, un7z)
    for n in ("test_read_format_zip_lzma.zipx", "test_read_format_zip_bzip2.zipx",
              "test_read_format_zip_ppmd8.zipx", "test_read_format_zip_xz_multi.zipx"):
        add(la(n), both, un7z)  # unzip reports them unreadable
    for n in ("test_read_format_zip_encryption_data.zip", "test_read_format_rar_encryption_data.rar"):
        add(la(n), both if n.endswith(".zip") else un7z)
    la(*["test_read_format_rar5_multiarchive.part%02d.rar" % i for i in range(1, 9)])
    add("test_read_format_rar5_multiarchive.part01.rar", un7z, un7z)
    la(*["test_read_format_rar_multivolume.part%04d.rar" % i for i in range(1, 5)])
    # libarchive 3.6.2 ends this RAR 4 set with a CRC error on its file split
    # over the volumes (PPMd); unar extracts it: a failure, never wrong data.
    add("test_read_format_rar_multivolume.part0001.rar", un7z)
    # ... and the same sets with a volume missing (copied without it).
    for stem, width, count, gone in (("test_read_format_rar5_multiarchive", 2, 8, 3),
                                     ("test_read_format_rar_multivolume", 4, 4, 2)):
        for i in range(1, count + 1):
            if i != gone:
                shutil.copy(os.path.join(corpus, "%s.part%0*d.rar" % (stem, width, i)),
                            os.path.join(corpus, "gap-%s.part%0*d.rar" % (stem, width, i)))
        add("gap-%s.part%0*d.rar" % (stem, width, 1), un7z, (), "%s.part%0*d.rar" % (stem, width, 1))
    cut(os.path.join(corpus, "test_read_format_rar5_stored.rar"), os.path.join(corpus, "cut-rar5.rar"))
    add("cut-rar5.rar", un7z, (), "test_read_format_rar5_stored.rar")

    # Chinese names as Windows' own zip writes them: cp936, no UTF-8 flag;
    # and the same with the flag.
    src = os.path.join(out, "src")
    os.makedirs(src, exist_ok=True)
    gbk = [("开始游戏.exe", pattern(5000, 1), 8), ("说明/读我.txt", b"hello\r\n" * 50, 0),
           ("资料/图片.bin", pattern(70000, 2), 8)]
    raw_zip(os.path.join(corpus, "gbk.zip"), [(n.encode("cp936"), d, m, 0) for n, d, m in gbk])
    raw_zip(os.path.join(corpus, "utf8.zip"), [(n.encode("utf-8"), d, m, 0x800) for n, d, m in gbk])
    gbk_names = {n.replace("/", "\\"): hashlib.sha256(d).hexdigest() for n, d, _ in gbk}
    add("gbk.zip", both, both, None, {"oem936": gbk_names})
    add("utf8.zip", both, both, None, {"any": gbk_names})

    # Names Windows cannot hold, mapped as 7-Zip maps them, and two names
    # that land on one file; ok.txt after them must come out too.
    odd = [("aux.txt", "_aux.txt"), ("nul", "_nul"), ("COM1.log", "_COM1.log"), ("LPT9", "_LPT9"),
           ("a?b*c.txt", "a_b_c.txt"), ('q"x|y<z>.txt', "q_x_y_z_.txt"), ("dot.", "dot_"),
           ("space ", "space_"), ("dir/a:b.txt", "dir\\a_b.txt"), ("Same.txt", "Same.txt"),
           ("same.txt", "same_1.txt"),
           # A path past MAX_PATH below any destination (written by "\\?\" paths).
           ("L" * 120 + "/" + "M" * 120 + "/" + "N" * 40 + ".txt", "L" * 120 + "\\" + "M" * 120 + "\\" + "N" * 40 + ".txt"),
           ("ok.txt", "ok.txt")]
    entries = [(n.encode(), ("%d:%s\n" % (i, n)).encode() * 20, 8 if i % 2 else 0, 0)
               for i, (n, _) in enumerate(odd)]
    raw_zip(os.path.join(corpus, "names.zip"), entries)
    add("names.zip", both, both, None,
        {"any": {w: hashlib.sha256(e[1]).hexdigest() for (_, w), e in zip(odd, entries)}})
    # The same names in a 7z (the plugin's own reader).
    names_dir = os.path.join(src, "names")
    os.makedirs(os.path.join(names_dir, "dir"), exist_ok=True)
    for (n, _), e in zip(odd[:9], entries[:9]):
        open(os.path.join(names_dir, n), "wb").write(e[1])
    open(os.path.join(names_dir, "ok.txt"), "wb").write(entries[-1][1])
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", os.path.abspath(os.path.join(corpus, "names.7z")), "."],
                   cwd=names_dir, check=True)
    add("names.7z", un7z, un7z, None,
        {"any": {w: hashlib.sha256(e[1]).hexdigest() for (_, w), e in list(zip(odd, entries))[:9]}})

    # A tree packed by Info-ZIP, 7zz (several methods) and Python.
    tree = os.path.join(src, "tree")
    os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
    for name, data in (("a.txt", b"alpha\n" * 1000), ("sub/b.bin", pattern(300000, 3)), ("sub/c.txt", b"c"),
                       ("z.exe", pattern(40000, 4))):
        open(os.path.join(tree, name), "wb").write(data)
    subprocess.run(["zip", "-q", "-r", "-X", os.path.abspath(os.path.join(corpus, "infozip.zip")), "."], cwd=tree,
                   check=True)
    add("infozip.zip", both, both)
    for method in ("Deflate64", "BZip2", "LZMA", "PPMd"):
        name = "7zz-%s.zip" % method.lower()
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-mm=" + method,
                        os.path.abspath(os.path.join(corpus, name)), "."], cwd=tree, check=True)
        # A stored entry after them, which unzip must still extract.
        with zipfile.ZipFile(os.path.join(corpus, name), "a", zipfile.ZIP_STORED) as z:
            z.writestr("after.txt", b"after\n" * 10)
        add(name, both, () if method == "Deflate64" else un7z)
    with zipfile.ZipFile(os.path.join(corpus, "python-mixed.zip"), "w") as z:
        z.writestr("1-bzip2.txt", b"bzip2\n" * 3000, zipfile.ZIP_BZIP2)
        z.writestr("2-stored.txt", b"stored\n" * 30, zipfile.ZIP_STORED)
        z.writestr("3-lzma.bin", pattern(20000, 5), zipfile.ZIP_LZMA)
        z.writestr("4-deflated.txt", b"deflated\n" * 3000, zipfile.ZIP_DEFLATED)
    add("python-mixed.zip", both, un7z)
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=BCJ", "-m1=Copy",
                    os.path.abspath(os.path.join(corpus, "bcj-copy.7z")), "."], cwd=tree, check=True)
    add("bcj-copy.7z", un7z, un7z)

    # Damaged copies: a flipped byte in stored data (a CRC error), a damaged
    # central directory, a truncated archive.
    stored = os.path.join(corpus, "stored.zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-0", os.path.abspath(stored), "."], cwd=tree, check=True)
    flipped(stored, os.path.join(corpus, "crc-stored.zip"), 200)
    add("crc-stored.zip", both, (), "stored.zip")
    flipped(os.path.join(corpus, "bcj-copy.7z"), os.path.join(corpus, "crc-bcj-copy.7z"), 100)
    add("crc-bcj-copy.7z", un7z, (), "bcj-copy.7z")
    data = bytearray(open(stored, "rb").read())
    second = data.find(b"PK\x01\x02", data.find(b"PK\x01\x02") + 4)
    data[second + 2] ^= 0xFF  # the second central header's signature
    open(os.path.join(corpus, "cd-damaged.zip"), "wb").write(data)
    add("cd-damaged.zip", both, (), "stored.zip")
    cut(os.path.join(corpus, "infozip.zip"), os.path.join(corpus, "cut.zip"))
    add("cut.zip", both, (), "infozip.zip")

    manifest, judged = [], {}
    for name, functions, must_finish, original, names in cases:
        volumes = ".part0" in name
        verdicts, tree_of = reference(os.path.join(corpus, name), volumes)
        if original:
            if original not in judged:
                judged[original] = reference(os.path.join(corpus, original), volumes)
            tree_of = judged[original][1]
        # Accepted: most references extracted it (one may lack a method);
        # refused: none did.
        yes = sum(verdicts.values())
        verdict = "accepted" if yes * 2 > len(verdicts) else "refused" if yes == 0 else "mixed"
        manifest.append({"archive": name, "functions": functions, "must_finish": list(must_finish),
                         "references": verdicts, "verdict": verdict, "tree": tree_of or [], "names": names})
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, ensure_ascii=True)
    shutil.rmtree(src)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the update public key the box ships in its pack ("update_key.pub").

usage: update_public_key.py OUT [--public BASE64] [--key KEYFILE]

--public wins; else the public half of the signing key file (64 hex digits
of the Ed25519 seed, as `qvs keygen` writes it) when that file exists; else
an empty file, and the box then accepts no update.
"""
import argparse
import base64
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--public", default="")
    ap.add_argument("--key", default="")
    a = ap.parse_args()
    text = ""
    if a.public:
        if len(base64.b64decode(a.public, validate=True)) != 32:
            sys.exit("update_public_key: a public key is 32 bytes")
        text = a.public
    elif a.key:
        try:
            seed = bytes.fromhex(open(a.key).read().strip())
        except FileNotFoundError:
            seed = b""
        if seed:
            try:
                import nacl.signing
            except ImportError:
                sys.exit("update_public_key: deriving the public key needs python3-nacl")
            text = base64.b64encode(bytes(nacl.signing.SigningKey(seed).verify_key)).decode()
    if not text:
        print("update_public_key: no update key given; this box accepts no self-update", file=sys.stderr)
    old = None
    try:
        old = open(a.out).read()
    except FileNotFoundError:
        pass
    if old != text:
        with open(a.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()

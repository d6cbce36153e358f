"""Detached Ed25519 signatures for the files of the update service.

Every file the box fetches from the update service (the service script, each
version's FileInfo.json and each package) has a signature file beside it,
named like the file with ".sig" appended. It is one line of JSON:

    {"alg": "ed25519", "key": "<key id>", "path": "<path>",
     "version": "<version>", "sig": "<base64 of 64 bytes>"}

The signature covers this message (UTF-8, "\\n" separated):

    qvsig1\\n<path>\\n<version>\\n<the file's bytes>

`path` is the file's path below the update service's root ("selfupdate.js",
"v/2/FileInfo.json", "v/2/1234567.zip"), so a signed file cannot be passed
off under another name; `version` is the release the file belongs to (for the
script, the newest release it offers), so an old file cannot be replayed to
undo an update. The key id is the first 16 hex digits of the SHA-256 of the
public key; it only names the key, the verifier trusts its own public key.

A record may also carry a signed validity, "issued" and "expires" (seconds
since 1970, UTC, as decimal strings); it then covers

    qvsig2\n<path>\n<version>\n<issued>\n<expires>\n<the file's bytes>

The service script is always signed so (for script_validity_days, 30 by
default): the box refuses a script whose validity has passed or whose
release is older than the newest one it has seen, so an old, validly signed
script cannot be replayed to hold a box back for long. Manifests and
packages need no validity (a release's files never change).

The private key file holds the 32-byte seed as hex on one line (mode 0600);
the public key is published as base64 of its 32 bytes.
"""
import base64
import hashlib
import json
import os
import re

import nacl.exceptions
import nacl.signing

MAGIC = b"qvsig1"
MAGIC_TIMED = b"qvsig2"
SIG_SUFFIX = ".sig"
_PATH_RE = re.compile(r"^(?!/)(?!.*(?:^|/)\.\.?(?:/|$))[A-Za-z0-9._/-]+$")


class SignatureError(ValueError):
    pass


def generate_key(path):
    """Writes a new private key file (refuses to overwrite one)."""
    key = nacl.signing.SigningKey.generate()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(bytes(key).hex() + "\n")
    return public_key_b64(key.verify_key)


def load_signing_key(path):
    try:
        with open(path) as f:
            text = f.read().strip()
    except OSError as e:
        raise SignatureError("cannot read the signing key %s: %s" % (path, e.strerror))
    try:
        seed = bytes.fromhex(text)
    except ValueError:
        seed = b""
    if len(seed) != 32:
        raise SignatureError("%s is not a signing key (expected 64 hex digits)" % path)
    return nacl.signing.SigningKey(seed)


def public_key_b64(verify_key):
    return base64.b64encode(bytes(verify_key)).decode()


def verify_key_from_b64(text):
    raw = base64.b64decode(text, validate=True)
    if len(raw) != 32:
        raise SignatureError("a public key is 32 bytes")
    return nacl.signing.VerifyKey(raw)


def key_id(verify_key):
    return hashlib.sha256(bytes(verify_key)).hexdigest()[:16]


def check_path(path):
    if not _PATH_RE.match(path) or "//" in path:
        raise SignatureError("not a service path: %r" % path)
    return path


def message(path, version, data, validity=None):
    head = check_path(path).encode() + b"\n" + str(version).encode() + b"\n"
    if validity is None:
        return MAGIC + b"\n" + head + data
    issued, expires = validity
    return MAGIC_TIMED + b"\n" + head + b"%d\n%d\n" % (issued, expires) + data


def sign_bytes(signing_key, path, version, data, validity=None):
    """The signature record (a dict) for data published at path; validity:
    (issued, expires) in seconds since 1970, or None."""
    if validity is not None:
        validity = (int(validity[0]), int(validity[1]))
        if not 0 <= validity[0] <= validity[1]:
            raise SignatureError("a validity ends after it starts")
    sig = signing_key.sign(message(path, version, data, validity)).signature
    record = {"alg": "ed25519", "key": key_id(signing_key.verify_key), "path": path,
              "version": str(version)}
    if validity is not None:
        record["issued"], record["expires"] = str(validity[0]), str(validity[1])
    record["sig"] = base64.b64encode(sig).decode()
    return record


def sign_file(signing_key, root, path, version, full=None, validity=None):
    """Signs root/path (or the file full, to be published at path) and
    writes the signature file beside it."""
    full = full or os.path.join(root, *path.split("/"))
    with open(full, "rb") as f:
        record = sign_bytes(signing_key, path, version, f.read(), validity)
    tmp = full + SIG_SUFFIX + ".tmp"
    with open(tmp, "w") as f:
        f.write(json.dumps(record, separators=(", ", ": ")) + "\n")
    os.replace(tmp, full + SIG_SUFFIX)
    return record


_DECIMAL_RE = re.compile(r"^[0-9]{1,15}$")


def verify_record(verify_key, path, data, sig_text, min_version=None):
    """Checks a signature file's text for data fetched from path. Returns
    (version, validity) where validity is (issued, expires) or None; raises
    SignatureError on any mismatch."""
    try:
        record = json.loads(sig_text)
        if record.get("alg") != "ed25519":
            raise SignatureError("unknown signature algorithm")
        sig = base64.b64decode(record["sig"], validate=True)
        version = str(record["version"])
    except (ValueError, KeyError, TypeError, AttributeError) as e:
        raise SignatureError("malformed signature file: %s" % e)
    if record.get("path") != path:
        raise SignatureError("signature is for %r, not %r" % (record.get("path"), path))
    validity = None
    if "issued" in record or "expires" in record:
        times = (record.get("issued"), record.get("expires"))
        if not all(isinstance(t, str) and _DECIMAL_RE.match(t) for t in times):
            raise SignatureError("malformed signature file: bad validity")
        validity = (int(times[0]), int(times[1]))
    try:
        verify_key.verify(message(path, version, data, validity), sig)
    except (nacl.exceptions.BadSignatureError, ValueError):
        raise SignatureError("bad signature for %s" % path)
    if min_version is not None and version_key(version) < version_key(min_version):
        raise SignatureError("%s is version %s, older than %s" % (path, version, min_version))
    return version, validity


def verify_bytes(verify_key, path, data, sig_text, min_version=None):
    """As verify_record; returns the signed version."""
    return verify_record(verify_key, path, data, sig_text, min_version)[0]


def verify_file(verify_key, root, path, min_version=None):
    return verify_file_record(verify_key, root, path, min_version)[0]


def verify_file_record(verify_key, root, path, min_version=None):
    full = os.path.join(root, *path.split("/"))
    with open(full, "rb") as f:
        data = f.read()
    with open(full + SIG_SUFFIX) as f:
        sig_text = f.read()
    return verify_record(verify_key, path, data, sig_text, min_version)


_VERSION_RE = re.compile(r"^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$")


def check_version(text):
    text = str(text)
    if not _VERSION_RE.match(text):
        raise ValueError("a version is 1 to 4 dot-separated numbers, not %r" % text)
    return text


def version_key(text):
    """Versions compare as tuples of numbers: 2 < 2.1 < 10."""
    return tuple(int(x) for x in check_version(text).split("."))

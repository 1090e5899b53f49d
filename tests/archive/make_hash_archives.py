#!/usr/bin/env python3
"""Builds the archives that the tests of recorded hashes and directory
signatures read, each made by an independent tool: Info-ZIP zip and Python's
zipfile without the hash field, zipfile with it (right, wrongly sized, twice),
and zipfile archives whose directory openssl signed, some then changed.

Usage: make_hash_archives.py OUTDIR

Writes into OUTDIR: files/ (the entries' contents), NAME.zip for each case,
vendor.pem and other.pem (P-256 private keys) and vendor.point (the vendor
key's X and Y in hex).
"""
import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

FILES = {
    "quorbix.exe": random.Random(7).randbytes(150_000),
    "readme.txt": b"".join(b"Zeile %d von readme\r\n" % i for i in range(2000)),
    "leer.dat": b"",
}
HASH_ID = 0x5851
VERSION = b"15"


def hash_field(data, size=32, times=1):
    digest = hashlib.sha256(data).digest()
    body = (digest * 2)[:size]
    return (struct.pack("<HH", HASH_ID, size) + body) * times


def with_zipfile(extra_for=lambda name, data: b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in FILES.items():
            info = zipfile.ZipInfo(name, (2024, 3, 5, 14, 22, 10))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.extra = extra_for(name, data)
            z.writestr(info, data)
    return buffer.getvalue()


def with_infozip(out):
    with tempfile.TemporaryDirectory() as work:
        for name, data in FILES.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        subprocess.run(["zip", "-q", "-X", "a.zip", *FILES], cwd=work, check=True)
        with open(os.path.join(work, "a.zip"), "rb") as f:
            return f.read()


def end_record(data):
    at = data.rindex(b"PK\x05\x06")
    entries, size, offset = struct.unpack_from("<HII", data, at + 10)
    return at, entries, size, offset


def sign(key, message):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(message)
    try:
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, f.name], check=True,
                              capture_output=True).stdout
    finally:
        os.remove(f.name)


def with_comment(data, comment):
    at = end_record(data)[0]
    return data[:at + 20] + struct.pack("<H", len(comment)) + comment


def signed(data, key, version=VERSION, words=b"central directory\0"):
    """The archive with its directory signed in its comment, as update-publish signs it."""
    _, _, size, offset = end_record(data)
    der = sign(key, version + b"\0" + words + data[offset:offset + size])
    return with_comment(data, b"QXDIRSIG" + der)


def changed_directory(data):
    """A byte of the first recorded hash flipped: the directory reads as before."""
    _, _, _, offset = end_record(data)
    at = data.index(struct.pack("<HH", HASH_ID, 32), offset) + 4
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


def fewer_entries(data):
    """The last header cut off by the end record alone: count and size lowered,
    the signed bytes before it unchanged."""
    at, entries, size, offset = end_record(data)
    last = data.rindex(b"PK\x01\x02", offset, at)
    record = bytearray(data[at:])
    struct.pack_into("<HHI", record, 8, entries - 1, entries - 1, last - offset)
    return data[:at] + bytes(record)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "files"))
    for name, data in FILES.items():
        with open(os.path.join(out, "files", name), "wb") as f:
            f.write(data)
    keys = {}
    for name in ("vendor", "other"):
        keys[name] = os.path.join(out, name + ".pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", keys[name]],
                       check=True)
    point = subprocess.run(["openssl", "pkey", "-in", keys["vendor"], "-pubout", "-outform", "DER"], check=True,
                           capture_output=True).stdout[-64:]
    with open(os.path.join(out, "vendor.point"), "w") as f:
        f.write(point.hex())

    hashed = with_zipfile(lambda name, data: hash_field(data))
    cases = {
        "infozip": with_infozip(out),
        "zipfile": with_zipfile(),
        "zipfile_hashes": hashed,
        # Only quorbix.exe's field is wrong; the others carry theirs.
        "field_31_bytes": with_zipfile(lambda n, d: hash_field(d, 31 if n == "quorbix.exe" else 32)),
        "field_33_bytes": with_zipfile(lambda n, d: hash_field(d, 33 if n == "quorbix.exe" else 32)),
        "field_twice": with_zipfile(lambda n, d: hash_field(d, times=2 if n == "quorbix.exe" else 1)),
        "signed": signed(hashed, keys["vendor"]),
        "signed_changed_directory": changed_directory(signed(hashed, keys["vendor"])),
        "signed_other_key": signed(hashed, keys["other"]),
        "signed_as_archive_signature": signed(hashed, keys["vendor"], words=b""),
        "signed_fewer_entries": fewer_entries(signed(hashed, keys["vendor"])),
        "signed_no_der": with_comment(hashed, b"QXDIRSIG" + b"\x30\x02\x01\x01"),
        "other_comment": with_comment(hashed, b"Quorbix! 15"),
    }
    for name, data in cases.items():
        with open(os.path.join(out, name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

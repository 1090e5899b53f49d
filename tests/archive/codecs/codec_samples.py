#!/usr/bin/env python3
"""Makes the samples for the decoder tests of the further compression methods.

Every sample is the compressed data of one ZIP entry as our decoders get it
(for LZMA with its small header), made by independent encoders, together
with the original data:

- LZMA (method 14): Python's lzma module (liblzma) and the entry data of
  archives made by 7-Zip (7z a -tzip -mm=LZMA);
- PPMd var.I rev.1 (method 98): 7-Zip (-mm=PPMd), orders, memory sizes and
  both ways of handling a full model memory;
- bzip2 (method 12): Debian's bzip2 tool and Python's bz2 module at every
  block size 1..9, concatenated streams, and 7-Zip (-mm=BZip2);
- Deflate64 (method 9): 7-Zip (-mm=Deflate64) at several levels.

Entry data is taken out of 7-Zip's archives at the offsets their headers
give. The tests read manifest.txt, one line per sample:

    name <TAB> method <TAB> general purpose flags <TAB> uncompressed size

and the files name.data (compressed) and name.out (expected output).

Usage: codec_samples.py OUTPUT_DIR
"""
import bz2
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

DEFLATE64 = 9
BZIP2 = 12
LZMA = 14
PPMD = 98
LZMA_EOS_FLAG = 0x0002


# ---- inputs ---------------------------------------------------------------

def words_text(rng, size):
    """Text of a few thousand random words: compresses well."""
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 10)))
                  for _ in range(3000)]
    out = []
    total = 0
    while total < size:
        word = rng.choice(vocabulary) + rng.choice(" " * 12 + ",.\n")
        out.append(word)
        total += len(word)
    return "".join(out).encode()[:size]


def random_bytes(rng, size):
    return rng.getrandbits(8 * size).to_bytes(size, "little") if size else b""


def runs(rng, size):
    """Long runs and repeated short patterns: long matches, repeated distances."""
    out = bytearray()
    while len(out) < size:
        kind = rng.randint(0, 3)
        if kind == 0:
            out += bytes([rng.getrandbits(8)]) * rng.randint(1, 3000)
        elif kind == 1:
            out += random_bytes(rng, rng.randint(2, 9)) * rng.randint(1, 400)
        elif kind == 2 and len(out) > 10:
            start = rng.randrange(len(out))
            out += out[start:start + rng.randint(2, 300)]
        else:
            out += random_bytes(rng, rng.randint(1, 40))
    return bytes(out[:size])


def byte_runs(rng):
    """Runs of every length around the four-byte run coding of bzip2 (1..8,
    250..262 and far longer), of changing byte values."""
    out = bytearray()
    lengths = list(range(1, 9)) + list(range(250, 263)) + [300, 511, 1000, 5000, 70000]
    for length in lengths * 3:
        out += bytes([rng.choice(b"\x00\x01aZ\xff")]) * length
        out += bytes([rng.getrandbits(8)])
    return bytes(out)


def table_records(rng, size):
    """Fixed-size records of small numbers, like a table in an executable."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += struct.pack("<IHHf", i * 16 + rng.randint(0, 3), rng.randint(0, 50), 7, i * 0.5)
        i += 1
    return bytes(out[:size])


def records(rng, count):
    """Binary records: counters, flags, small numbers."""
    out = bytearray()
    for i in range(count):
        out += struct.pack("<IHBBd", i * 7, rng.randint(0, 50), i & 3, 0xEE, i / 3.0)
    return bytes(out)


def varied(rng, size):
    """A mix of everything, in blocks: fills a small model memory quickly."""
    makers = [words_text, random_bytes, runs, table_records]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(makers)(rng, rng.randint(2000, 40000))
    return bytes(out[:size])


def skewed_bytes(rng, size):
    """Bytes from a small, uneven alphabet without repeats: Huffman coding
    only, few matches."""
    alphabet = random_bytes(rng, 20)
    weights = [1 + i * i for i in range(20)]
    return bytes(rng.choices(alphabet, weights, k=size))


def far_repeats(rng):
    """Random blocks repeated at distances between 32 KiB and 64 KiB, and long
    runs: the far distance codes and long matches of Deflate64."""
    out = bytearray()
    for block_size in (40_000, 50_000, 65_000, 33_000):
        block = random_bytes(rng, block_size)
        out += block + block[: block_size // 2] + block
    out += b"\x00" * 200_000 + b"xy" * 50_000 + b"abcdefghijk" * 10_000
    return bytes(out)


def mixed(rng):
    """Text with incompressible pieces in between: stored blocks."""
    out = bytearray()
    for _ in range(4):
        out += words_text(rng, 60_000) + random_bytes(rng, 70_000)
    return bytes(out)


# ---- encoders -------------------------------------------------------------

def zip_lzma_header(lc, lp, pb, dict_size):
    props = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dict_size)
    return bytes([9, 20]) + struct.pack("<H", 5) + props


def python_lzma_raw(data, lc, lp, pb, dict_size, preset=6):
    filters = [{"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}]
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    return zip_lzma_header(lc, lp, pb, dict_size) + raw


def python_lzma_alone(data, preset):
    alone = lzma.compress(data, format=lzma.FORMAT_ALONE, preset=preset)
    props, stream = alone[:5], alone[13:]  # properties, then the size field
    return bytes([9, 20]) + struct.pack("<H", 5) + props + stream


def bzip2_tool(data, level):
    return subprocess.run(["bzip2", f"-{level}", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def zip_entry(archive):
    """(ZipInfo, compressed data) of the first entry of a ZIP archive, taken
    out at the offset its local header gives."""
    with zipfile.ZipFile(archive) as z:
        info = z.infolist()[0]
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        if header[:4] != b"PK\x03\x04":
            raise RuntimeError("no local header")
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_length + extra_length)
        return info, f.read(info.compress_size)


def seven_zip(data, options, scratch):
    """Compresses data as one ZIP entry with 7z, one thread; gives (method,
    flags, entry data). 7z stores what it cannot compress."""
    folder = tempfile.mkdtemp(dir=scratch)
    source = os.path.join(folder, "entry.bin")
    archive = os.path.join(folder, "archive.zip")
    with open(source, "wb") as f:
        f.write(data)
    subprocess.run(["7z", "a", "-tzip", "-mmt=1"] + options + [archive, source],
                   stdout=subprocess.DEVNULL, check=True)
    info, entry = zip_entry(archive)
    shutil.rmtree(folder)
    return info.compress_type, info.flag_bits, entry


# ---- the samples ----------------------------------------------------------

def lzma_ppmd_samples(add, scratch):
    rng = random.Random(20240611)
    text = words_text(rng, 400_000)
    rand = random_bytes(rng, 120_000)
    nibbles = bytes(b & 0x0F for b in random_bytes(rng, 200_000))
    run = runs(rng, 300_000)
    rec = table_records(rng, 200_000)
    mix = varied(rng, 1_500_000)

    def add_encoded(name, method, flags, data, entry):
        if method != (PPMD if name.startswith("ppmd") else LZMA):
            raise SystemExit(f"{name}: the encoder stored the data (method {method})")
        add(name, method, flags, entry, data)

    # LZMA from liblzma; its streams always close with the end marker.
    add_encoded("lzma_py_text_default", LZMA, LZMA_EOS_FLAG, text, python_lzma_alone(text, 6))
    add_encoded("lzma_py_text_fast", LZMA, LZMA_EOS_FLAG, text, python_lzma_alone(text, 1))
    add_encoded("lzma_py_random", LZMA, LZMA_EOS_FLAG, rand, python_lzma_alone(rand, 6))
    add_encoded("lzma_py_runs_extreme", LZMA, LZMA_EOS_FLAG, run, python_lzma_alone(run, 9 | lzma.PRESET_EXTREME))
    add_encoded("lzma_py_records_lc0_lp2_pb0", LZMA, LZMA_EOS_FLAG, rec, python_lzma_raw(rec, 0, 2, 0, 1 << 20))
    add_encoded("lzma_py_records_lc1_lp3_pb4", LZMA, LZMA_EOS_FLAG, rec, python_lzma_raw(rec, 1, 3, 4, 1 << 20))
    add_encoded("lzma_py_text_lc4_lp0_pb1", LZMA, LZMA_EOS_FLAG, text, python_lzma_raw(text, 4, 0, 1, 1 << 16))
    # Dictionaries smaller than the data: the window wraps many times.
    add_encoded("lzma_py_mix_dict4k", LZMA, LZMA_EOS_FLAG, mix[:300_000],
                python_lzma_raw(mix[:300_000], 3, 0, 2, 4096))
    add_encoded("lzma_py_runs_dict_odd", LZMA, LZMA_EOS_FLAG, run, python_lzma_raw(run, 3, 0, 2, 70001))
    add_encoded("lzma_py_empty", LZMA, LZMA_EOS_FLAG, b"", python_lzma_alone(b"", 6))
    add_encoded("lzma_py_one_byte", LZMA, LZMA_EOS_FLAG, b"Q", python_lzma_alone(b"Q", 6))
    # A stream with end marker read as one without: the size ends it.
    add_encoded("lzma_py_text_size_only", LZMA, 0, text[:50_000], python_lzma_alone(text[:50_000], 6))

    # LZMA as 7-Zip writes it into ZIP archives.
    sevens = [(f"lzma_7z_mix_mx{level}", mix[:600_000], ["-mm=LZMA", f"-mx={level}"]) for level in (1, 5, 9)]
    sevens += [
        ("lzma_7z_text_no_end_marker", text, ["-mm=LZMA:eos=off"]),
        ("lzma_7z_runs_no_end_marker_dict4k", run, ["-mm=LZMA:eos=off:d=4k"]),
        ("lzma_7z_text_lc8", text, ["-mm=LZMA:lc=8:lp=0:pb=0"]),
        ("lzma_7z_records_lp4_pb4", rec, ["-mm=LZMA:lc=0:lp=4:pb=4"]),
        ("lzma_7z_short", b"ab" * 30, ["-mm=LZMA"]),
        # PPMd var.I rev.1 as 7-Zip writes it: orders, memory sizes, and both
        # ways of handling a full model memory (restart below order 7 by
        # default, cut-off with a=1).
        ("ppmd_7z_text_o2", text, ["-mm=PPMd:o=2"]),
        ("ppmd_7z_text_o6", text, ["-mm=PPMd:o=6"]),
        ("ppmd_7z_text_o16", text[:150_000], ["-mm=PPMd:o=16"]),
        ("ppmd_7z_runs_o8", run, ["-mm=PPMd:o=8:mem=16m"]),
        ("ppmd_7z_records_o4", rec, ["-mm=PPMd:o=4"]),
        ("ppmd_7z_nibbles_o3", nibbles, ["-mm=PPMd:o=3"]),
        ("ppmd_7z_mix_restart_o4", mix, ["-mm=PPMd:o=4:mem=1m"]),
        ("ppmd_7z_mix_restart_o12", mix[:700_000], ["-mm=PPMd:o=12:mem=1m:a=0"]),
        ("ppmd_7z_mix_cutoff_o8", mix, ["-mm=PPMd:o=8:mem=1m:a=1"]),
        ("ppmd_7z_mix_cutoff_o16", mix[:700_000], ["-mm=PPMd:o=16:mem=2m:a=1"]),
        ("ppmd_7z_text_cutoff_o10", text, ["-mm=PPMd:o=10:mem=1m:a=1"]),
        # 7-Zip stores entries that would not get smaller, so the shortest
        # PPMd entries it makes are a few dozen bytes.
        ("ppmd_7z_short", b"z" * 40, ["-mm=PPMd:o=2"]),
        ("ppmd_7z_short_text", b"the cat and the hat and the bat", ["-mm=PPMd:o=6"]),
    ]
    for name, data, options in sevens:
        method, flags, entry = seven_zip(data, options, scratch)
        add_encoded(name, method, flags, data, entry)


def bzip2_deflate64_samples(add, scratch):
    rng = random.Random(20240611)
    text = words_text(rng, 1_100_000)  # more than one block at every block size
    inputs = {
        "empty": b"",
        "one_byte": b"Q",
        "runs": byte_runs(rng),
        "random": random_bytes(rng, 300_000),
        "records": records(rng, 40_000),
        "all_values": bytes(range(256)) * 2000,
        # The rotations of a block made of a repeated pattern are not all
        # different; the transform's links then cycle through one period.
        "pattern_ab": b"ab" * 400_000,
        "pattern_abc": b"abc" * 100_001,
        "one_value": b"\x07" * 2_000_000,
    }

    for level in range(1, 10):
        add(f"bz_text_tool_{level}", BZIP2, 0, bzip2_tool(text, level), text)
        add(f"bz_text_python_{level}", BZIP2, 0, bz2.compress(text, level), text)
    for name, data in inputs.items():
        add(f"bz_{name}_tool_9", BZIP2, 0, bzip2_tool(data, 9), data)
        add(f"bz_{name}_python_1", BZIP2, 0, bz2.compress(data, 1), data)

    # Streams one after the other, an empty one among them.
    parts = [text[:250_000], b"", inputs["runs"], inputs["one_byte"]]
    add("bz_streams_tool", BZIP2, 0, b"".join(bzip2_tool(p, 1 + 4 * (i % 3)) for i, p in enumerate(parts)),
        b"".join(parts))
    add("bz_streams_python", BZIP2, 0, b"".join(bz2.compress(p, 9 - i) for i, p in enumerate(parts)),
        b"".join(parts))

    for name, data in (("text", text), ("runs", inputs["runs"]), ("records", inputs["records"])):
        for level in (1, 9):
            method, flags, entry = seven_zip(data, ["-mm=BZip2", f"-mx={level}"], scratch)
            if method == BZIP2:
                add(f"bz_{name}_7z_{level}", BZIP2, flags, entry, data)

    deflate64_inputs = {
        "text": text,
        "far_repeats": far_repeats(rng),
        "runs": inputs["runs"],
        "mixed": mixed(rng),
        "skewed": skewed_bytes(rng, 300_000),
        "records": inputs["records"],
        "pattern_abc": inputs["pattern_abc"],
        "one_byte": inputs["one_byte"],
    }
    for name, data in deflate64_inputs.items():
        for level in (1, 5, 9):
            method, flags, entry = seven_zip(data, ["-mm=Deflate64", f"-mx={level}"], scratch)
            if method == DEFLATE64:
                add(f"d64_{name}_7z_{level}", DEFLATE64, flags, entry, data)


def main():
    out_dir = sys.argv[1]
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    scratch = tempfile.mkdtemp()
    manifest = []

    def add(name, method, flags, compressed, original):
        with open(os.path.join(out_dir, name + ".data"), "wb") as f:
            f.write(compressed)
        with open(os.path.join(out_dir, name + ".out"), "wb") as f:
            f.write(original)
        manifest.append(f"{name}\t{method}\t{flags}\t{len(original)}")

    try:
        lzma_ppmd_samples(add, scratch)
        bzip2_deflate64_samples(add, scratch)
    finally:
        shutil.rmtree(scratch)
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")
    print(f"{len(manifest)} samples in {out_dir}")


if __name__ == "__main__":
    main()

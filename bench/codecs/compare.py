#!/usr/bin/env python3
"""Speed and memory of our decoders next to the reference tools.

Makes test corpora, packs each into a ZIP archive with 7z and times every
decoder on the same entry data:

- deflate, Deflate64 and bzip2 (7z -mm=Deflate/Deflate64/BZip2 -mx=9): our
  decoder (codec_bench, in-process and whole process) beside `7z t -mmt=1`,
  for deflate bsdtar and Python's zlib, for bzip2 the bzip2 tool and
  Python's bz2 module on a .bz2 of the corpus; our heap peak.
- LZMA (7z -mm=LZMA at several levels) and PPMd (several orders and memory
  sizes): our decoder beside `7z t -mmt=1` and, for LZMA, Python's lzma
  module (liblzma) on the same raw stream; peak resident sizes. Ours
  includes the archive, which the bench reads whole.

Times are processor time (user + system), the best of several runs: on a
shared machine wall-clock times mostly measure the other load. Ratios above
1 mean we are faster.

  compare.py --bench build/<dir>/bench/codecs/codec_bench [--work DIR] [--runs N] [--corpus NAME]...
"""
import argparse
import bz2
import lzma
import os
import random
import struct
import subprocess
import sys
import tarfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "install", "codecs"))
from codec_samples import zip_entry  # noqa: E402


# ---- corpora ----------------------------------------------------------------

def make_corpora(work, size_limit, largest_libraries_first, with_runs):
    """Returns {name: path} of the corpora, made once in `work`."""
    corpora = {}
    path = os.path.join(work, "text.tar")  # real text: Perl modules and Vim help
    if not os.path.exists(path):
        with tarfile.open(path, "w") as tar:
            for root in ("/usr/share/perl", "/usr/share/vim"):
                if os.path.isdir(root):
                    tar.add(root)
        if size_limit:
            with open(path, "rb") as f:
                data = f.read(size_limit)
            with open(path, "wb") as f:
                f.write(data)
    corpora["text.tar"] = path
    path = os.path.join(work, "binaries.bin")  # machine code and data of shared libraries
    if not os.path.exists(path):
        libdir = "/usr/lib/x86_64-linux-gnu"
        libs = [os.path.join(libdir, f) for f in os.listdir(libdir) if ".so" in f]
        if largest_libraries_first:
            libs = sorted(libs, key=lambda p: -os.path.getsize(p) if os.path.isfile(p) else 0)[2:]
        else:
            libs = sorted(libs)
        limit = size_limit or 40_000_000
        data = bytearray()
        for lib in libs:
            if os.path.isfile(lib) and not os.path.islink(lib):
                with open(lib, "rb") as f:
                    data += f.read()
            if len(data) >= limit:
                break
        with open(path, "wb") as f:
            f.write(data[:limit])
    corpora["binaries.bin"] = path
    path = os.path.join(work, "words.txt")  # random words: little context to exploit
    if not os.path.exists(path):
        rng = random.Random(1)
        words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(3000)]
        with open(path, "w") as f:
            f.write(" ".join(rng.choice(words) for _ in range(2_000_000)))
    corpora["words.txt"] = path
    if with_runs:
        path = os.path.join(work, "runs.bin")  # long runs and long-distance repeats
        if not os.path.exists(path):
            rng = random.Random(2)
            block = bytes(rng.getrandbits(8) for _ in range(50_000))
            data = bytearray()
            while len(data) < 20_000_000:
                data += block * rng.randint(1, 4) + bytes([rng.getrandbits(8)]) * rng.randint(1, 300_000)
            with open(path, "wb") as f:
                f.write(data)
        corpora["runs.bin"] = path
    return corpora


def seven_zip_archive(work, corpus, path, tag, options):
    zip_path = os.path.join(work, f"{corpus}.{tag}.zip")
    if not os.path.exists(zip_path):
        subprocess.run(["7z", "a", "-tzip"] + options + [zip_path, path], stdout=subprocess.DEVNULL, check=True)
    return zip_path


# ---- timing -----------------------------------------------------------------

def cpu_of(command):
    """Processor time (user + system) and peak resident size (KiB) of one
    run of command. /usr/bin/time starts it from a small process and reports
    its own peak (a child forked straight from this script would count this
    script's); wait4 on /usr/bin/time gives the processor time of both to the
    microsecond, where /usr/bin/time rounds to 10 ms."""
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    errors = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{command} failed: {errors}")
    return usage.ru_utime + usage.ru_stime, int(errors.strip().splitlines()[-1])


def best_cpu(command, runs):
    """Best processor time and largest peak resident size of several runs."""
    results = [cpu_of(command) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results)


def best_in_process(decode, runs):
    """Best processor time of several calls of decode, and what it gave."""
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        out = decode()
        best = min(best, time.process_time() - start)
    return best, out


def ours(bench, zip_path, runs):
    """Our decoder on the archive's entry: best in-process processor time,
    heap peak, and the best time and peak resident size of a whole process."""
    out = subprocess.run([bench, "--repeat", str(runs), zip_path], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(out.stdout + out.stderr)
    in_process = float(out.stdout.split("\tcpu ")[1].split(" s")[0])
    heap = out.stdout.split("\theap peak ")[1].split("\t")[0]
    whole, rss = best_cpu([bench, "--repeat", "1", zip_path], runs)
    return in_process, heap, whole, rss


# ---- deflate, Deflate64, bzip2 ------------------------------------------------

def deflate_bzip2_table(bench, work, runs, only):
    corpora = make_corpora(work, None, True, True)
    for name, path in corpora.items():
        if only and name not in only:
            continue
        size = os.path.getsize(path)
        for method, mm, code in (("deflate", "Deflate", 8), ("deflate64", "Deflate64", 9), ("bzip2", "BZip2", 12)):
            zip_path = seven_zip_archive(work, name, path, method, [f"-mm={mm}", "-mx=9"])
            info, data = zip_entry(zip_path)
            if info.compress_type != code:
                continue  # 7z stored it
            in_process, heap, whole, _ = ours(bench, zip_path, runs)
            row = {"corpus": name, "method": method, "size": size, "packed": len(data),
                   "ours": in_process, "ours_process": whole, "heap": heap,
                   # One thread, as the updater decodes: with more, 7z's processor
                   # time no longer tells its speed.
                   "7z t -mmt=1": best_cpu(["7z", "t", "-mmt=1", zip_path], runs)[0]}
            if method == "deflate":
                # zlib's inflate, which bsdtar and Info-ZIP unzip use too.
                row["bsdtar -xO"] = best_cpu(["bsdtar", "-xOf", zip_path], runs)[0]
                row["python zlib"] = best_in_process(lambda: zlib.decompressobj(-15).decompress(data), runs)[0]
            if method == "bzip2":
                bz2_path = os.path.join(work, f"{name}.bz2")
                if not os.path.exists(bz2_path):
                    with open(bz2_path, "wb") as f:
                        subprocess.run(["bzip2", "-9", "-c", path], stdout=f, check=True)
                row["bzip2 -d"] = best_cpu(["bzip2", "-dkc", bz2_path], runs)[0]
                with open(bz2_path, "rb") as f:
                    packed = f.read()
                row["python bz2"] = best_in_process(lambda: bz2.decompress(packed), runs)[0]
            print(format_deflate_bzip2_row(row), flush=True)


def format_deflate_bzip2_row(row):
    mb = row["size"] / 1e6
    text = (f"{row['method']:9} {row['corpus']:13} {mb:6.1f} MB -> {row['packed'] / 1e6:6.1f} MB  "
            f"ours {mb / row['ours']:6.1f} MB/s (whole process {mb / row['ours_process']:6.1f}), heap {row['heap']}")
    for tool in ("7z t -mmt=1", "bsdtar -xO", "python zlib", "bzip2 -d", "python bz2"):
        if tool in row:
            text += f"\n    vs {tool:12} {mb / row[tool]:6.1f} MB/s: ratio {row[tool] / row['ours_process']:.2f}" \
                    f" (in-process {row[tool] / row['ours']:.2f})"
    return text


# ---- LZMA, PPMd -------------------------------------------------------------

LZMA_PPMD_CONFIGS = [
    ("LZMA", ["-mm=LZMA", "-mx=1"]),
    ("LZMA", ["-mm=LZMA", "-mx=5"]),
    ("LZMA", ["-mm=LZMA", "-mx=9"]),
    ("PPMd", ["-mm=PPMd:o=4:mem=16m"]),
    ("PPMd", ["-mm=PPMd:o=6:mem=64m"]),
    ("PPMd", ["-mm=PPMd:o=8:mem=2m"]),  # model memory runs full: restarts
    ("PPMd", ["-mm=PPMd:o=16:mem=8m:a=1"]),  # and cut-offs
]


def python_lzma_cpu(entry, info, runs):
    """liblzma on the same stream: the ZIP header turned into a .lzma header."""
    props = entry[4:9]
    size = struct.pack("<q", -1 if info.flag_bits & 2 else info.file_size)
    alone = props + size + entry[9:]
    best, out = best_in_process(lambda: lzma.decompress(alone, format=lzma.FORMAT_ALONE), runs)
    assert len(out) == info.file_size
    return best


def lzma_ppmd_table(bench, work, runs, only):
    corpora = make_corpora(work, 24_000_000, False, False)
    print(f"{'corpus':13} {'method':28} {'MB':>5} {'ours MB/s':>9} {'7z MB/s':>8} {'vs 7z':>6} "
          f"{'liblzma':>8} {'vs py':>6} {'ours RSS':>9} {'7z RSS':>8}")
    for name, path in corpora.items():
        if only and name not in only:
            continue
        mb = os.path.getsize(path) / 1e6
        for method, options in LZMA_PPMD_CONFIGS:
            tag = "".join(o.strip("-").replace("=", "").replace(":", "_") for o in options)
            zip_path = seven_zip_archive(work, name, path, tag, ["-mmt=1"] + options)
            info, entry = zip_entry(zip_path)
            if info.compress_type not in (14, 98):
                continue
            our_cpu, _, _, our_rss = ours(bench, zip_path, runs)
            seven, seven_rss = best_cpu(["7z", "t", "-mmt=1", zip_path], runs)
            line = (f"{name:13} {' '.join(options):28} {mb:5.1f} {mb / our_cpu:9.1f} {mb / seven:8.1f} "
                    f"{seven / our_cpu:6.2f}")
            if method == "LZMA":
                py = python_lzma_cpu(entry, info, runs)
                line += f" {mb / py:8.1f} {py / our_cpu:6.2f}"
            else:
                line += f" {'':8} {'':6}"
            line += f" {our_rss / 1024:7.1f}MB {seven_rss / 1024:6.1f}MB"
            print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--work", help="folder of the corpora and archives (default: two folders in /tmp)")
    parser.add_argument("--runs", type=int, help="runs of each decoder (default: 5 and 3)")
    parser.add_argument("--corpus", action="append", help="only these corpora")
    parser.add_argument("--methods", choices=("all", "deflate-bzip2", "lzma-ppmd"), default="all")
    args = parser.parse_args()
    parts = [("deflate-bzip2", deflate_bzip2_table, "/tmp/qx-codec-bench", 5),
             ("lzma-ppmd", lzma_ppmd_table, "/tmp/qx-lzma-ppmd-bench", 3)]
    for part, table, default_work, default_runs in parts:
        if args.methods not in ("all", part):
            continue
        work = os.path.join(args.work, part) if args.work else default_work
        os.makedirs(work, exist_ok=True)
        table(args.bench, work, args.runs or default_runs, args.corpus)


if __name__ == "__main__":
    sys.exit(main())

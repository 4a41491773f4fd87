#!/usr/bin/env python3
"""UnpackHelper: plimsa-unpack beside `bsdtar -x` on the same archives.

Makes 1 GiB of data in /tmp, packs it with 7zz as a 7z archive (LZMA2) and as a ZIP archive
(Deflate), and itself as a stored RAR 5 archive, and times plimsa-unpack and bsdtar extracting
each, and the largest RAR fixture; prints both times and their ratio, then removes everything
it made.

    bench/UnpackHelper.py [path of plimsa-unpack] [--size MiB] [--runs N]

Aims: within 10% of bsdtar on 7z and RAR (both read them through libarchive), and at least
as fast as bsdtar on ZIP (the helper's own reader).
"""
import argparse
import base64
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
ENV = {"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def b64(text):
    return base64.b64encode(text.encode()).decode()


def make_data(folder, total, files):
    """Files of base64 text over random bytes: they pack to about three quarters."""
    each = total // files
    chunk = 12 << 20
    for i in range(files):
        with open(os.path.join(folder, "part%02d.txt" % i), "wb") as f:
            left = each
            while left > 0:
                piece = base64.b64encode(os.urandom(chunk * 3 // 4))[: min(chunk, left)]
                f.write(piece)
                left -= len(piece)


def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def rar5_block(kind, fields, data_size=0):
    body = vint(kind) + vint(2 if data_size else 0) + (vint(data_size) if data_size else b"") + fields
    sized = vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(sized)) + sized


def make_stored_rar(folder, archive):
    """A RAR 5 archive of the files, stored: no tool in Debian writes RAR, and stored data
    shows the cost of everything around the decoder."""
    with open(archive, "wb") as f:
        f.write(b"Rar!\x1a\x07\x01\x00" + rar5_block(1, vint(0)))
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            size = os.path.getsize(path)
            crc = 0
            with open(path, "rb") as src:
                for piece in iter(lambda: src.read(16 << 20), b""):
                    crc = zlib.crc32(piece, crc)
            fields = vint(4) + vint(size) + vint(0x20) + struct.pack("<I", crc) + vint(0) + vint(0)
            fields += vint(len(name)) + name.encode()
            f.write(rar5_block(2, fields, size))
            with open(path, "rb") as src:
                shutil.copyfileobj(src, f, 16 << 20)
        f.write(rar5_block(5, vint(0)))


def run_helper(helper, fmt, volumes, out):
    request = "format %s\n" % fmt
    for v in volumes:
        request += "vol %s\n" % b64(v)
    request += "out %s\nname %s\ngo\n" % (b64(out), b64("bench"))
    start = time.perf_counter()
    cpu = children_cpu()
    # Standard input stays open until the helper has ended, as the application keeps it.
    child = subprocess.Popen([helper, "extract"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=ENV, cwd="/")
    child.stdin.write(request.encode())
    child.stdin.flush()
    lines = child.stdout.read().decode().split("\n")
    status = child.wait()
    elapsed = time.perf_counter() - start, children_cpu() - cpu
    child.stdin.close()
    done = [l for l in lines if l.startswith("done")]
    if status != 0:
        sys.exit("plimsa-unpack ended with %d (%s)" % (status, done))
    return elapsed


def run_bsdtar(archive, out):
    start = time.perf_counter()
    cpu = children_cpu()
    subprocess.run(["/usr/bin/bsdtar", "-x", "-f", archive, "-C", out], check=True, env=ENV,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, children_cpu() - cpu


def race(first, second, runs, scratch):
    """The best wall time and the best processor time (user and system) of each, the two run
    by turns so that both meet the same load on a shared machine."""
    best = [[None, None], [None, None]]
    for _ in range(runs):
        for k, times_of in enumerate((first, second)):
            out = tempfile.mkdtemp(dir=scratch)
            wall, cpu = times_of(out)
            shutil.rmtree(out)
            best[k][0] = wall if best[k][0] is None else min(best[k][0], wall)
            best[k][1] = cpu if best[k][1] is None else min(best[k][1], cpu)
    return best


def compare(label, helper, bsdtar, scale=1.0, unit="s"):
    # On a shared machine the processor time is the steadier figure; both are printed.
    print("%-28s plimsa-unpack %8.3f %s (cpu %8.3f)   bsdtar %8.3f %s (cpu %8.3f)   ratio %.2f (cpu %.2f)" %
          (label, helper[0] * scale, unit, helper[1] * scale, bsdtar[0] * scale, unit, bsdtar[1] * scale,
           helper[0] / bsdtar[0], helper[1] / bsdtar[1]), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("helper", nargs="?", default=os.path.join(SOURCE, "build", "unpack", "plimsa-unpack"))
    parser.add_argument("--size", type=int, default=1024, help="MiB of data (default 1024)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each, the best counts (default 3)")
    args = parser.parse_args()
    helper = os.path.abspath(args.helper)
    if not os.access(helper, os.X_OK):
        sys.exit("no plimsa-unpack at %s: build it first" % helper)

    scratch = tempfile.mkdtemp(prefix="plimsa-unpack-bench-", dir="/tmp")
    try:
        data = os.path.join(scratch, "data")
        os.mkdir(data)
        print("making %d MiB of data and packing it with 7zz ..." % args.size, flush=True)
        make_data(data, args.size << 20, 8)
        seven = os.path.join(scratch, "bench.7z")
        zipped = os.path.join(scratch, "bench.zip")
        subprocess.run(["/usr/bin/7zz", "a", "-t7z", "-m0=LZMA2", "-mx=1", "-mmt=4", seven, "."], cwd=data,
                       check=True, stdout=subprocess.DEVNULL, env=ENV)
        subprocess.run(["/usr/bin/7zz", "a", "-tzip", "-mm=Deflate", "-mx=1", "-mmt=4", zipped, "."], cwd=data,
                       check=True, stdout=subprocess.DEVNULL, env=ENV)
        stored = os.path.join(scratch, "bench.rar")
        make_stored_rar(data, stored)
        shutil.rmtree(data)

        for label, fmt, archive in (("7z (LZMA2) %d MiB" % args.size, "7z", seven),
                                    ("ZIP (Deflate) %d MiB" % args.size, "zip", zipped),
                                    ("RAR 5 stored %d MiB" % args.size, "rar", stored)):
            h, b = race(lambda out: run_helper(helper, fmt, [archive], out), lambda out: run_bsdtar(archive, out),
                        args.runs, scratch)
            compare(label, h, b)

        fixtures = os.path.join(SOURCE, "tests", "fixtures", "archives")
        rars = sorted((os.path.getsize(os.path.join(fixtures, f)), f) for f in os.listdir(fixtures)
                      if f.endswith(".rar"))
        rar = os.path.join(fixtures, rars[-1][1])
        # A small archive: one run is mostly the start of a process, so many runs count.
        runs = max(20, args.runs)
        h, b = race(lambda out: run_helper(helper, "rar", [rar], out), lambda out: run_bsdtar(rar, out), runs, scratch)
        compare("RAR %s (ms)" % rars[-1][1], h, b, 1000.0, "ms")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Generates an application tree for the install benchmark.

The tree mixes text (compressible), images (incompressible) and binaries (partly
compressible) in nested folders; the same arguments always give the same tree.
"""
import argparse
import os
import random
import shutil

WORDS = ("varnu skin dialog menu button window layout string resource config value "
         "style colour font image tooltip update install network client server").split()


def text_bytes(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def image_bytes(rng, size):
    return b"\x89PNG\r\n\x1a\n" + rng.randbytes(max(0, size - 8))


def binary_bytes(rng, size):
    chunks = []
    n = 0
    while n < size:
        if rng.random() < 0.5:
            chunk = rng.randbytes(rng.randint(64, 512))
        else:
            chunk = bytes([rng.randint(0, 255)]) * rng.randint(64, 1024)
        chunks.append(chunk)
        n += len(chunk)
    return b"MZ" + b"".join(chunks)[: max(0, size - 2)]


KINDS = ((".xml", text_bytes, 0.45), (".png", image_bytes, 0.30), (".dll", binary_bytes, 0.25))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--bytes", type=int, required=True, help="total size, roughly")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--manifest", help="Install.xml to place at the top")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    folders = [""]
    for i in range(max(1, args.files // 25)):
        parent = rng.choice(folders)
        if parent.count("/") < 3:
            folders.append(f"{parent}dir{i:03d}/")
    # Sizes: a long tail, scaled to the requested total.
    weights = [rng.paretovariate(1.2) for _ in range(args.files)]
    scale = args.bytes / sum(weights)
    for i, w in enumerate(weights):
        ext, make, _ = rng.choices(KINDS, weights=[k[2] for k in KINDS])[0]
        folder = rng.choice(folders)
        os.makedirs(os.path.join(args.out, folder), exist_ok=True)
        size = max(16, int(w * scale))
        with open(os.path.join(args.out, f"{folder}file{i:05d}{ext}"), "wb") as f:
            f.write(make(rng, size))
    if args.manifest:
        shutil.copy(args.manifest, os.path.join(args.out, "Install.xml"))


if __name__ == "__main__":
    main()

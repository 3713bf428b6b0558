#!/usr/bin/env python3
# Writes one file of SIZE bytes, the same for the same arguments: blocks of
# 1 MiB, each a quarter random bytes and the rest text-like lines, so that
# both compressors have work of the kind an application's large files give.
#   large_file.py PATH SIZE
import random
import sys

path, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(43)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4000)]
text = "".join(" ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n" for _ in range(40000)).encode()
block = 1 << 20
with open(path, "wb") as out:
    written = 0
    while written < size:
        start = rng.randrange(len(text) - block)
        piece = rng.randbytes(block // 4) + text[start:start + block - block // 4]
        piece = piece[:size - written]
        out.write(piece)
        written += len(piece)

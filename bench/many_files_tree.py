#!/usr/bin/env python3
# Writes a tree of many small text-like files, the same for the same
# arguments: FILES files of 300 B to 9 KB (3.7 KB on average) spread over
# FILES / 10 folders, 100 folders to a parent.
#   many_files_tree.py FOLDER FILES
import os
import random
import sys

folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(41)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4000)]
lines = [" ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n" for _ in range(60000)]
encoded = [line.encode() for line in lines]
folders = max(1, count // 10)
for i in range(count):
    f = i % folders
    where = os.path.join(folder, "p%03d" % (f // 100), "q%03d" % (f % 100))
    if i < folders:
        os.makedirs(where, exist_ok=True)
    size = 300 + int(8700 * rng.random() ** 1.5)
    parts = [b"// file %d\n" % i]
    total = len(parts[0])
    while total < size:
        line = encoded[rng.randrange(len(encoded))]
        parts.append(line)
        total += len(line)
    with open(os.path.join(where, "f%06d.txt" % i), "wb") as out:
        out.write(b"".join(parts)[:size])

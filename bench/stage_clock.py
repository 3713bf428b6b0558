#!/usr/bin/env python3
# Runs a command and prints, for each of its output lines that begins with
# one of the marks, the seconds since the command started; the last line is
# the time it took in all. The clock starts here, not before this script,
# so the interpreter's own start is not counted.
#   stage_clock.py MARK... -- COMMAND...
import os
import subprocess
import sys
import time

split = sys.argv.index("--")
marks, command = sys.argv[1:split], sys.argv[split + 1:]
start = time.time()
child = subprocess.Popen(command, stdout=subprocess.PIPE)
pending = b""
while True:
    data = os.read(child.stdout.fileno(), 65536)  # unbuffered: each line is timed when it comes
    if not data:
        break
    pending += data
    *lines, pending = pending.split(b"\n")
    for line in lines:
        text = line.decode(errors="replace")
        if any(text.startswith(m) for m in marks):
            print("%.3f %s" % (time.time() - start, text), flush=True)
status = child.wait()
print("%.3f end" % (time.time() - start), flush=True)
sys.exit(status)

"""The temporary root of the end-to-end suite (QH_E2E_ROOT, also the TMPDIR
of every e2e entry): `root` makes it anew before the entries run;
`leftovers` runs after all of them and fails when a process whose command
line names the root is still alive or anything is left below it. Either
way what is found is ended and removed, so the next run starts clean."""

import os
import shutil
import signal
import sys


def processes_naming(root):
    """(pid, command line) of every other process whose arguments name root."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(os.path.join("/proc", entry, "cmdline"), "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue  # ended meanwhile
        if any(root in arg for arg in args):
            found.append((int(entry), " ".join(args).strip()))
    return found


def sweep(root, processes):
    for pid, _ in processes:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    shutil.rmtree(root, ignore_errors=True)


def main(mode):
    root = os.environ.get("QH_E2E_ROOT", "")
    if not root:
        print("QH_E2E_ROOT is not set", file=sys.stderr)
        return 1
    processes = processes_naming(root)
    left = sorted(os.listdir(root)) if os.path.isdir(root) else []
    for pid, command in processes:
        print("still running: %d %s" % (pid, command))
    for name in left:
        print("left behind: %s" % os.path.join(root, name))
    sweep(root, processes)
    if mode == "root":
        os.makedirs(root)
        return 0
    return 1 if processes or left else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "leftovers"))

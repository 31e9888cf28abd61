"""What the cross-checks share: finding the outside tools, running programs
with a bounded wait, and running one table of cases.

Each check makes its inputs at run time with a tool nobody here wrote, runs
the built tarvo-cli on them and compares what it wrote with what the outside
tool (or a transcription of our format written from its description) says the
same input holds. A case that differs raises Mismatch with the first
difference; every case of the table runs, and the table fails if one did.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

# Generous: a case runs a few small conversions, but tests run many at once.
PROGRAM_TIMEOUT_S = 120


class Mismatch(Exception):
    """A case whose result is not what the outside tool says."""


def parse_args(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--bin-dir", required=True,
                        help="the build's bin folder (tarvo-cli and its libraries)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder and print its path")
    parser.add_argument("cases", nargs="*",
                        help="run only the cases whose names contain one of these words")
    args = parser.parse_args()
    args.cli = os.path.join(os.path.abspath(args.bin_dir), "tarvo-cli")
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"{args.cli}: no tarvo-cli there: build the project first")
    return args


def require_tool(name, package):
    """The path of an outside program, or an exit naming the package that has it."""
    path = shutil.which(name)
    if path is None:
        sys.exit(f"{name} not found: install the Debian package {package} "
                 "(scripts/setup-deps installs it)")
    return path


def run(command, cwd=None, check=True):
    """Runs a program to its end (bounded); with check, a failure is a Mismatch."""
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True,
                              timeout=PROGRAM_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        raise Mismatch(f"{' '.join(command)}: no end after {PROGRAM_TIMEOUT_S} s")
    if check and done.returncode != 0:
        raise Mismatch(f"{' '.join(command)} exited with {done.returncode}: "
                       f"{done.stderr.decode(errors='replace').strip()}")
    return done


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def compare(what, ours, theirs, unit=1):
    """Raises Mismatch naming the first item that differs (unit: bytes per item)."""
    if ours == theirs:
        return
    common = min(len(ours), len(theirs))
    at = next((i for i in range(common) if ours[i] != theirs[i]), common)
    if at == common:
        raise Mismatch(f"{what}: {len(ours) // unit} from tarvo-cli, {len(theirs) // unit} due")
    differing = sum(1 for i in range(common) if ours[i] != theirs[i])
    show = (lambda v: f"0x{v:02X}") if isinstance(ours[at], int) else repr
    raise Mismatch(f"{what}: {differing} of {common} differ, the first at {at // unit}: "
                   f"{show(ours[at])} from tarvo-cli, {show(theirs[at])} due")


def run_table(title, cases, check, args):
    """Runs check(case, folder) for every case (each in a fresh folder); returns the exit code."""
    wanted = [c for c in cases if not args.cases or any(w in c.name for w in args.cases)]
    if not wanted:
        print(f"{title}: no case matches {' '.join(args.cases)}")
        return 1
    print(f"== {title}: {len(wanted)} cases", flush=True)
    work = tempfile.mkdtemp(prefix="tarvo-crosscheck-")
    failed = []
    try:
        for number, case in enumerate(wanted):
            folder = os.path.join(work, f"case{number:02d}")
            os.mkdir(folder)
            try:
                check(case, folder)
                print(f"ok    {case.name}", flush=True)
            except Mismatch as mismatch:
                failed.append(case.name)
                print(f"FAIL  {case.name}\n      {mismatch}", flush=True)
            except Exception:  # the check itself broke: show where, go on with the table
                failed.append(case.name)
                print(f"FAIL  {case.name}\n{traceback.format_exc()}", flush=True)
    finally:
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failed:
        print(f"{len(failed)} of {len(wanted)} cases failed: {', '.join(failed)}")
        return 1
    print(f"all {len(wanted)} cases agree")
    return 0

#!/usr/bin/python3
"""Runs one end-to-end case: run_case.py [--lumeo BINARY] [--shots DIR] CASE, or --list.

Exit 0 passed, 1 failed (screenshots written under the shots folder), 77 skipped."""
import argparse
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lumeo_e2e import cases  # noqa: E402,F401  (registers the cases)
from lumeo_e2e.case import CASES, Context, Failure, Skip  # noqa: E402

SKIPPED = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lumeo", default=os.environ.get("LUMEO_E2E_BINARY", ""))
    ap.add_argument("--shots", default=os.path.join(os.getcwd(), "e2e-shots"))
    ap.add_argument("--keep", action="store_true", help="write the screenshots of a passing case too")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("case", nargs="?")
    a = ap.parse_args()
    if a.list:
        print(";".join(sorted(CASES)))
        return 0
    if a.case not in CASES:
        print("unknown case %r; cases: %s" % (a.case, ", ".join(sorted(CASES))), file=sys.stderr)
        return 2
    os.environ["LUMEO_E2E_BINARY"] = os.path.abspath(a.lumeo) if a.lumeo else ""
    ctx = Context(a.case, os.path.join(a.shots, a.case))
    result = 0
    try:
        CASES[a.case](ctx)
        print("[%s] passed" % a.case)
    except Skip as e:
        print("[%s] skipped: %s" % (a.case, e))
        result = SKIPPED
    except Failure as e:
        print("[%s] FAILED: %s" % (a.case, e))
        result = 1
    except Exception:
        traceback.print_exc()
        result = 1
    finally:
        keep = result == 1 or a.keep or os.environ.get("LUMEO_E2E_KEEP")
        if keep:
            for p in ctx.write_shots():
                print("[%s] screenshot %s" % (a.case, p))
        if result == 1:
            for log in ("lumeo.stderr",):
                p = os.path.join(ctx.dir, log)
                if os.path.exists(p):
                    with open(p, errors="replace") as f:
                        tail = f.read()[-3000:]
                    if tail.strip():
                        print("[%s] %s (tail):\n%s" % (a.case, log, tail))
        ctx.close()
    return result


if __name__ == "__main__":
    sys.exit(main())

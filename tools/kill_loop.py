#!/usr/bin/env python3
"""Kill loop: SIGKILL the oru program at random moments while it imports a stream of 20 000
records (some of several pages) or puts values of several pages, then check the index.

After every kill: the index checker finds nothing, every record holds a whole value that was
given (never a piece of one), no value is held twice, every acknowledged put is there, and an
interrupted import run again gives every record. Prints the kills landed, the records compared
and the faults found.

usage: tools/kill_loop.py BUILD_DIR [KILLS] [SEED]
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
want_kills = int(sys.argv[2]) if len(sys.argv) > 2 else 500
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
oru = os.path.join(build, "oru")
check = os.path.join(build, "oru_check")
rnd = random.Random(seed)
work = tempfile.mkdtemp(prefix="oru-kill-")

RECORDS = 20000
stream_path = os.path.join(work, "stream")
known = set()
with open(stream_path, "w") as f:
    for i in range(RECORDS):
        pad = ("x" * 12000) if i % 97 == 0 else ("y" * rnd.randint(10, 200))
        v = f"rec-{i}-{pad}"
        known.add(v)
        f.write(f"A|2026-04-01T10:00:00Z|k g{i % 50}|{v}\n")
stream_values = set(known)


def put_value(n):
    return f"put-{n}-" + chr(ord("a") + n % 26) * rnd.choice([9000, 20000, 40000, 60000])


faults = []
kills = 0
compared = 0
torn_seen = 0


def count_torn(ix):
    """Line files and posting lists left ending without their LF (a write cut short)."""
    n = 0
    for root, _, files in os.walk(ix):
        for name in files:
            if root == ix and name not in ("store", "multi", "tomb", "ktomb", "katt", "edits",
                                           "filing", "foldsync"):
                continue
            p = os.path.join(root, name)
            try:
                with open(p, "rb") as f:
                    f.seek(0, 2)
                    if f.tell() > 0:
                        f.seek(-1, 2)
                        n += f.read(1) != b"\n"
            except OSError:
                pass
    return n


def fault(what):
    faults.append(what)
    print("FAULT:", what, flush=True)


def verify(ix, must_have=()):
    global compared
    global torn_seen
    torn_seen += count_torn(ix)
    # The dump opens the index first, which repairs what a crash leaves (a record noted as
    # being filed, a line cut short); the checker then looks at the result.
    d = subprocess.run([oru, "--dir", ix, "--dump"], capture_output=True)
    c = subprocess.run([check, ix], capture_output=True, text=True)
    if c.returncode != 0 or c.stdout.strip():
        fault(f"checker in {ix}: {c.returncode} {c.stdout.strip()[:300]}")
    if d.returncode != 0:
        fault(f"dump failed in {ix}: {d.stderr[:200]!r}")
        return set()
    seen = set()
    for line in d.stdout.decode("utf-8", "replace").splitlines():
        at = line.find(" -v ")
        v = line[at + 4:] if at >= 0 else line
        compared += 1
        if v not in known:
            fault(f"record with a value never given ({len(v)} bytes: {v[:40]}...)")
        if v in seen:
            fault(f"value held twice: {v[:40]}")
        seen.add(v)
    for v in must_have:
        if v not in seen:
            fault(f"acknowledged value lost: {v[:40]}")
    return seen


def run_killed(args, stdin_path, delay):
    """Starts oru, kills it after `delay` seconds; True when the kill landed."""
    global kills
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    p = subprocess.Popen([oru] + args, stdin=stdin, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    time.sleep(delay)
    landed = p.poll() is None
    if landed:
        p.send_signal(signal.SIGKILL)
    out, _ = p.communicate()
    if stdin_path:
        stdin.close()
    if landed and p.returncode == -signal.SIGKILL:
        kills += 1
        return True, None
    return False, (p.returncode, out)


put_ix = os.path.join(work, "puts")
subprocess.run([oru, "--dir", put_ix, "base", "-v", "base"], capture_output=True, check=True)
known.add("base")
acked = ["base"]
n_put = 0
round_no = 0
while kills < want_kills:
    round_no += 1
    if rnd.random() < 0.35:
        ix = os.path.join(work, f"imp{round_no}")
        landed, res = run_killed(["--dir", ix, "--import"], stream_path, rnd.uniform(0.0, 0.38))
        if not landed and res[0] == 0:
            verify(ix, stream_values)
            shutil.rmtree(ix, ignore_errors=True)
            continue
        if not os.path.isdir(ix):
            continue
        verify(ix)
        # Run again, the import gives every record.
        r = subprocess.run([oru, "--dir", ix, "--import"], stdin=open(stream_path, "rb"),
                           capture_output=True)
        if r.returncode != 0:
            fault(f"import again failed: {r.stderr[:200]!r}")
        got = verify(ix, stream_values)
        if len(got) != RECORDS:
            fault(f"after the import again {len(got)} records, not {RECORDS}")
        shutil.rmtree(ix, ignore_errors=True)
    else:
        n_put += 1
        v = put_value(n_put)
        known.add(v)
        landed, res = run_killed(["--dir", put_ix, "big", f"p{n_put % 7}", "-v", v], None,
                                 rnd.uniform(0.002, 0.014))
        if not landed and res[0] == 0 and res[1].strip():
            acked.append(v)
        verify(put_ix, acked)
    if round_no % 50 == 0:
        print(f"rounds {round_no}, kills {kills}, compared {compared}, faults {len(faults)}",
              flush=True)

print(f"kills landed: {kills}; records compared: {compared}; lines cut short found and cut "
      f"back: {torn_seen}; faults found: {len(faults)}")
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if faults else 0)

#!/usr/bin/python3
"""smearprep under signals at random moments: each run gets SIGINT, SIGTERM or SIGHUP
(to the tool alone, or to its process group as a terminal sends it) at a moment drawn
over a whole run's length (half of them over its last fifth), with the stand-in kdg of tests/standins. A run is
right when control is either as before (and the message says "control restored") or
as a complete run leaves it (status 0, or the signal's status with "control holds the
new $fermi line"), and no copy, lock or .tmpxx is left.

    bench/signal_timing.py [RUNS] [SMEARPREP]    # default 500 runs, build/smearprep/smearprep

Prints the counts of each outcome and the number of wrong runs (the status is 1 when
there is any).
"""
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 500
tool = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build/smearprep/smearprep"))
env = dict(os.environ, PATH=os.path.join(root, "tests/standins") + ":/usr/bin:/bin", LC_ALL="C")

control = "$title\n$dft\n   functional b3-lyp\n$fermi tmstrt=  1000.0 hlcrt=-1.0E0 addTS noerf nue=0\n"
i = 0
while len(control) < 20000:
    control += "$group%d value %d\n" % (i, i * 7)
    i += 1
control += "$end\n"


def start(job):
    return subprocess.Popen([tool, "300"], cwd=job, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)


def fresh(base, n):
    job = os.path.join(base, "job%d" % n)
    os.mkdir(job)
    with open(os.path.join(job, "control"), "w") as f:
        f.write(control)
    return job


def read(path):
    with open(path) as f:
        return f.read()


with tempfile.TemporaryDirectory() as base:
    # A run without a signal: what a complete run leaves, and how long one takes.
    job = fresh(base, -1)
    t0 = time.monotonic()
    p = start(job)
    p.communicate()
    length = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit("smearprep failed without a signal")
    edited = read(os.path.join(job, "control"))
    outcomes = collections.Counter()
    wrong = []
    for n in range(runs):
        job = fresh(base, n)
        sig = random.choice([signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
        to_group = random.random() < 0.5
        p = start(job)
        # Half the moments over the whole run, half over its last fifth, where the
        # edit ends and the copy goes.
        late = random.random() < 0.5
        time.sleep(random.uniform(length * 0.8 if late else 0, length * 1.1))
        try:
            os.killpg(p.pid, sig) if to_group else os.kill(p.pid, sig)
        except ProcessLookupError:
            pass
        err = p.communicate()[1].decode()
        now = read(os.path.join(job, "control"))
        left = [f for f in ("control.before-smearprep", ".smear.lock", ".tmpxx") if os.path.lexists(os.path.join(job, f))]
        status = p.returncode
        if status == -sig and err == "" and now == control:
            kind = "ended before it began"
        elif status == 0 and err == "" and now == edited:
            kind = "complete (status 0)"
        elif status == 128 + sig and err == "smearprep: interrupted; control restored\n" and now == control:
            kind = "restored (signal's status)"
        elif status == 128 + sig and err == "smearprep: interrupted; control holds the new $fermi line\n" and now == edited:
            kind = "complete (signal's status)"
        else:
            kind = "WRONG"
        if left:
            kind = "WRONG"
        outcomes[kind] += 1
        if kind == "WRONG":
            wrong.append((n, status, err.strip(), len(now), left))
        shutil.rmtree(job)
    print("smearprep, %d runs, a signal at a random moment of a %.0f ms run" % (runs, length * 1e3))
    for kind, count in sorted(outcomes.items()):
        print("  %-28s %d" % (kind, count))
    print("  control correct and the message true: %d of %d" % (runs - len(wrong), runs))
    for w in wrong[:10]:
        print("  wrong: run %d status %s message %r control %d bytes left %s" % w)
    sys.exit(1 if wrong else 0)

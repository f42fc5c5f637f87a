#!/usr/bin/python3
"""The controller script's costs, on the fake Mac of the tests.

  controller_bench.py round-trip ROUNDS [--against SCRIPT]
  controller_bench.py profile
  controller_bench.py idle SECONDS ROUNDS

round-trip: with cores that bring their interface up at once (a few lines of
sh in place of the fake cores; ifconfig, netstat and the resolver flush are
sh too,
scutil stays the Python stand-in of the tests), the time from the client's
command file (renamed into place) to the response file for "start", beside
the core's own start measured the same way (spawn -> its interface listed),
the two alternating in one run; "stop" is answered before the next round.
Prints medians with min-max and the controller's share beyond the core,
and the same with the Python scutil's own run time taken out: scutil is
reached through a bash wrapper that notes $EPOCHREALTIME around the Python
run, so what is left counts one program start for each scutil call, as a
Mac's compiled scutil costs, but not Python's start-up and work. Then one
start and one stop traced (see profile) for the programs they run. With
--against, a second fake Mac serves an earlier version of the script (for
example `git show REV:resources/macos/macos-vpn.sh > old.sh`) and its start
and stop take their turn in every round too.

profile: one "start" and one "stop" traced with strace -f: for each
program the script runs, how many times and the wall time from fork to exit
(strace slows every process start, so the shares matter, not the sums).

idle: a serving controller with no command, over SECONDS, ROUNDS times: its
CPU time (the shell, its children and the waiter; the live processes' from
/proc/PID/schedstat in nanoseconds) as a share of one core,
and the programs it starts per minute (counted with strace -f in a separate
window of the same length).
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "integration", "controller_script"))
import world as script_world  # noqa: E402

FAST_CORE = """#!/bin/sh
# A core that is up at once: its interface is listed as soon as it runs. Its
# check ("run -test -c", "check -c") passes at once.
[ "$1" = check ] || [ "${2-}" = -test ] && exit 0
case $3 in
    *system*) name=utun20 ;;
    *bridge*) name= ;;
    *) name=utun9 ;;
esac
[ -n "$name" ] && echo $$ > '{interfaces}'/$name
trap 'exit 0' TERM
while :; do sleep 1 & wait $!; done
"""


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def spread(values):
    return f"{ms(statistics.median(values))} ms ({ms(min(values))}-{ms(max(values))})"


FAST_IFCONFIG = """#!/bin/sh
# Listed while the core that wrote its pid under the name runs (not a zombie).
f='{interfaces}'/$1
[ -f "$f" ] && read -r pid < "$f" && read -r stat < /proc/"$pid"/stat 2>/dev/null || exit 1
case $stat in *") Z "*) exit 1 ;; esac
"""


TIMED_SCUTIL = """#!/bin/bash
# The Python stand-in, its own run time noted: a Mac's scutil costs a program
# start, not Python's.
started=$EPOCHREALTIME
'{root}'/usr/timed/scutil "$@"
status=$?
echo "$started $EPOCHREALTIME" >> '{root}'/fake-macos/scutil-times
exit $status
"""


def scutil_seconds(world, since, until):
    """The Python scutil's own time in runs that started and ended inside
    [since, until] (wall clock)."""
    try:
        with open(os.path.join(world.root, "fake-macos", "scutil-times"), encoding="utf-8") as f:
            runs = [tuple(float(v) for v in line.split()) for line in f]
    except FileNotFoundError:
        return 0.0
    return sum(end - start for start, end in runs if start >= since and end <= until)


FAST_NETSTAT = """#!/bin/sh
# One route for each interface listed (as the fast ifconfig lists them).
for f in '{interfaces}'/*; do
    [ -f "$f" ] && read -r pid < "$f" && read -r stat < /proc/"$pid"/stat 2>/dev/null || continue
    case $stat in *") Z "*) continue ;; esac
    echo "default            link#20            UCSg       ${f##*/}"
done
"""


def fast_cores(world):
    interfaces = os.path.join(world.root, "fake-macos", "interfaces")
    # fake_macos.py finds the root two folders above the name it runs under.
    timed = os.path.join(world.root, "usr", "timed")
    os.makedirs(timed)
    scutil = os.path.join(world.root, "usr", "sbin", "scutil")
    os.symlink(os.path.realpath(scutil), os.path.join(timed, "scutil"))
    os.remove(scutil)
    with open(scutil, "w", encoding="utf-8") as f:
        f.write(TIMED_SCUTIL.replace("{root}", world.root))
    os.chmod(scutil, 0o755)
    for tool, text in (("sbin/ifconfig", FAST_IFCONFIG), ("usr/sbin/netstat", FAST_NETSTAT),
                       ("usr/bin/dscacheutil", "#!/bin/sh\n"), ("usr/bin/killall", "#!/bin/sh\n")):
        path = os.path.join(world.root, tool)
        os.remove(path)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("{interfaces}", interfaces))
        os.chmod(path, 0o755)
    for core in ("xray", "sing-box"):
        path = os.path.join(world.macos, core)
        os.remove(path)
        with open(path, "w", encoding="utf-8") as f:
            f.write(FAST_CORE.replace("{interfaces}", interfaces))
        os.chmod(path, 0o755)
    return interfaces


def core_alone(world, interfaces):
    """Spawn -> interface file, for the same core and document."""
    marker = os.path.join(interfaces, "utun9")
    if os.path.exists(marker):
        os.remove(marker)
    started = time.monotonic()
    core = subprocess.Popen(["/usr/bin/env", "-i", os.path.join(world.macos, "sing-box"), "run", "-c",
                             "macos-sing-box-selected.json"], cwd=world.work)
    while not os.path.exists(marker):
        time.sleep(0.0005)
    taken = time.monotonic() - started
    core.terminate()
    core.wait()
    os.remove(marker)
    return taken


def command_alone(world, word):
    """Seconds from the command file to the response file, and the Python
    scutil's own seconds inside them."""
    command_id = world.next_id()
    response = world.path("macos-controller.response." + command_id)
    temporary = world.path("macos-controller.command.bench")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(f"{command_id} {word}\n")
    wall = time.time()
    started = time.monotonic()
    os.rename(temporary, world.path("macos-controller.command"))
    while not os.path.exists(response):
        time.sleep(0.0005)
    taken = time.monotonic() - started
    fake = scutil_seconds(world, wall, time.time())
    with open(response, encoding="utf-8") as f:
        answer = f.read()
    os.remove(response)
    if answer != "ok\n":
        raise SystemExit(f"{word}: {answer!r}")
    return taken, fake


def round_trip(rounds, against=None):
    worlds = {"this script": script_world.World()}
    if against:
        worlds["the earlier script"] = script_world.World(script=against)
    try:
        interfaces = {}
        for name, world in worlds.items():
            interfaces[name] = fast_cores(world)
            world.prepare("selected")
            world.serve()
        first = worlds["this script"]
        cores = []
        figures = {name: ([], [], [], []) for name in worlds}
        for _ in range(rounds):
            cores.append(core_alone(first, interfaces["this script"]))
            for name, world in worlds.items():
                starts, starts_own, stops, stops_own = figures[name]
                taken, fake = command_alone(world, "start")
                starts.append(taken)
                starts_own.append(taken - fake)
                taken, fake = command_alone(world, "stop")
                stops.append(taken)
                stops_own.append(taken - fake)
        print(f"load average at the end: {os.getloadavg()[0]:.2f}")
        print(f"core alone, spawn -> interface listed: {spread(cores)}")
        core = statistics.median(cores)
        for name, (starts, starts_own, stops, stops_own) in figures.items():
            print(f"{name}:")
            print(f"  start, command file -> response file: {spread(starts)}; beyond the core (medians): "
                  f"{ms(statistics.median(starts) - core)} ms")
            print(f"  the same without the Python scutil's own time: {spread(starts_own)}; beyond the core "
                  f"(medians): {ms(statistics.median(starts_own) - core)} ms")
            print(f"  stop: {spread(stops)}; without the Python scutil's own time: {spread(stops_own)}")
        print("this script looks for the command every 40 ms (20 ms on average are in its figures above); "
              "the client looks for the response every 50 ms: 25 ms more on average, 50 ms at most")
        # What a start and a stop cost in programs, whatever the machine.
        for name, world in worlds.items():
            for word in ("start", "stop"):
                _, programs = traced(world, word)
                print(f"programs started by one {word} of {name} (the core's own left out): "
                      f"{sum(c for c, _ in programs.values())}: "
                      + ", ".join(f"{n} {c}" for n, (c, _) in sorted(programs.items(), key=lambda i: -i[1][0])))
    finally:
        for world in worlds.values():
            world.close()


def trace_programs(trace):
    """Per child of the traced controller: its programs (exec chain) and its
    lifetime from the fork to its exit, from strace -f -ttt output."""
    born, ended, chain, pending, parent = {}, {}, {}, {}, {}
    with open(trace, encoding="utf-8") as f:
        for line in f:
            parts = line.split(None, 2)
            if len(parts) < 3:
                continue
            pid, when, rest = int(parts[0]), float(parts[1]), parts[2].strip()
            spawned = re.match(r"(<\.\.\. )?(clone3?|fork|vfork)\b.* = (\d+)$", rest)
            if spawned:
                born[int(spawned.group(3))] = when
                parent[int(spawned.group(3))] = pid
            elif rest.startswith("execve("):
                pending[pid] = os.path.basename(rest.split('"')[1])
                if rest.endswith("= 0"):
                    chain.setdefault(pid, []).append(pending.pop(pid))
            elif rest.startswith("<... execve resumed>") and rest.endswith("= 0") and pid in pending:
                chain.setdefault(pid, []).append(pending.pop(pid))
            elif rest.startswith("+++ exited") or rest.startswith("+++ killed"):
                ended[pid] = when
    # Only the script's own programs: not what they start in turn (the
    # cores' children, the Python run behind the timed scutil).
    def started_by_a_program(pid):
        while pid in parent:
            pid = parent[pid]
            if pid in chain:
                return True
        return False
    return {p: t for p, t in born.items() if not started_by_a_program(p)}, ended, chain


def traced(world, word):
    """One command under strace -f: its time and, per program the script
    ran, (count, wall seconds from fork to exit). The mv of the fake Mac is
    a sh wrapper around this machine's mv; it counts once."""
    trace = os.path.join(world.base, f"strace-{word}.log")
    tracer = subprocess.Popen(["strace", "-f", "-q", "-ttt", "-e", "trace=execve,clone,clone3,fork,vfork",
                               "-o", trace, "-p", str(world.controller.pid)])
    time.sleep(1)
    taken, _ = command_alone(world, word)
    time.sleep(0.3)
    tracer.terminate()
    tracer.wait()
    born, ended, chain = trace_programs(trace)
    programs = {}
    for pid, start in born.items():
        names = chain.get(pid)
        if not names or names[-1] in ("sing-box", "xray", "perl") or pid not in ended:
            continue
        name = "+".join(dict.fromkeys(names))
        count, seconds = programs.get(name, (0, 0.0))
        programs[name] = (count + 1, seconds + ended[pid] - start)
    return taken, programs


def profile():
    world = script_world.World()
    try:
        fast_cores(world)
        world.prepare("selected")
        world.serve()
        command_alone(world, "start")
        command_alone(world, "stop")
        for word in ("start", "stop"):
            taken, programs = traced(world, word)
            children = sum(s for _, s in programs.values())
            print(f"{word} (traced): {ms(taken)} ms; programs: {sum(c for c, _ in programs.values())}, "
                  f"their wall time {ms(children)} ms")
            for name, (count, seconds) in sorted(programs.items(), key=lambda i: -i[1][1]):
                print(f"  {name:28} {count:3}  {ms(seconds):>8} ms")
    finally:
        world.close()


def cpu_seconds(pid):
    """CPU time of one live process (the scheduler's nanoseconds, not 10 ms
    ticks) plus that of its reaped children (cutime + cstime, in ticks)."""
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open(f"/proc/{pid}/schedstat", encoding="utf-8") as f:
        own = int(f.read().split()[0]) / 1e9
    return own + sum(int(v) for v in fields[13:15]) / os.sysconf("SC_CLK_TCK")


def tree(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children", encoding="utf-8") as f:
                for child in f.read().split():
                    found.extend(tree(int(child)))
        except FileNotFoundError:
            pass
    return found


def idle(seconds, rounds):
    world = script_world.World()
    try:
        world.serve()
        time.sleep(1)
        shares, starts = [], []
        for _ in range(rounds):
            # CPU: the shell's own and its reaped children's (the waiters that
            # ended, about one a second), plus the live waiter's.
            before = sum(cpu_seconds(p) for p in tree(world.controller.pid))
            time.sleep(seconds)
            after = sum(cpu_seconds(p) for p in tree(world.controller.pid))
            shares.append((after - before) / seconds)
            trace = os.path.join(world.base, "strace.log")
            tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace, "-p",
                                       str(world.controller.pid)] + [a for p in tree(world.controller.pid)[1:]
                                                                     for a in ("-p", str(p))])
            time.sleep(seconds)
            tracer.terminate()
            tracer.wait()
            with open(trace, encoding="utf-8") as f:
                execs = sum(1 for line in f if "execve(" in line and "= 0" in line)
            starts.append(execs * 60 / seconds)
        print(f"idle controller, {rounds} rounds of {seconds} s")
        print(f"load average at the end: {os.getloadavg()[0]:.2f}")
        print(f"CPU share of one core: median {statistics.median(shares) * 100:.3f} % "
              f"({min(shares) * 100:.3f}-{max(shares) * 100:.3f} %)")
        print(f"programs started per minute: median {statistics.median(starts):.0f} ({min(starts):.0f}-{max(starts):.0f})")
    finally:
        world.close()


def main():
    args = sys.argv[1:]
    if args[:1] == ["round-trip"] and len(args) == 2:
        round_trip(int(args[1]))
    elif args[:1] == ["round-trip"] and len(args) == 4 and args[2] == "--against":
        round_trip(int(args[1]), args[3])
    elif args == ["profile"]:
        profile()
    elif args[:1] == ["idle"] and len(args) == 3:
        idle(float(args[1]), int(args[2]))
    else:
        sys.stderr.write(__doc__)
        return 64
    return 0


if __name__ == "__main__":
    sys.exit(main())

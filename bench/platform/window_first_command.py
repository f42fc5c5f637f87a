# Window start -> the page's first answered command: the product's window beside a bare WebKitGTK
# window on the same page (bench_bare_webkit), with and without kept storage, taking turns.
# Each window is killed once it answered, so that only the start is timed, never the exit.
#
#   xvfb-run -a python3 bench/platform/window_first_command.py \
#       build/release/src/app/tovalk-vpn build/release/bench/platform/bench_bare_webkit build/release/ui/dist 6
import json, os, queue, statistics, subprocess, sys, tempfile, threading, time
app, bare, dist, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
work = tempfile.mkdtemp()
prof = os.path.join(work, 'profile.json'); json.dump({'data_dir': work + '/data'}, open(prof, 'w'))
def timed(args, stream, match):
    t = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE if stream == 1 else subprocess.DEVNULL,
                         stderr=subprocess.PIPE if stream == 2 else subprocess.DEVNULL, text=True)
    f = p.stdout if stream == 1 else p.stderr
    # A window that never prints must not hang the bench: lines arrive through a queue read with a deadline.
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in iter(f.readline, '')] + [lines.put(None)], daemon=True).start()
    deadline = t + 60; got = None
    while (remaining := deadline - time.perf_counter()) > 0:
        try:
            line = lines.get(timeout=remaining)
        except queue.Empty:
            break
        if line is None: break
        if match(line.rstrip('\n')): got = time.perf_counter() - t; break
    p.kill(); p.wait()
    return got
# Two peers: the bare window as it is (nothing kept), and the same window keeping its storage and
# caches in a folder, as ours keeps the page's in its data folder.
kept = tempfile.mkdtemp()
runs = {
    'ours': lambda: timed([app, '--trace-ipc', '--dev-profile', prof], 2, lambda l: l.startswith('ipc: ') and l.endswith(' 200')),
    'bare': lambda: timed([bare, dist], 1, lambda l: l == 'first-command'),
    'bare keeping storage': lambda: timed([bare, dist, kept], 1, lambda l: l == 'first-command'),
}
names = list(runs)
times = {name: [] for name in names}
for r in range(rounds):
    # Which goes first turns every round.
    order = names[r % 3:] + names[:r % 3]
    got = {name: runs[name]() for name in order}
    for name in names:
        if got[name]: times[name].append(got[name] * 1000)
    print(f'round {r}: ' + ', '.join(f'{n} {got[n] and got[n]*1000:.0f} ms' for n in names), flush=True)
m = {n: statistics.median(times[n]) for n in names}
for n in names:
    print(f'{n}: median {m[n]:.0f} ms ({min(times[n]):.0f}-{max(times[n]):.0f}), {len(times[n])} of {rounds} rounds')
print(f"ratio ours / bare {m['ours']/m['bare']:.2f}, ours / bare keeping storage {m['ours']/m['bare keeping storage']:.2f}")

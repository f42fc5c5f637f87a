# Window start -> the page's first answered command: the product's window beside a bare WebKitGTK
# window on the same page (bench_bare_webkit), taking turns (which goes first changes every round).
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
ours, theirs = [], []
for r in range(rounds):
    pair = [lambda: timed([app, '--trace-ipc', '--dev-profile', prof], 2, lambda l: l.startswith('ipc: ') and l.endswith(' 200')),
            lambda: timed([bare, dist], 1, lambda l: l == 'first-command')]
    if r % 2 == 0:
        a = pair[0](); b = pair[1]()
    else:
        b = pair[1](); a = pair[0]()
    if a: ours.append(a * 1000)
    if b: theirs.append(b * 1000)
    print(f'round {r}: ours {a and a*1000:.0f} ms, bare {b and b*1000:.0f} ms', flush=True)
m1, m2 = statistics.median(ours), statistics.median(theirs)
print(f'ours median {m1:.0f} ms ({min(ours):.0f}-{max(ours):.0f}), bare median {m2:.0f} ms ({min(theirs):.0f}-{max(theirs):.0f}), ratio {m1/m2:.2f}')

#!/usr/bin/env bash
# The agent's start against a bare browser program on the same page.
#
# Usage: bench/agent_start.sh [build folder] [rounds]      (default: build/, 7 rounds)
#        AGENT=<program> runs another agent program in place of the stage's pavlune.
#
# A fresh clone is built first (as root the packages are installed too); an existing build
# folder has the programs the run needs brought up to date. Builds bench_bare_view (bench/bench_bare_view.cpp: QApplication + one QWebEngineView loading
# the page, nothing else), starts the local service on a free port and a virtual X screen
# (Xvfb), then runs, in interleaved rounds whose order alternates, the real agent from the
# stage folder (visible start on the site home, a fresh temporary XDG data, config, cache and
# runtime folder per run) and the bare program on the same address, each in a fresh folder.
#
# Measures, for both the same way:
# - first contentful paint: the page's own 'first-contentful-paint' paint timing entry, read
#   after the run through the engine's remote debugging port (QTWEBENGINE_REMOTE_DEBUGGING,
#   which both programs honour without code of their own), as an absolute time
#   (performance.timeOrigin + startTime) less the moment the program was started: process
#   start to the first paint of page content, in ms. The load event's end is printed beside it
#   for information (in the agent that is when the loading overlay goes away), and the
#   navigation's start and the response's first byte, both from the program's start.
# - memory, 10 s after start and before the debugging port is connected to, over the program
#   and all its descendants (QtWebEngineProcess zygotes, renderers, GPU/utility processes):
#   the PSS summed from /proc/<pid>/smaps_rollup, and the distinct resident pages of the tree
#   (from /proc/<pid>/pagemap; needs root): the tree's PSS as it would be with no other
#   program on the machine mapping the same libraries. On a shared machine other QtWebEngine
#   programs lower the PSS of the library pages by an amount that changes from run to run;
#   the distinct pages do not change with them.
# Prints per run, then medians, and the ratios last. The machine may be shared: the rounds
# are interleaved and compared as ratios and differences, so run several rounds.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SOURCE_DIR="$(cd "$HERE/.." && pwd)"
BUILD="${1:-$SOURCE_DIR/build}"
ROUNDS="${2:-7}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  if [ "$(id -u)" = 0 ]; then "$SOURCE_DIR/scripts/install-deps.sh"; fi
  "$SOURCE_DIR/scripts/build.sh"
  BUILD="$SOURCE_DIR/build"
fi
BUILD="$(cd "$BUILD" && pwd)"
STAGE="$BUILD/stage"
AGENT="${AGENT:-$STAGE/pavlune}"
# The installation in the stage folder (programs, helper object and its registration, files)
# and the bare view.
cmake --build "$BUILD" -j4 --target bench_bare_view pavlune Quorrel pavlune-service pavlune_stage_files \
  quorrel_stage_registration >/dev/null
BARE="$BUILD/bench/bench_bare_view"
for p in "$AGENT" "$STAGE/pavlune-service" "$BARE"; do
  [ -x "$p" ] || { echo "missing $p (build first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

WORK="$(mktemp -d "$BUILD/agent_start.XXXXXX")"
SERVICE_PID="" XVFB_PID=""
cleanup() {
  for pid in $SERVICE_PID $XVFB_PID; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- the virtual screen and the local service ----------------------------------------------
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"

"$STAGE/pavlune-service" --port 0 >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!
PORT=""
for _ in $(seq 100); do
  PORT="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/service.log")"
  [ -n "$PORT" ] && break
  sleep 0.05
done
[ -n "$PORT" ] || { echo "the service did not start" >&2; exit 1; }
export PAVLUNE_SERVICE_URL="http://127.0.0.1:$PORT/"
PAGE="${PAVLUNE_SERVICE_URL}en"

export QT_QPA_PLATFORM=xcb
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export PAVLUNE_DESKTOP="record:$WORK/desktop.log" PAVLUNE_SCREEN=1920x1080 PAVLUNE_AUTO_ANSWER=yes

# --- one run: start, PSS at +10 s, then the paint timing through the debugging port --------
cat >"$WORK/measure.py" <<'PY'
import array, base64, json, os, signal, socket, subprocess, sys, time, urllib.request

PFN = (1 << 55) - 1

def tree_pids(root):
    kids = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open(f'/proc/{d}/stat') as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
        except OSError:
            continue
        kids.setdefault(ppid, []).append(int(d))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo += kids.get(pid, [])
    return out

def tree_memory_kb(root):
    # PSS summed over the tree, and the tree's distinct resident pages (its PSS as if no other
    # process on the machine shared its libraries: other programs' QtWebEngine runs lower the
    # PSS of the same library pages here).
    pss, frames = 0, set()
    for pid in tree_pids(root):
        try:
            with open(f'/proc/{pid}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Pss:'):
                        pss += int(line.split()[1])
            ranges, cur = [], None
            with open(f'/proc/{pid}/smaps') as f:
                for line in f:
                    if '-' in line.split(' ', 1)[0] and not line.startswith(('Rss', 'Pss')):
                        a, b = line.split(' ', 1)[0].split('-')
                        cur = (int(a, 16), int(b, 16))
                    elif line.startswith('Rss:') and cur and int(line.split()[1]) > 0:
                        ranges.append(cur)
            with open(f'/proc/{pid}/pagemap', 'rb') as pm:
                for a, b in ranges:
                    pm.seek(a // 4096 * 8)
                    e = array.array('Q')
                    e.frombytes(pm.read((b - a) // 4096 * 8))
                    frames.update(x & PFN for x in e if x >> 63)
        except OSError:
            pass
    return pss, len(frames) * 4

def ws_eval(ws_url, expression):
    # A minimal WebSocket client (RFC 6455) for one DevTools call.
    host, path = ws_url[len('ws://'):].split('/', 1)
    h, p = host.split(':')
    s = socket.create_connection((h, int(p)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f'GET /{path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
               f'Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
    buf = b''
    while b'\r\n\r\n' not in buf:
        buf += s.recv(4096)
    buf = buf.split(b'\r\n\r\n', 1)[1]
    msg = json.dumps({'id': 1, 'method': 'Runtime.evaluate',
                      'params': {'expression': expression, 'returnByValue': True}}).encode()
    mask = os.urandom(4)
    n = len(msg)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, 'big'))
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(msg)))
    def need(k):
        nonlocal buf
        while len(buf) < k:
            c = s.recv(65536)
            if not c:
                raise OSError('closed')
            buf += c
    while True:
        need(2)
        n = buf[1] & 0x7f
        off = 2
        if n == 126:
            need(4); n = int.from_bytes(buf[2:4], 'big'); off = 4
        elif n == 127:
            need(10); n = int.from_bytes(buf[2:10], 'big'); off = 10
        need(off + n)
        payload, buf = buf[off:off + n], buf[off + n:]
        reply = json.loads(payload)
        if reply.get('id') == 1:
            s.close()
            return reply['result']['result'].get('value')

def main():
    label, page, home, settle = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    cmd = sys.argv[5:]
    with socket.socket() as t:
        t.bind(('127.0.0.1', 0))
        dport = t.getsockname()[1]
    env = dict(os.environ)
    for k, sub in (('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'),
                   ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'runtime')):
        env[k] = os.path.join(home, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env['PAVLUNE_COMMON_DIR'] = os.path.join(home, 'common')
    env['QTWEBENGINE_REMOTE_DEBUGGING'] = f'127.0.0.1:{dport}'
    log = open(os.path.join(home, 'run.log'), 'w')
    t0 = time.time_ns()
    p = subprocess.Popen(cmd, env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        time.sleep(max(0.0, settle - (time.time_ns() - t0) / 1e9))
        pss, alone = tree_memory_kb(p.pid)
        alive = p.poll() is None
        targets = json.load(urllib.request.urlopen(f'http://127.0.0.1:{dport}/json', timeout=10))
        ws = [t['webSocketDebuggerUrl'] for t in targets if t.get('type') == 'page' and t.get('url', '').startswith(page)]
        if not alive or not ws:
            print(f'{label} failed: alive={alive} pages={[t.get("url") for t in targets]}', file=sys.stderr)
            sys.exit(1)
        v = ws_eval(ws[0], "JSON.stringify({o: performance.timeOrigin,"
                    " f: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime,"
                    " l: performance.timing.loadEventEnd, q: performance.timing.responseStart,"
                    " w: innerWidth, h: innerHeight})")
        v = json.loads(v)
        if v.get('f') is None:
            print(f'{label} failed: no first-contentful-paint entry', file=sys.stderr)
            sys.exit(1)
        fcp = v['o'] + v['f'] - t0 / 1e6
        load = v['l'] - t0 / 1e6
        nav = v['o'] - t0 / 1e6
        resp = v['q'] - t0 / 1e6
        print(f"{label} {fcp:.1f} {pss / 1024:.1f} {alone / 1024:.1f} {load:.1f} {v['w']}x{v['h']} {nav:.1f} {resp:.1f}")
    finally:
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        log.close()

main()
PY

# The agent's folders: the installation's settings with the visible start on the site home.
run_agent() {
  local home="$WORK/run$1"
  mkdir -p "$home/data/Pavlune Agent" "$home/etc"
  sed -e 's/^optDoNothing=.*/optDoNothing=False/' -e 's/^cmbStartSection=.*/cmbStartSection=0/' \
    "$STAGE/settings.ini" >"$home/data/Pavlune Agent/settings.ini"
  cp "$STAGE/machine.reg" "$home/etc/machine.reg"
  PAVLUNE_MACHINE_REGISTRY="$home/etc/machine.reg" \
    python3 "$WORK/measure.py" agent "$PAGE" "$home" 10 "$AGENT" || return 1
  rm -rf "$home"
}
run_bare() {
  local home="$WORK/run$1"
  mkdir -p "$home"
  python3 "$WORK/measure.py" bare "$PAGE" "$home" 10 "$BARE" "$PAGE" "$SIZE" || return 1
  rm -rf "$home"
}

echo "page $PAGE, display $DISPLAY, $ROUNDS rounds (and one warm-up), QTWEBENGINE_CHROMIUM_FLAGS=$QTWEBENGINE_CHROMIUM_FLAGS"
# Warm-up: fills the file cache, and gives the agent's browser size to the bare view.
warm="$(run_agent w)"
SIZE="$(echo "$warm" | awk '{print $6}')"
run_bare w >/dev/null
echo "browser area ${SIZE} (agent's, given to the bare view)"
echo "program  fcp_ms  pss_mb  alone_mb  load_end_ms  nav_start_ms  response_ms"
: >"$WORK/results"
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then order="agent bare"; else order="bare agent"; fi
  for who in $order; do
    line="$("run_$who" "$r")" || { echo "round $r: $who failed (see above)" >&2; exit 1; }
    echo "$line" | awk '{printf "%-7s %7s %7s %9s %12s %13s %12s\n", $1, $2, $3, $4, $5, $7, $8}'
    echo "$line" >>"$WORK/results"
  done
done

python3 - "$WORK/results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
med = {}
for who in ('agent', 'bare'):
    r = [x for x in rows if x[0] == who]
    med[who] = [statistics.median(float(x[i]) for x in r) for i in (1, 2, 3, 4, 6, 7)]
    print(f'median {who:5}  first contentful paint {med[who][0]:6.1f} ms  PSS {med[who][1]:6.1f} MB'
          f'  alone {med[who][2]:6.1f} MB  load end {med[who][3]:6.1f} ms'
          f'  navigation start {med[who][4]:6.1f} ms  response {med[who][5]:6.1f} ms')
a, b = med['agent'], med['bare']
# Each round's pair ran back to back: their ratio sees the same load on the machine.
pairs = [float(x[1]) / float(y[1]) for x, y in zip([x for x in rows if x[0] == 'agent'], [y for y in rows if y[0] == 'bare'])]
print(f'ratio first contentful paint agent/bare: {a[0] / b[0]:.2f} of the medians, {statistics.median(pairs):.2f} the median'
      f' of the rounds\' ratios (goal <= 1.10)')
print(f'PSS agent - bare: {a[1] - b[1]:+.1f} MB, ratio {a[1] / b[1]:.2f} (goal <= +15 MB)')
print(f'distinct pages agent - bare: {a[2] - b[2]:+.1f} MB, ratio {a[2] / b[2]:.2f} (goal <= +15 MB)')
PY

#!/usr/bin/env bash
# The agent's first paint as a person sees it, against a bare browser program on the same page.
#
# Usage: bench/agent_start.sh [folder] [rounds]      (default: build/, 7 rounds)
#   folder: a build folder (its stage/ is the installation) or an installation folder laid out
#   as the stage (pavlune, pavlune-service, settings.ini, machine.reg). The programs found there
#   are run as they are, never rebuilt. When the folder lacks the agent or the two bench programs
#   (bench/bench_bare_view, bench/bench_screen_watch), a fresh clone of this source's last
#   commit is built in a temporary folder and used instead; the script says which it ran.
#
# On a virtual X screen (Xvfb) and the local service, in interleaved rounds whose order
# alternates: the agent (visible start on the site home, fresh temporary XDG folders per run)
# and bench_bare_view (QApplication + one QWebEngineView of the agent's browser size loading the
# same address, nothing else).
#
# Measures, for both the same way:
# - seen: from the program's start to the first screen frame that shows the page's text.
#   bench_screen_watch grabs the screen region of the page's text every 2 ms (shared-memory
#   grabs of the root window) and compares it with the text as shown once the page has settled:
#   a frame counts when 90% of the text's ink pixels are there. The region and the reference
#   come from one calibration run of each program first (the text's rectangles read through
#   the engine's remote debugging port, the view's place on the screen found by a marker put on
#   the page). "window" is the first frame in that region that changed at all.
# - engine: the page's own first-contentful-paint entry, from the program's start (the engine's
#   timestamp, read through the debugging port after the run): what the engine painted, which
#   in the agent the loading overlay may still hide.
# - memory, 10 s after the start and before the debugging port is used: PSS summed over the
#   program and all its descendants, and the tree's distinct resident pages (needs root; other
#   QtWebEngine programs on a shared machine lower the PSS of shared library pages).
# Prints per run, then medians and ratios of the same run. The machine may be shared: the
# rounds are interleaved and compared as ratios and differences, so run several rounds.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SOURCE_DIR="$(cd "$HERE/.." && pwd)"
FOLDER="${1:-$SOURCE_DIR/build}"
ROUNDS="${2:-7}"
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/agent_start.XXXXXX")"
SERVICE_PID="" XVFB_PID=""
cleanup() {
  for pid in $SERVICE_PID $XVFB_PID; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- what runs --------------------------------------------------------------------------------
if [ -x "$FOLDER/stage/pavlune" ]; then STAGE="$FOLDER/stage"; BENCHBIN="$FOLDER/bench"
elif [ -x "$FOLDER/pavlune" ]; then STAGE="$FOLDER"; BENCHBIN="$FOLDER/bench"
else STAGE=""; BENCHBIN=""; fi
[ -x "$BENCHBIN/bench_bare_view" ] || BENCHBIN="$SOURCE_DIR/build/bench"
if [ -n "$STAGE" ] && [ -x "$BENCHBIN/bench_bare_view" ] && [ -x "$BENCHBIN/bench_screen_watch" ]; then
  STAGE="$(cd "$STAGE" && pwd)"
  echo "running the programs as they are in $STAGE and $(cd "$BENCHBIN" && pwd) (not rebuilt)"
else
  if [ "$(id -u)" = 0 ]; then "$SOURCE_DIR/scripts/install-deps.sh"; fi
  git clone -q "$SOURCE_DIR" "$WORK/src"
  echo "building a fresh clone of $(git -C "$WORK/src" rev-parse --short HEAD) in $WORK/src"
  cmake -S "$WORK/src" -B "$WORK/src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$WORK/src/build" -j"$(nproc)" --target pavlune Quorrel pavlune-service pavlune_stage_files \
    quorrel_stage_registration bench_bare_view bench_screen_watch >/dev/null
  STAGE="$WORK/src/build/stage" BENCHBIN="$WORK/src/build/bench"
fi
AGENT="${AGENT:-$STAGE/pavlune}"
BARE="$BENCHBIN/bench_bare_view"
WATCH="$BENCHBIN/bench_screen_watch"
for p in "$AGENT" "$STAGE/pavlune-service" "$BARE" "$WATCH"; do
  [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }
done

# --- the virtual screen and the local service ----------------------------------------------
exec 3>"$WORK/display"
Xvfb -displayfd 3 -noreset -br -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"

"$STAGE/pavlune-service" --port 0 >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!
PORT=""
for _ in $(seq 200); do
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

cat >"$WORK/measure.py" <<'PY'
import array, base64, json, os, select, signal, socket, subprocess, sys, time, urllib.request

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


TEXT_RECTS = """JSON.stringify((() => {
  const out = [], w = innerWidth, h = innerHeight;
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!n.data.trim()) continue;
    const r = document.createRange();
    r.selectNodeContents(n);
    for (const b of r.getClientRects()) {
      const x = Math.floor(b.left), y = Math.floor(b.top), x2 = Math.ceil(b.right), y2 = Math.ceil(b.bottom);
      if (x >= 0 && y >= 0 && x2 <= w && y2 <= h && x2 > x && y2 > y) out.push([x, y, x2 - x, y2 - y]);
    }
  }
  return {w: w, h: h, rects: out};
})())"""
SETTLED = ("document.readyState == 'complete' && Array.from(document.images).every(i => i.complete)")
MARKER = ("(() => { const d = document.createElement('div'); d.style.cssText = 'position:fixed;left:100px;"
          "top:100px;width:16px;height:16px;background:#ff00ff;z-index:2147483647';"
          " document.documentElement.appendChild(d); return 1; })()")

def prepare(home):
    env = dict(os.environ)
    for k, sub in (('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'),
                   ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'runtime')):
        env[k] = os.path.join(home, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env['PAVLUNE_COMMON_DIR'] = os.path.join(home, 'common')
    with socket.socket() as t:
        t.bind(('127.0.0.1', 0))
        dport = t.getsockname()[1]
    env['QTWEBENGINE_REMOTE_DEBUGGING'] = f'127.0.0.1:{dport}'
    return env, dport

def page_ws(dport, page):
    try:
        targets = json.load(urllib.request.urlopen(f'http://127.0.0.1:{dport}/json', timeout=5))
    except OSError:
        return None
    ws = [t['webSocketDebuggerUrl'] for t in targets if t.get('type') == 'page' and t.get('url', '').startswith(page)]
    return ws[0] if ws else None

def stop(p):
    try:
        os.killpg(p.pid, signal.SIGTERM)
        p.wait(5)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()

def calibrate(label, page, home, watch, out, cmd):
    # One run to learn where the page's text shows on the screen and what it looks like.
    env, dport = prepare(home)
    log = open(os.path.join(home, 'run.log'), 'w')
    p = subprocess.Popen(cmd, env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        deadline = time.time() + 60
        ws = None
        while time.time() < deadline:
            ws = ws or page_ws(dport, page)
            if ws and ws_eval(ws, SETTLED):
                break
            time.sleep(0.2)
        else:
            sys.exit(f'{label}: the page did not load')
        time.sleep(2)  # the last frames reach the screen
        subprocess.run([watch, 'snap', '0', '0', '0', '0', out + '.full'], check=True)
        info = json.loads(ws_eval(ws, TEXT_RECTS))
        ws_eval(ws, MARKER)
        mx, my = map(int, subprocess.run([watch, 'locate', '20000'], check=True, capture_output=True,
                                         text=True).stdout.split())
        ox, oy = mx - 100, my - 100
        rects = [r for r in info['rects'] if ox + r[0] >= 0 and oy + r[1] >= 0 and ox + r[0] + r[2] <= 1920
                 and oy + r[1] + r[3] <= 1080]
        if not rects:
            sys.exit(f'{label}: no text on the screen')
        x0 = min(r[0] for r in rects); y0 = min(r[1] for r in rects)
        x1 = max(r[0] + r[2] for r in rects); y1 = max(r[1] + r[3] for r in rects)
        with open(out + '.full', 'rb') as f:
            full = f.read()
        with open(out + '.ref', 'wb') as f:
            for y in range(oy + y0, oy + y1):
                f.write(full[(y * 1920 + ox + x0) * 4:(y * 1920 + ox + x1) * 4])
        with open(out + '.rects', 'w') as f:
            for r in rects:
                f.write(f'{r[0] - x0} {r[1] - y0} {r[2]} {r[3]}\n')
        with open(out + '.region', 'w') as f:
            f.write(f'{ox + x0} {oy + y0} {x1 - x0} {y1 - y0}\n')
        print(f"{info['w']}x{info['h']} view at {ox},{oy}, text region {x1 - x0}x{y1 - y0}, {len(rects)} text boxes")
    finally:
        stop(p)
        log.close()

def run(label, page, home, settle, watch, cal, cmd):
    env, dport = prepare(home)
    region = open(cal + '.region').read().split()
    w = subprocess.Popen([watch, 'watch', *region, cal + '.ref', cal + '.rects', '30000', '2000'],
                         stdout=subprocess.PIPE, text=True)
    log = open(os.path.join(home, 'run.log'), 'w')
    p = None
    try:
        if w.stdout.readline().strip() != 'ready':
            sys.exit(f'{label}: the screen watcher did not start')
        t0w, t0 = time.time_ns(), time.monotonic_ns()
        p = subprocess.Popen(cmd, env=env, stdout=log, stderr=log, start_new_session=True)
        ready, _, _ = select.select([w.stdout], [], [], 35)
        seen = w.stdout.readline().split() if ready else []
        if len(seen) != 3:
            sys.exit(f'{label} failed: the page\'s text never showed on the screen ({seen})')
        seen_ms, window_ms = (int(seen[0]) - t0) / 1e6, (int(seen[1]) - t0) / 1e6
        time.sleep(max(0.0, settle - (time.monotonic_ns() - t0) / 1e9))
        pss, alone = tree_memory_kb(p.pid)
        ws = page_ws(dport, page)
        if p.poll() is not None or not ws:
            sys.exit(f'{label} failed: alive={p.poll() is None} page={ws}')
        v = json.loads(ws_eval(ws, "JSON.stringify({o: performance.timeOrigin,"
                               " f: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime,"
                               " l: performance.timing.loadEventEnd})"))
        fcp = v['o'] + v['f'] - t0w / 1e6 if v.get('f') is not None else float('nan')
        load = v['l'] - t0w / 1e6
        print(f'{label} {seen_ms:.1f} {window_ms:.1f} {fcp:.1f} {pss / 1024:.1f} {alone / 1024:.1f} {load:.1f}')
    finally:
        if w.poll() is None:
            w.kill()
        w.wait()
        if p:
            stop(p)
        log.close()

if sys.argv[1] == 'calibrate':
    calibrate(*sys.argv[2:7], sys.argv[7:])
else:
    run(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6], sys.argv[7], sys.argv[8:])
PY

# The agent's folders: the installation's settings with the visible start on the site home.
agent_home() {
  local home="$WORK/run$1"
  mkdir -p "$home/data/Pavlune Agent" "$home/etc"
  sed -e 's/^optDoNothing=.*/optDoNothing=False/' -e 's/^cmbStartSection=.*/cmbStartSection=0/' \
    "$STAGE/settings.ini" >"$home/data/Pavlune Agent/settings.ini"
  cp "$STAGE/machine.reg" "$home/etc/machine.reg"
  echo "$home"
}
run_agent() {  # mode round
  local home; home="$(agent_home "$2")"
  if [ "$1" = calibrate ]; then
    PAVLUNE_MACHINE_REGISTRY="$home/etc/machine.reg" \
      python3 "$WORK/measure.py" calibrate agent "$PAGE" "$home" "$WATCH" "$WORK/cal.agent" "$AGENT"
  else
    PAVLUNE_MACHINE_REGISTRY="$home/etc/machine.reg" \
      python3 "$WORK/measure.py" run agent "$PAGE" "$home" 10 "$WATCH" "$WORK/cal.agent" "$AGENT"
  fi
  rm -rf "$home"
}
run_bare() {  # mode round
  local home="$WORK/run$2"
  mkdir -p "$home"
  if [ "$1" = calibrate ]; then
    python3 "$WORK/measure.py" calibrate bare "$PAGE" "$home" "$WATCH" "$WORK/cal.bare" "$BARE" "$PAGE" "$SIZE"
  else
    python3 "$WORK/measure.py" run bare "$PAGE" "$home" 10 "$WATCH" "$WORK/cal.bare" "$BARE" "$PAGE" "$SIZE"
  fi
  rm -rf "$home"
}

echo "page $PAGE, display $DISPLAY, $ROUNDS rounds after one calibration run each, QTWEBENGINE_CHROMIUM_FLAGS=$QTWEBENGINE_CHROMIUM_FLAGS"
# Calibration (also fills the file cache): the agent's browser size goes to the bare view.
cal="$(run_agent calibrate c)"
echo "agent: $cal"
SIZE="${cal%% *}"
echo "bare:  $(run_bare calibrate c)"
echo "program  seen_ms  window_ms  engine_fcp_ms  pss_mb  alone_mb  load_end_ms"
: >"$WORK/results"
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then order="agent bare"; else order="bare agent"; fi
  for who in $order; do
    line="$("run_$who" run "$r")" || { echo "round $r: $who failed (see above)" >&2; exit 1; }
    echo "$line" | awk '{printf "%-7s %7s %10s %14s %7s %9s %12s\n", $1, $2, $3, $4, $5, $6, $7}'
    echo "$line" >>"$WORK/results"
  done
done

python3 - "$WORK/results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
med = {}
for who in ('agent', 'bare'):
    r = [x for x in rows if x[0] == who]
    med[who] = [statistics.median(float(x[i]) for x in r) for i in range(1, 7)]
    m = med[who]
    print(f'median {who:5}  seen {m[0]:6.1f} ms  window {m[1]:6.1f} ms  engine fcp {m[2]:6.1f} ms'
          f'  PSS {m[3]:6.1f} MB  alone {m[4]:6.1f} MB  load end {m[5]:6.1f} ms')
a, b = med['agent'], med['bare']
agent = [x for x in rows if x[0] == 'agent']
bare = [y for y in rows if y[0] == 'bare']
# Each round's pair ran back to back: their ratio sees the same load on the machine.
pairs = [float(x[1]) / float(y[1]) for x, y in zip(agent, bare)]
print(f'ratio first paint as seen agent/bare: {a[0] / b[0]:.2f} of the medians, {statistics.median(pairs):.2f} the median'
      f' of the rounds\' ratios (goal <= 1.10)')
print(f'ratio engine first contentful paint agent/bare: {a[2] / b[2]:.2f} of the medians')
print(f'PSS agent - bare: {a[3] - b[3]:+.1f} MB (goal <= +15 MB); distinct pages agent - bare: {a[4] - b[4]:+.1f} MB')
PY

# The agent benchmarks' common parts: process trees and their memory, the engine's remote
# debugging port (a minimal WebSocket client for Runtime.evaluate), the first paint as seen on
# the screen (agent_start.sh) and the interface stalls (ui_stall.sh).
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

def evaluate(ws, expression):
    # None while the page changes under the call.
    try:
        return ws_eval(ws, expression)
    except (OSError, KeyError, ValueError):
        return None

def wait_page(dport, url, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ws = page_ws(dport, url)
        if ws and evaluate(ws, f'location.href == {json.dumps(url)} && {SETTLED}'):
            return ws
        time.sleep(0.1)
    sys.exit(f'{url} did not load')

def stall(label, page, home, prober, idle, navigations, cmd):
    # The longest interface-thread stalls of the agent: first while it idles (its 20-second
    # scheduler ticks, the preview clean-up among them), then over navigations between the
    # favourites pages and the home page, each waited for until its document is complete.
    env, dport = prepare(home)
    log = open(os.path.join(home, 'run.log'), 'w')
    p = subprocess.Popen(cmd, env=env, stdout=log, stderr=log, start_new_session=True)
    pr = None
    try:
        ws = wait_page(dport, page, 60)
        pr = subprocess.Popen([prober, str(p.pid), '3600', '5'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
        phases = []
        t = time.monotonic_ns()
        time.sleep(idle)
        phases.append(('clean-up', t, time.monotonic_ns()))
        t = time.monotonic_ns()
        targets = [page + '/favorites/1', page, page + '/favorites/2', page]
        for i in range(navigations):
            url = targets[i % len(targets)]
            evaluate(ws, f'location.href = {json.dumps(url)}; 1')
            ws = wait_page(dport, url, 30)
        phases.append(('navigations', t, time.monotonic_ns()))
        out, _ = pr.communicate('', timeout=30)
    finally:
        if pr and pr.poll() is None:
            pr.kill()
            pr.wait()
        stop(p)
        log.close()
    stalls = [(int(x[1]), float(x[2])) for x in (l.split() for l in out.splitlines()) if x and x[0] == 'stall']
    summary = out.splitlines()[-1].split()
    for name, a, b in phases:
        # The pings that one stall held back are answered together: one stall, as long as the
        # longest wait among them.
        held, last = [], None
        for answered, ms in sorted((at + ms * 1e6, ms) for at, ms in stalls if a <= at < b):
            if last is None or answered - last > 10e6:
                held.append(0.0)
            held[-1] = max(held[-1], ms)
            last = answered
        print(f'{label} {name} {max(held, default=0):.1f} {sum(ms > 50 for ms in held)} {(b - a) / 1e9:.1f}'
              f' {summary[1]} {summary[3]}')

if __name__ == '__main__':
    if sys.argv[1] == 'calibrate':
        calibrate(*sys.argv[2:7], sys.argv[7:])
    elif sys.argv[1] == 'run':
        run(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6], sys.argv[7], sys.argv[8:])
    elif sys.argv[1] == 'stall':
        stall(*sys.argv[2:6], float(sys.argv[6]), int(sys.argv[7]), sys.argv[8:])

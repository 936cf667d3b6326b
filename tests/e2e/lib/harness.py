"""The pieces the program's end-to-end tests stand on.

- Namespace: the test re-runs itself in a private mount namespace, where the CA bundle holds
  only a test CA of its own; nothing outside the test sees it. (Not a network namespace: the session's X server listens on an
  abstract socket, which a network namespace cannot reach.)
- Site: an HTTPS server for the test build's site, https://localhost/, on 127.0.0.1:443 serving pages/, through which the
  test also drives the page (pages/harness.js asks the server for code to run and posts
  the results back).
- The program: started and watched as a process; its window and tray icon found and
  driven through the X server (xdotool, xprop, xwininfo, wmctrl).
"""

import http.server
import json
import os
import shutil
import signal
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import PIL.Image

# "localhost" is loopback to GLib's resolver without any lookup, so the web engine reaches the
# test server even where the name service would refuse other names.
SITE_HOST = "localhost"
# The same server under its address: an origin no grant admits.
OTHER_HOST = "127.0.0.1"
# The same pages on two more origins no grant admits: HTTPS on another port, and the
# development server's plain HTTP.
SECOND_PORT = 4443
DEV_PORT = 3000
NS_MARK = "DORVI_APP_E2E_IN_NAMESPACE"


def sh(*args, check=True, timeout=20):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def wait_for(condition, timeout=15.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# ---- namespaces -------------------------------------------------------------------------

def enter_namespaces():
    """Re-runs this process in a private mount namespace (once)."""
    if os.environ.get(NS_MARK):
        return
    os.environ[NS_MARK] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                          sys.executable] + sys.argv)


class TestNetwork:
    """A test CA as the only trusted one, and a certificate for the site signed by it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dorvi-app-e2e-")
        d = self.dir
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        sh("openssl", "req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.crt", "-days", "2",
           "-subj", "/CN=Dorvi end-to-end test CA",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        sh("openssl", "req", *ec, "-keyout", f"{d}/site.key", "-out", f"{d}/site.csr", "-subj", f"/CN={SITE_HOST}")
        with open(f"{d}/site.ext", "w") as f:
            f.write(f"subjectAltName=DNS:{SITE_HOST},IP:{OTHER_HOST}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        sh("openssl", "x509", "-req", "-in", f"{d}/site.csr", "-CA", f"{d}/ca.crt", "-CAkey", f"{d}/ca.key",
           "-CAcreateserial", "-out", f"{d}/site.crt", "-days", "2", "-extfile", f"{d}/site.ext")
        sh("mount", "--bind", f"{d}/ca.crt", "/etc/ssl/certs/ca-certificates.crt")
        self.cert = f"{d}/site.crt"
        self.key = f"{d}/site.key"

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- the site and the page under remote control -----------------------------------------

class JsError(Exception):
    pass


class PageControl:
    """The documents that announced themselves, and the code queued for each."""

    def __init__(self):
        self.cond = threading.Condition()
        self.docs = []          # (doc id, path), in the order they said hello
        self.queues = {}        # doc id -> list of commands
        self.results = {}       # command id -> result
        self.next_id = 1
        self.requests = []      # paths requested, in order
        self.posted = []        # (path, body) of forms posted to pages

    def hello(self, doc, path):
        with self.cond:
            self.docs.append((doc, path))
            self.queues.setdefault(doc, [])
            self.cond.notify_all()

    def take(self, doc, timeout=1.0):
        with self.cond:
            self.cond.wait_for(lambda: self.queues.get(doc), timeout)
            queue = self.queues.get(doc)
            return queue.pop(0) if queue else None

    def put_result(self, result):
        with self.cond:
            self.results[result.get("id")] = result
            self.cond.notify_all()

    def latest(self):
        with self.cond:
            return self.docs[-1] if self.docs else None

    def wait_doc(self, path=None, after=0, timeout=20.0):
        """The first document (with that path) that said hello after the first `after` ones."""
        def found():
            for doc, p in self.docs[after:]:
                if path is None or p == path:
                    return doc
            return None
        with self.cond:
            if not self.cond.wait_for(found, timeout):
                raise AssertionError(f"no document {path or ''} announced itself within {timeout} s")
            return found()

    def doc_count(self):
        with self.cond:
            return len(self.docs)

    def js(self, doc, code, timeout=15.0):
        """Runs an async function body in the document; its JSON result, or JsError."""
        with self.cond:
            cid = self.next_id
            self.next_id += 1
            self.queues.setdefault(doc, []).append({"id": cid, "code": code})
            self.cond.notify_all()
            if not self.cond.wait_for(lambda: cid in self.results, timeout):
                raise AssertionError(f"the page did not answer within {timeout} s: {code}")
            result = self.results.pop(cid)
        if "err" in result:
            raise JsError(result["err"])
        return result.get("ok")


class Hold:
    """Holds the answers to one path until released: before any byte of the answer, or (`mid_body`)
    after its headers and all of its body but the last 64 bytes (the engine shows a document
    once it has 512 bytes). Released with `cut`, the connection ends there."""

    def __init__(self, mid_body=False):
        self.mid_body = mid_body
        self.cond = threading.Condition()
        self.arrived = 0
        self.open = False
        self.cut = False

    def serve(self, handler, body, content_type):
        with self.cond:
            self.arrived += 1
            self.cond.notify_all()
        try:
            if self.mid_body:
                handler.send_response(200)
                handler.send_header("Content-Type", content_type)
                handler.send_header("Content-Length", str(len(body)))
                handler.send_header("Cache-Control", "no-store")
                handler.end_headers()
                handler.wfile.write(body[:-64])
                handler.wfile.flush()
            with self.cond:
                self.cond.wait_for(lambda: self.open)
            if self.cut:
                handler.close_connection = True
            elif self.mid_body:
                handler.wfile.write(body[-64:])
            else:
                handler.send(200, body, content_type)
        except OSError:
            handler.close_connection = True  # the engine's end of the connection went

    def wait_arrived(self, count=1, timeout=20.0):
        with self.cond:
            if not self.cond.wait_for(lambda: self.arrived >= count, timeout):
                raise AssertionError(f"no request {count} for the held address within {timeout} s")

    def release(self, cut=False):
        with self.cond:
            self.open = True
            self.cut = self.cut or cut
            self.cond.notify_all()


class Site:
    """The site on 127.0.0.1:443, serving the test pages; with `more_origins`, also on
    SECOND_PORT (HTTPS) and DEV_PORT (HTTP), which stay up when the site goes down."""

    def __init__(self, pages, network, more_origins=False):
        control = self.control = PageControl()
        holds = self.holds = {}  # path -> Hold
        redirects = self.redirects = {}  # path -> the address its answer sends the client to

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body=b"", content_type="text/plain"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    self.close_connection = True  # the engine's end went (a load it cancelled)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                control.requests.append(url.path)
                if url.path == "/_h/poll":
                    doc = urllib.parse.parse_qs(url.query).get("doc", [""])[0]
                    cmd = control.take(doc)
                    if cmd is None:
                        return self.send(204)
                    return self.send(200, json.dumps(cmd).encode(), "application/json")
                if url.path == "/_h/stalled-download":
                    # Half of an attachment, then nothing until the client goes.
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
                    self.send_header("Content-Length", str(2 << 20))
                    self.end_headers()
                    self.wfile.write(b"x" * (1 << 20))
                    self.wfile.flush()
                    self.close_connection = True
                    try:
                        while self.connection.recv(1):
                            pass
                    except OSError:
                        pass
                    return
                if url.path in redirects:
                    self.send_response(302)
                    self.send_header("Location", redirects[url.path])
                    self.send_header("Content-Length", "0")
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    return
                name = "index.html" if url.path == "/" else url.path.lstrip("/")
                path = os.path.join(pages, name)
                if "/" in name or not os.path.isfile(path):
                    return self.send(404, b"not found")
                kind = "text/html; charset=utf-8" if name.endswith(".html") else "text/javascript; charset=utf-8"
                with open(path, "rb") as f:
                    body = f.read()
                hold = holds.get(url.path)
                if hold:
                    return hold.serve(self, body, kind)
                self.send(200, body, kind)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                if not self.path.startswith("/_h/"):
                    # A form posted to a page: the page, as for GET.
                    control.posted.append((self.path, raw.decode(errors="replace")))
                    return self.do_GET()
                body = json.loads(raw or b"null")
                if self.path == "/_h/hello":
                    control.hello(body["doc"], body["path"])
                elif self.path == "/_h/result":
                    control.put_result(body)
                else:
                    return self.send(404)
                self.send(204)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def get_request(self):
                sock, addr = self.socket.accept()
                sock.settimeout(10)
                return context.wrap_socket(sock, server_side=True), addr

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(network.cert, network.key)
        self.make_server = lambda: Server(("127.0.0.1", 443), Handler)
        self.server = None
        self.up()

        class PlainServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True
        self.others = [Server(("127.0.0.1", SECOND_PORT), Handler), PlainServer(("127.0.0.1", DEV_PORT), Handler)
                       ] if more_origins else []
        for server in self.others:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def hold(self, path, mid_body=False):
        """Holds the answers to `path` (see Hold) until released or until free_holds()."""
        hold = self.holds[path] = Hold(mid_body)
        return hold

    def free_holds(self):
        for hold in self.holds.values():
            hold.release()
        self.holds.clear()

    def up(self):
        """Starts listening (again)."""
        if self.server is None:
            self.server = self.make_server()
            threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def down(self):
        """Stops listening: connections to the site are refused until up()."""
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def close(self):
        self.down()
        for server in self.others:
            server.shutdown()
            server.server_close()


# ---- the program ------------------------------------------------------------------------

class Program:
    """One run of the program, with its standard output and error kept."""

    def __init__(self, binary, *args, cwd=None, env=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary, *args], stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=self.err, cwd=cwd, env=env)
        self.pid = self.proc.pid

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode(errors="replace")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def kill(self, sig=signal.SIGTERM):
        if self.running():
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def windows(self, visible=True):
        out = sh("xdotool", "search", *(["--onlyvisible"] if visible else []), "--pid", str(self.pid), check=False)
        return [int(w) for w in out.split()]

    def main_window(self, timeout=20):
        """The program's visible window of at least 640×480 (the tray icon's is smaller)."""
        def find():
            for w in self.windows():
                g = geometry(w)
                if g and g["width"] >= 640 and g["height"] >= 480:
                    return w
            return None
        return wait_for(find, timeout, 0.1, "the main window")


def _stat(pid):
    """(name, state, parent) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            line = f.read()
    except OSError:
        return None
    name = line[line.index("(") + 1:line.rindex(")")]
    state, parent = line[line.rindex(")") + 2:].split()[:2]
    return name, state, int(parent)


def alive(pid):
    info = _stat(pid)
    return info is not None and info[1] != "Z"


def descends_from(pid, ancestor):
    """Whether `pid` is a descendant of `ancestor` (a sandbox may sit in between)."""
    info = _stat(pid)
    parent = info[2] if info else 0
    for _ in range(8):
        if parent == ancestor:
            return True
        up = _stat(parent) if parent > 1 else None
        if not up:
            return False
        parent = up[2]
    return False


def engine_processes(ancestor, comm):
    """The live processes named `comm` (as the kernel shortens it) among the descendants of `ancestor`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            info = _stat(entry)
            if info and info[0] == comm and info[1] != "Z" and descends_from(int(entry), ancestor):
                found.append(int(entry))
    return found


def web_processes(ancestor):
    """The live web processes among the descendants of `ancestor`."""
    return engine_processes(ancestor, "WebKitWebProces")


def network_processes(ancestor):
    """The live network processes among the descendants of `ancestor`."""
    return engine_processes(ancestor, "WebKitNetworkPr")


class EngineStarts:
    """Tells when a process the engine started has told the engine its process id: it then closes
    the socket it was given for that (its third argument), whose number a later file may take.
    A process that dies before that makes the engine abort the whole program
    ("readPIDFromPeer: Unexpected short read", WebKitGTK 2.50). Processes must be looked at
    soon after they start (they take tens of milliseconds to get there)."""

    def __init__(self):
        self.first = {}  # pid -> what its socket's number named when first seen

    def told_pid(self, pid):
        try:
            with open(f"/proc/{pid}/cmdline") as f:
                fd = f.read().split("\0")[3]
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            link = None
        except (OSError, IndexError):
            return False
        first = self.first.setdefault(pid, link)
        return link != first or not (first or "").startswith("socket:")


# ---- X helpers --------------------------------------------------------------------------

def geometry(window):
    out = sh("xwininfo", "-id", str(window), check=False)
    g = {}
    for line in out.splitlines():
        line = line.strip()
        for key, name in (("Absolute upper-left X:", "x"), ("Absolute upper-left Y:", "y"),
                          ("Width:", "width"), ("Height:", "height"), ("Map State:", "map")):
            if line.startswith(key):
                value = line[len(key):].strip()
                g[name] = value if name == "map" else int(value)
    return g if "width" in g else None


def viewable(window):
    g = geometry(window)
    return bool(g) and g.get("map") == "IsViewable"


def wm_state(window):
    """The window's _NET_WM_STATE atoms."""
    out = sh("xprop", "-id", str(window), "_NET_WM_STATE", check=False)
    if "=" not in out:
        return set()
    return {a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()}


def maximized(window):
    return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= wm_state(window)


def minimized(window):
    out = sh("xprop", "-id", str(window), "WM_STATE", check=False)
    return "Iconic" in out or "_NET_WM_STATE_HIDDEN" in wm_state(window)


def active_window():
    out = sh("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
    try:
        return int(out.split("#", 1)[1].split(",")[0].strip(), 16)
    except (IndexError, ValueError):
        return 0


def mouse_move(x, y):
    sh("xdotool", "mousemove", str(x), str(y))
    time.sleep(0.1)


def click(x, y, button=1):
    mouse_move(x, y)
    sh("xdotool", "click", str(button))


class Picture:
    """A window's pixels as the X server has them (xwd, 32 bits per pixel)."""

    def __init__(self, window):
        data = subprocess.run(["xwd", "-silent", "-id", str(window)], capture_output=True, timeout=20,
                              check=True).stdout
        f = struct.unpack(">25I", data[:100])
        header_size, self.width, self.height, byte_order, bpp, self.bpl, ncolors = (
            f[0], f[4], f[5], f[7], f[11], f[12], f[19])
        if bpp != 32:
            raise AssertionError(f"xwd gave {bpp} bits per pixel")
        self.pixels = data[header_size + 12 * ncolors:]
        # Red in the third byte of a pixel with the least significant byte first, else in the second.
        self.rgb = (2, 1, 0) if byte_order == 0 else (1, 2, 3)

    def at(self, x, y):
        o = y * self.bpl + 4 * x
        return tuple(self.pixels[o + i] for i in self.rgb)

    def find(self, rgb, top=0):
        """The box (x, y, width, height) of the pixels of exactly this colour below `top`, or None."""
        pattern = bytes(rgb[self.rgb.index(i)] for i in sorted(self.rgb))
        first = min(self.rgb)
        xs, ys = [], []
        for y in range(top, self.height):
            row = self.pixels[y * self.bpl:y * self.bpl + 4 * self.width]
            at = row.find(pattern)
            while at >= 0:
                if (at - first) % 4 == 0:
                    xs.append((at - first) // 4)
                    ys.append(y)
                at = row.find(pattern, at + 1)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def wm_icons(window):
    """The window's _NET_WM_ICON: {(width, height): [ARGB, ...]}."""
    out = sh("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON", check=False)
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def png_argb(path):
    """An image file's size and its pixels as ARGB numbers, row by row."""
    with PIL.Image.open(path) as image:
        rgba = image.convert("RGBA")
    return rgba.size, [a << 24 | r << 16 | g << 8 | b for r, g, b, a in rgba.getdata()]


def tray_icon(tooltip="Dorvi", settled=False):
    """Centre of an icon in the XEmbed tray (trayer): a small viewable window named after
    its tooltip. `settled`: once it has stayed put for half a second (the tray moves its
    icons about while a new one comes in)."""
    def find():
        out = sh("xdotool", "search", "--name", f"^{tooltip}$", check=False)
        for w in out.split():
            g = geometry(int(w))
            if g and g.get("map") == "IsViewable" and g["width"] <= 64 and g["height"] <= 64:
                return (g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
        return None
    where = wait_for(find, 15, 0.2, f"the tray icon {tooltip!r} in trayer")
    if not settled:
        return where
    since = time.monotonic()

    def still():
        nonlocal where, since
        now = find()
        if now != where:
            where, since = now, time.monotonic()
        return where if where and time.monotonic() - since >= 0.5 else None
    return wait_for(still, 15, 0.1, f"the tray icon {tooltip!r} to settle")

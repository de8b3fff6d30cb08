"""What every journey needs: a private X display with a window manager, the accessibility bus,
the real program in a scratch home, and the hands and eyes of a user: keys and clicks sent through
XTest, widgets found by role and name through AT-SPI.

A journey is a script that calls run(steps): steps(j) gets a Journey, walks the user's steps and
raises JourneyFailed (through j.check / j.fail / a find that times out) when the program does not do
what a person expects. Everything started is stopped by its pid; the log and the screenshots stay
in the journey's output folder.
"""

import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

from procs import Processes, find_program


class JourneyFailed(Exception):
    pass


class Journey:
    def __init__(self, name, program, out_dir, lang="en"):
        self.name = name
        self.program = program
        self.out = out_dir
        os.makedirs(self.out, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="journey-%s-" % name)
        self.procs = Processes(self.out)
        self.home = os.path.join(self.work, "home")
        self.lang = lang
        self.app_proc = None
        self.app_runs = 0
        self._shots = 0
        self._xd = None
        self.faults = []
        self.window_manager = True
        self._log = open(os.path.join(self.out, "steps.log"), "w")
        self.t0 = time.monotonic()

    # ----- the log a person reads afterwards

    def say(self, text):
        line = "%7.2fs  %s" % (time.monotonic() - self.t0, text)
        print(line, flush=True)
        self._log.write(line + "\n")
        self._log.flush()

    def fail(self, text):
        self.screenshot("failure")
        self.dump_tree("failure")
        raise JourneyFailed(text)

    def check(self, condition, text):
        if not condition:
            self.fail(text)

    def expect(self, condition, text):
        """A check the journey can go on after: the fault is recorded, the next steps still run."""
        if not condition:
            self.say("FAULT: " + text)
            self.screenshot("fault")
            self.faults.append(text)
        return bool(condition)

    def wait_for(self, predicate, timeout, text, interval=0.1):
        """Polls predicate until it returns a true value, which is returned; fails with text."""
        end = time.monotonic() + timeout
        while True:
            try:
                value = predicate()
            except Exception:  # a widget that went away while it was read
                value = None
            if value:
                return value
            if time.monotonic() > end:
                self.fail(text)
            time.sleep(interval)

    # ----- display, window manager, accessibility bus

    def start_display(self, width=1280, height=900):
        xvfb = find_program("Xvfb")
        if not xvfb:
            raise JourneyFailed("Xvfb is missing (scripts/bootstrap --test)")
        r, w = os.pipe()
        proc = subprocess.Popen([xvfb, "-displayfd", str(w), "-screen", "0",
                                 "%dx%dx24" % (width, height), "-nolisten", "tcp", "-auth",
                                 "/dev/null"], pass_fds=(w,), stdin=subprocess.DEVNULL,
                                stdout=open(os.path.join(self.out, "xvfb.log"), "ab"),
                                stderr=subprocess.STDOUT, start_new_session=True)
        self.procs._started.append(("xvfb", proc))
        os.close(w)
        number = b""
        end = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise JourneyFailed("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        from Xlib import display as xdisplay
        self._xd = xdisplay.Display()
        self.screen_size = (width, height)

    def start_window_manager(self):
        openbox = find_program("openbox")
        if not openbox:
            raise JourneyFailed("openbox is missing (scripts/bootstrap --test)")
        self.procs.start("openbox", [openbox, "--sm-disable"], env=self._base_env())
        root = self._xd.screen().root
        atom = self._xd.intern_atom("_NET_SUPPORTING_WM_CHECK")
        self.wait_for(lambda: root.get_full_property(atom, 0), 15,
                      "openbox did not take the display")

    def _session_call(self, *args):
        """The reply of a call on the private session bus, or None when it failed."""
        r = subprocess.run(["dbus-send", "--session", "--print-reply"] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return r.stdout if r.returncode == 0 else None

    def a11y_bus_owner(self):
        """The pid of the process that owns org.a11y.Bus on the session bus, or None. Asking the
        bus daemon about the name never starts its service, unlike a call to the name itself."""
        reply = self._session_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                   "string:org.a11y.Bus")
        if not reply:
            return None
        words = reply.split()
        return int(words[-1]) if words and words[-1].isdigit() else None

    def start_accessibility_bus(self):
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.path.exists(launcher):
            raise JourneyFailed("at-spi-bus-launcher is missing (at-spi2-core)")
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise JourneyFailed("no private session bus (run the journey under dbus-run-session)")
        self.a11y_launcher = self.procs.start("at-spi-bus", [launcher, "--launch-immediately"],
                                              env=self._base_env())
        # Wait for the launcher to own its name before anything talks to it: a call to
        # org.a11y.Bus while nobody owns it makes the session bus start a second launcher from
        # its service file, whose bus takes over the socket both share, and the program then
        # registers on one bus while this journey reads the other.
        owner = self.wait_for(self.a11y_bus_owner, 15, "the accessibility bus did not start")
        self.check(owner == self.a11y_launcher.pid,
                   "org.a11y.Bus belongs to pid %d, not to the launcher this journey started "
                   "(pid %d): a second accessibility bus" % (owner, self.a11y_launcher.pid))
        reply = self.wait_for(lambda: self._session_call(
            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"), 15,
            "the accessibility bus gave no address")
        self.a11y_address = reply.split('"')[1] if '"' in reply else reply.strip()
        import pyatspi  # connects to the bus just started
        self.atspi = pyatspi

    def wait_registered(self, timeout=30):
        """Waits until the running program is registered on this journey's accessibility bus:
        the one its own launcher owns, which pyatspi reads. Fails with what was found instead."""
        end = time.monotonic() + timeout
        while True:
            owner = self.a11y_bus_owner()
            if owner != self.a11y_launcher.pid:
                self.fail("the accessibility bus changed hands: org.a11y.Bus belongs to %s, the "
                          "journey's launcher is pid %d (a second bus was started)" %
                          (owner, self.a11y_launcher.pid))
            if self.app_proc.poll() is not None:
                self.fail("larkwing ended (exit %s) before it registered on the accessibility "
                          "bus" % self.app_proc.returncode)
            try:
                app = self.app()
            except Exception:  # the registry answered while it changed
                app = None
            if app is not None:
                return app
            if time.monotonic() > end:
                self.fail("larkwing (pid %d) did not register on the journey's accessibility bus "
                          "%s within %d s" % (self.app_proc.pid, self.a11y_address, timeout))
            time.sleep(0.1)

    def start(self, width=1280, height=900, window_manager=True):
        self.say("a new display%s and the accessibility bus" %
                 (" with openbox" if window_manager else ", no window manager"))
        self.start_display(width, height)
        self.window_manager = window_manager
        if window_manager:
            self.start_window_manager()
        self.start_accessibility_bus()

    # ----- the program

    def _base_env(self):
        env = dict(os.environ)
        os.makedirs(self.home, exist_ok=True)
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": self.lang,
        })
        return env

    def launch(self):
        """Starts larkwing as a user would, and waits until its first window shows."""
        env = self._base_env()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "QT_ACCESSIBILITY": "1"})
        env.pop("QT_QPA_PLATFORMTHEME", None)
        self.app_runs += 1
        self.say("start larkwing (run %d)" % self.app_runs)
        self.app_proc = self.procs.start("larkwing-%d" % self.app_runs, [self.program], env=env)
        self.wait_registered(30)
        self.wait_for(lambda: self.windows(), 30, "larkwing showed no window")
        if not self.window_manager:
            # Without a window manager the keyboard goes where the pointer is: the user's mouse
            # rests on the window.
            from Xlib import X
            from Xlib.ext import xtest
            x, y, w, h = self.wait_for(lambda: self.extents(self.window("Larkwing")), 15,
                                       "the program's window has no place on the screen")
            xtest.fake_input(self._xd, X.MotionNotify, x=x + w - 10, y=y + h - 10)
            self._xd.sync()
            time.sleep(0.3)
        return self.app_proc

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "Larkwing", "Larkwing")

    def wait_exit(self, timeout):
        """The program's exit status, or None when it still runs after timeout seconds."""
        try:
            return self.app_proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def db(self, sql, args=()):
        """Rows of a read-only query on the program's database."""
        path = os.path.join(self.data_dir, "larkwing.db")
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
        try:
            return con.execute(sql, args).fetchall()
        finally:
            con.close()

    # ----- eyes: the accessibility tree

    def app(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for a in desktop:
            try:
                if a is not None and a.get_process_id() == self.app_proc.pid:
                    return a
            except Exception:
                continue
        return None

    def windows(self):
        a = self.app()
        if a is None:
            return []
        out = []
        for w in a:
            try:
                if w is not None and w.getState().contains(self.atspi.STATE_SHOWING):
                    out.append(w)
            except Exception:
                continue
        return out

    def window(self, name=None, timeout=10):
        """A showing top-level window of the program; by its title when name is given."""
        def found():
            for w in self.windows():
                if name is None or name in (w.name or ""):
                    return w
            return None
        return self.wait_for(found, timeout, "no window %r; windows: %s" % (
            name, [w.name for w in self.windows()]))

    def _walk(self, root, max_nodes=20000):
        """Showing accessibles under root, breadth first."""
        showing = self.atspi.STATE_SHOWING
        queue = [root]
        seen = 0
        while queue and seen < max_nodes:
            node = queue.pop(0)
            seen += 1
            yield node
            try:
                n = node.childCount
            except Exception:
                continue
            for i in range(min(n, 500)):
                try:
                    c = node.getChildAtIndex(i)
                    if c is not None and c.getState().contains(showing):
                        queue.append(c)
                except Exception:
                    continue

    def all(self, role=None, name=None, within=None, exact=False):
        roots = [within] if within is not None else self.windows()
        out = []
        for r in roots:
            for node in self._walk(r):
                try:
                    if role is not None and node.getRoleName() != role:
                        continue
                    if name is not None:
                        n = node.name or ""
                        if (n != name) if exact else (name not in n):
                            continue
                    out.append(node)
                except Exception:
                    continue
        return out

    def find(self, role=None, name=None, within=None, timeout=10, exact=False):
        """The first showing accessible of that role (AT-SPI role name, e.g. "push button",
        "text", "menu item") whose name contains name; fails after timeout."""
        return self.wait_for(lambda: (self.all(role, name, within, exact) or [None])[0], timeout,
                             "found no %s named %r" % (role or "widget", name))

    def focused(self):
        """The widget that has the keyboard focus, or None. A list's current item says it is
        focused even while the list is not; an item counts only inside a focused list, and a
        focused field's viewport gives way to the field."""
        st_focused = self.atspi.STATE_FOCUSED
        items = ("list item", "table cell", "tree item")
        best = None
        for w in self.windows():
            if not w.getState().contains(self.atspi.STATE_ACTIVE):
                continue
            for node in self._walk(w):
                try:
                    if not node.getState().contains(st_focused):
                        continue
                    role = node.getRoleName()
                    parent = node.parent
                    parent_focused = parent is not None and \
                        parent.getState().contains(st_focused)
                    if role in items and not parent_focused:
                        continue
                    if role == "filler" and parent_focused:
                        continue
                    best = node
                except Exception:
                    continue
        return best

    def describe(self, acc):
        if acc is None:
            return "nothing"
        try:
            return "%s %r" % (acc.getRoleName(), acc.name)
        except Exception:
            return "a widget that went away"

    def text_of(self, acc):
        try:
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return None

    def caret_of(self, acc):
        return acc.queryText().caretOffset

    def extents(self, acc):
        e = acc.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    # ----- hands: XTest input

    def _keycode(self, keysym):
        from Xlib import X  # noqa: F401
        code = self._xd.keysym_to_keycode(keysym)
        if code == 0:
            raise JourneyFailed("no key for keysym %#x" % keysym)
        shifted = self._xd.keycode_to_keysym(code, 0) != keysym
        return code, shifted

    def _fake(self, kind, detail):
        from Xlib.ext import xtest
        xtest.fake_input(self._xd, kind, detail)

    def key(self, spec, pause=0.15):
        """Presses one chord: "Return", "ctrl+q", "shift+Tab", "alt+f", "ctrl+Return"."""
        from Xlib import X, XK
        parts = spec.split("+")
        mods = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}
        held = []
        for m in parts[:-1]:
            code, _ = self._keycode(XK.string_to_keysym(mods[m.lower()]))
            self._fake(X.KeyPress, code)
            held.append(code)
        name = parts[-1]
        sym = XK.string_to_keysym(name)
        if sym == 0 and len(name) == 1:
            sym = ord(name)
        if sym == 0:
            raise JourneyFailed("unknown key %r" % name)
        code, shifted = self._keycode(sym)
        shift = None
        if shifted and "shift" not in [m.lower() for m in parts[:-1]]:
            shift, _ = self._keycode(XK.string_to_keysym("Shift_L"))
            self._fake(X.KeyPress, shift)
        self._fake(X.KeyPress, code)
        self._fake(X.KeyRelease, code)
        if shift:
            self._fake(X.KeyRelease, shift)
        for c in reversed(held):
            self._fake(X.KeyRelease, c)
        self._xd.sync()
        time.sleep(pause)

    def type_text(self, text, pause=0.03):
        names = {" ": "space", "\n": "Return", "\t": "Tab"}
        from Xlib import XK
        for ch in text:
            if ch in names:
                self.key(names[ch], pause)
                continue
            sym = XK.string_to_keysym(ch)
            if sym == 0:
                sym = ord(ch) if ord(ch) < 0x100 else 0x1000000 | ord(ch)
            self.key_sym(sym, pause)

    def key_sym(self, sym, pause=0.03):
        from Xlib import X, XK
        code, shifted = self._keycode(sym)
        shift = self._keycode(XK.string_to_keysym("Shift_L"))[0] if shifted else None
        if shift:
            self._fake(X.KeyPress, shift)
        self._fake(X.KeyPress, code)
        self._fake(X.KeyRelease, code)
        if shift:
            self._fake(X.KeyRelease, shift)
        self._xd.sync()
        time.sleep(pause)

    def click(self, acc, button=1, double=False):
        """A real mouse click in the middle of the widget."""
        x, y, w, h = self.extents(acc)
        self.check(w > 0 and h > 0, "%s has no size to click (%dx%d)" % (self.describe(acc), w, h))
        self.click_at(x + w // 2, y + h // 2, button, double)

    def click_at(self, x, y, button=1, double=False):
        from Xlib import X
        from Xlib.ext import xtest
        xtest.fake_input(self._xd, X.MotionNotify, x=x, y=y)
        self._xd.sync()
        time.sleep(0.1)
        for _ in range(2 if double else 1):
            self._fake(X.ButtonPress, button)
            self._fake(X.ButtonRelease, button)
            self._xd.sync()
            time.sleep(0.05)
        time.sleep(0.2)

    def wheel(self, acc, clicks, down=True):
        """Turns the mouse wheel by clicks notches, the mouse resting in the middle of the widget
        (XTest buttons 5 down, 4 up)."""
        from Xlib import X
        from Xlib.ext import xtest
        x, y, w, h = self.extents(acc)
        self.check(w > 0 and h > 0, "%s has no size to point at (%dx%d)" %
                   (self.describe(acc), w, h))
        xtest.fake_input(self._xd, X.MotionNotify, x=x + w // 2, y=y + h // 2)
        self._xd.sync()
        time.sleep(0.1)
        for _ in range(clicks):
            self._fake(X.ButtonPress, 5 if down else 4)
            self._fake(X.ButtonRelease, 5 if down else 4)
            self._xd.sync()
            time.sleep(0.1)
        time.sleep(0.2)

    def close_window(self, acc_window):
        """The window manager's close, as its title bar's close button asks it: a
        _NET_CLOSE_WINDOW request for the X window that has that title."""
        target = self._x_window_named(acc_window.name)
        self.check(target is not None, "no X window titled %r" % acc_window.name)
        self._ask_close(target)

    def close_windows_except(self, title):
        """The window manager's close for every window of the program but the one titled so."""
        for w, name in self._x_clients():
            if name != title:
                self._ask_close(w)

    def _ask_close(self, target):
        from Xlib import X, protocol
        root = self._xd.screen().root
        atom = self._xd.intern_atom("_NET_CLOSE_WINDOW")
        ev = protocol.event.ClientMessage(window=target, client_type=atom,
                                          data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self._xd.sync()
        time.sleep(0.3)

    def _x_clients(self):
        """(window, title) of the program's managed windows."""
        root = self._xd.screen().root
        clients = root.get_full_property(self._xd.intern_atom("_NET_CLIENT_LIST"), 0)
        pid_atom = self._xd.intern_atom("_NET_WM_PID")
        name_atom = self._xd.intern_atom("_NET_WM_NAME")
        out = []
        for wid in (clients.value if clients else []):
            w = self._xd.create_resource_object("window", wid)
            try:
                pid = w.get_full_property(pid_atom, 0)
                if self.app_proc is not None and pid and pid.value[0] != self.app_proc.pid:
                    continue
                name = w.get_full_property(name_atom, 0)
                text = name.value.decode("utf-8", "replace") if name else (w.get_wm_name() or "")
            except Exception:
                continue
            out.append((w, text))
        return out

    def _x_window_named(self, title):
        for w, name in self._x_clients():
            if name == title:
                return w
        return None

    def dump_tree(self, label):
        """The showing accessibility tree, one widget a line, into the output folder."""
        if not hasattr(self, "atspi") or self.app_proc is None:
            return
        lines = []

        def walk(node, depth):
            if len(lines) > 5000:
                return
            try:
                st = node.getState()
                flags = "".join(c for c, s in (("F", self.atspi.STATE_FOCUSED),
                                               ("A", self.atspi.STATE_ACTIVE),
                                               ("C", self.atspi.STATE_CHECKED),
                                               ("S", self.atspi.STATE_SELECTED))
                                if st.contains(s))
                x, y, w, h = self.extents(node)
                lines.append("%s%s %r [%s] %d,%d %dx%d" % ("  " * depth, node.getRoleName(),
                                                         node.name, flags, x, y, w, h))
                for i in range(min(node.childCount, 200)):
                    c = node.getChildAtIndex(i)
                    if c is not None and c.getState().contains(self.atspi.STATE_SHOWING):
                        walk(c, depth + 1)
            except Exception:
                return
        try:
            for w in self.windows():
                walk(w, 0)
        except Exception:
            return
        with open(os.path.join(self.out, "tree-%s.txt" % label), "w") as f:
            f.write("\n".join(lines) + "\n")

    # ----- a picture of the screen

    def grab(self, x, y, w, h):
        """The screen's pixels in the rectangle as rows of (r, g, b) tuples."""
        from Xlib import X
        root = self._xd.screen().root
        img = root.get_image(x, y, w, h, X.ZPixmap, 0xffffffff)
        data = img.data
        return [[(data[(r * w + c) * 4 + 2], data[(r * w + c) * 4 + 1], data[(r * w + c) * 4])
                 for c in range(w)] for r in range(h)]

    def screenshot(self, label):
        if self._xd is None:
            return None
        self._shots += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self._shots, label))
        try:
            from Xlib import X
            root = self._xd.screen().root
            g = root.get_geometry()
            img = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xffffffff)
            data = img.data
            rows = []
            for y in range(g.height):
                line = data[y * g.width * 4:(y + 1) * g.width * 4]
                px = bytearray(g.width * 3)
                px[0::3] = line[2::4]
                px[1::3] = line[1::4]
                px[2::3] = line[0::4]
                rows.append(b"\0" + bytes(px))

            def chunk(kind, payload):
                c = struct.pack(">I", len(payload)) + kind + payload
                return c + struct.pack(">I", zlib.crc32(kind + payload) & 0xffffffff)
            png = (b"\x89PNG\r\n\x1a\n" +
                   chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height, 8, 2, 0, 0, 0)) +
                   chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
            with open(path, "wb") as f:
                f.write(png)
            return path
        except Exception as e:  # a picture is a help, never the reason a journey fails
            self.say("screenshot failed: %s" % e)
            return None

    def finish(self):
        self.procs.stop_all()
        shutil.rmtree(self.work, ignore_errors=True)


def expected_failures(name):
    """The defects a journey is known to run into: (defect, fragment of the fault's text) pairs
    from journeys/expected_failures, lines "<journey> | <defect> | <fragment>"."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "expected_failures")
    out = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split("|")]
        if len(parts) == 3 and parts[0] == name:
            out.append((parts[1], parts[2]))
    return out


def verdict(faults, reached_end, expected):
    """pass, expected failure or FAIL, with the reason, for the faults a run recorded."""
    unexplained = [f for f in faults if not any(frag in f for _, frag in expected)]
    met = [d for d, frag in expected if any(frag in f for f in faults)]
    gone = [d for d, frag in expected if not any(frag in f for f in faults)]
    if unexplained:
        return False, "FAIL: " + "; ".join(unexplained)
    if reached_end and gone:
        return False, ("FAIL: no longer fails on %s: take it off journeys/expected_failures"
                       % "; ".join(gone))
    if met:
        return True, "expected failure: " + "; ".join(met)
    return True, "pass"


def run(steps, lang="en", window_manager=True):
    """The entry point of a journey script: larkwing's path and the output folder come from the
    command line (run_journey passes them). Exit 0 when the run is as expected, 1 otherwise."""
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    program, out = sys.argv[1], sys.argv[2]
    j = Journey(name, program, out, lang)
    reached_end = False
    try:
        j.start(window_manager=window_manager)
        steps(j)
        reached_end = True
    except JourneyFailed as e:
        j.say("FAULT: %s (the journey stops here)" % e)
        j.faults.append(str(e))
    except Exception:
        j.say("the journey itself broke:\n" + traceback.format_exc())
        j.screenshot("broken")
        j.faults.append("the journey broke: " + traceback.format_exc().strip().splitlines()[-1])
    finally:
        j.finish()
    ok, text = verdict(j.faults, reached_end, expected_failures(name))
    j.say(text)
    with open(os.path.join(out, "result"), "w") as f:
        f.write(text + "\n")
    sys.exit(0 if ok else 1)

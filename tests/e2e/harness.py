"""Drives the real tessaly executable through an X server, as a user would.

Every wait polls for a fact (a window title, a log line, a file, the
process's end) until a generous deadline; nothing waits a fixed time.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

DEADLINE = 90.0  # seconds; the machine may be a loaded 2-core one
POLL = 0.05


class Failure(Exception):
    pass


def wait_until(what, probe, deadline=DEADLINE):
    """Calls probe until it returns something truthy and returns that."""
    end = time.monotonic() + deadline
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out after {deadline:.0f} s waiting for {what}")
        time.sleep(POLL)


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


# --- the X server ----------------------------------------------------------


class XServer:
    """An Xvfb of the test's own, as xvfb-run would start it, with two changes.

    -noreset: every xdotool call is a client of its own, and without it the
    server resets whenever its last client leaves; a program connecting
    during a reset can fail ("could not connect to display").
    -displayfd: the server picks a free display itself, so tests started
    together never race for a number, and the test waits for its server to
    end (xvfb-run kills its server without waiting).
    """

    def __enter__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        # The server writes its display number once it accepts connections.
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure(f"Xvfb did not start (status {self.process.wait()})")
        os.environ["DISPLAY"] = f":{number}"
        os.environ.pop("XAUTHORITY", None)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        return False


# --- xdotool ---------------------------------------------------------------


def find_windows(title_regex):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex],
                           capture_output=True, text=True)
    return [int(w) for w in found.stdout.split()]


def window_name(wid):
    got = subprocess.run(["xdotool", "getwindowname", str(wid)], capture_output=True, text=True)
    return got.stdout.strip() if got.returncode == 0 else None


def wait_window(title_regex, app=None, deadline=DEADLINE):
    def shown():
        if app:
            app.check_running()
        return (find_windows(title_regex) or [None])[0]
    return wait_until(f"a window titled /{title_regex}/", shown, deadline)


def window_visible(wid):
    visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"],
                             capture_output=True, text=True).stdout.split()
    return str(wid) in visible


def wait_window_gone(wid, deadline=DEADLINE):
    wait_until(f"window {wid} to close", lambda: not window_visible(wid), deadline)


def focus(wid):
    # Xvfb runs no window manager, so windowactivate fails; windowfocus
    # gives the keyboard focus directly.
    run(["xdotool", "windowfocus", "--sync", str(wid)])


def key(*keys):
    # Without --window the keys go through XTEST, as a keyboard's would.
    run(["xdotool", "key", "--delay", "60", *keys])


def type_text(text):
    run(["xdotool", "type", "--delay", "20", text])


def clipboard_text():
    """The clipboard's text, as the focused program offers it; None while it offers none."""
    try:
        got = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return got.stdout if got.returncode == 0 else None


def geometry(wid):
    out = run(["xdotool", "getwindowgeometry", "--shell", str(wid)])
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot(wid, path):
    x, y, w, h = geometry(wid)
    display = os.environ["DISPLAY"]
    run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{w}x{h}", "-i", f"{display}+{x},{y}",
         "-frames:v", "1", path])
    return path


def grey_pixels(wid):
    """The window's picture as it is on screen, one byte per pixel, without the
    pointer: (width, height, bytes)."""
    x, y, w, h = geometry(wid)
    display = os.environ["DISPLAY"]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{w}x{h}",
                          "-i", f"{display}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         check=True, capture_output=True).stdout
    return w, h, raw


def band(pixels, top, bottom):
    """Rows top..bottom-1 of a grey_pixels picture."""
    w, _, raw = pixels
    return raw[top * w:bottom * w]


def click(wid, x, y):
    """A left click at (x, y) inside the window, as a mouse makes it."""
    left, top, _, _ = geometry(wid)
    run(["xdotool", "mousemove", "--sync", str(left + x), str(top + y), "click", "1"])


def move_window(wid, x, y):
    """Moves the window, as dragging its title bar would."""
    run(["xdotool", "windowmove", "--sync", str(wid), str(x), str(y)])


def move_pointer_away():
    """Puts the pointer where no window is, so nothing shows as hovered."""
    run(["xdotool", "mousemove", "--sync", "0", "1023"])


# --- ffprobe ---------------------------------------------------------------


def probe(path):
    out = run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", path])
    return json.loads(out)


def video_stream(info):
    return next(s for s in info["streams"] if s["codec_type"] == "video")


def duration(info):
    return float(info["format"]["duration"])


# --- the application -------------------------------------------------------


class App:
    """One tessaly process with fresh home, config and runtime folders."""

    def __init__(self, tessaly, workdir, shortcuts=None):
        self.tessaly = os.path.abspath(tessaly)
        self.workdir = workdir
        self.lines = []
        self.lock = threading.Lock()
        self.process = None
        home = os.path.join(workdir, "home")
        config = os.path.join(home, ".config")
        runtime = os.path.join(workdir, "runtime")
        for folder in (home, config, runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(runtime, 0o700)
        if shortcuts:
            write_shortcuts(config, shortcuts)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("QT_", "XDG_"))}
        self.env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        QT_QPA_PLATFORM="xcb")

    def start(self, *args):
        self.process = subprocess.Popen([self.tessaly, *args], env=self.env, cwd=self.workdir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def log_text(self, after=0):
        with self.lock:
            return "\n".join(self.lines[after:])

    def wait_line(self, regex, after=0, deadline=DEADLINE):
        """Waits for a log line matching regex among the lines from `after` on."""
        pattern = re.compile(regex)

        def seen():
            with self.lock:
                for line in self.lines[after:]:
                    if pattern.search(line):
                        return line
            self.check_running()
            return None
        return wait_until(f"the log line /{regex}/", seen, deadline)

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure(f"tessaly ended early with status {self.process.returncode}")

    def mark(self):
        with self.lock:
            return len(self.lines)

    def wait_exit(self, deadline=DEADLINE):
        """Waits for the process to end and returns its exit status."""
        wait_until("tessaly to end", lambda: self.process.poll() is not None, deadline)
        return self.process.returncode

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def write_shortcuts(config, shortcuts):
    """Writes the customKeyboardShortcuts preference as the Settings window would."""
    folder = os.path.join(config, "Tessaly")
    os.makedirs(folder, exist_ok=True)
    text = json.dumps(shortcuts, separators=(",", ":"))
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    with open(os.path.join(folder, "Tessaly.conf"), "w") as f:
        f.write(f'[General]\ncustomKeyboardShortcuts="{escaped}"\n')


def ctrl_alt(character):
    return {"character": character, "command": True, "shift": False, "option": True, "control": False}


class Workdir:
    """A fresh folder per test, kept only when the test fails."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="tessaly-e2e-")
        self.ok = False
        return self

    def __exit__(self, kind, value, tb):
        if kind is None:
            shutil.rmtree(self.path, ignore_errors=True)
        else:
            print(f"work folder kept: {self.path}")
        return False

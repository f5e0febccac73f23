"""The end-to-end paths: each starts tessaly under an X server of its own
and drives it through xdotool.

Usage: paths.py PATH --tessaly EXE --fixtures DIR --artifacts DIR
"""

import argparse
import hashlib
import os
import re
import shutil
import sys
import threading
import time

# Keep the source tree free of bytecode caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fixtures  # noqa: E402
from harness import (App, Failure, Workdir, XServer, band, click, clipboard_text, ctrl_alt, duration, find_windows,  # noqa: E402
                     focus, geometry, grey_pixels, key, move_pointer_away, move_window, probe, run, screenshot, type_text, video_stream,
                     wait_until, wait_window, wait_window_gone, window_visible)

# Commands without a default key get one, as a user would set in Settings.
SHORTCUTS = {
    "exportSeparateFiles": ctrl_alt("1"),
    "exportProxy": ctrl_alt("2"),
    "openSegments": ctrl_alt("3"),
    "openFaces": ctrl_alt("4"),
    "openAudioTracks": ctrl_alt("5"),
}
KEYS = {
    "exportSeparateFiles": "ctrl+alt+1",
    "exportProxy": "ctrl+alt+2",
    "openSegments": "ctrl+alt+3",
    "openFaces": "ctrl+alt+4",
    "openAudioTracks": "ctrl+alt+5",
}
MAIN_TITLE = "^Tessaly - {}$"
LOADED = r"tessaly\.VideoInfo: Loaded \d+ sync sample"
# Qt's own file dialog: "Save As" for a file, "Choose a folder..." for a folder.
SAVE_DIALOG = "^Save As$"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check(condition, message):
    if not condition:
        raise Failure(message)


def near(value, expected, tolerance, what):
    check(abs(value - expected) <= tolerance, f"{what}: {value:.3f}, expected {expected:.3f} +/- {tolerance}")


def same_stream(output, source, what):
    """The output is a stream copy: codec, size and frame rate of the source."""
    out, src = video_stream(probe(output)), video_stream(probe(source))
    for field in ("codec_name", "width", "height", "r_frame_rate"):
        check(out[field] == src[field], f"{what}: {field} {out[field]} differs from the source's {src[field]}")


class Path:
    def __init__(self, args, work):
        self.args = args
        self.work = work.path
        self.media = os.path.join(self.work, "media")
        self.out = os.path.join(self.work, "out")
        os.makedirs(self.media)
        os.makedirs(self.out)
        self.shots = os.path.join(args.artifacts, args.path)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.app = None

    def media_copy(self, fixture):
        target = os.path.join(self.media, os.path.basename(fixture))
        shutil.copyfile(fixture, target)
        return target

    def open(self, clip=None, shortcuts=SHORTCUTS):
        self.app = App(self.args.tessaly, self.work, shortcuts)
        mark = self.app.mark()
        if clip:
            self.app.start(clip)
            name = os.path.splitext(os.path.basename(clip))[0]
            self.main = wait_window(MAIN_TITLE.format(name), self.app)
            self.app.wait_line(LOADED, mark)
        else:
            self.app.start()
            self.main = wait_window("^Tessaly$", self.app)
        focus(self.main)
        return self.app

    def snap(self, wid, name):
        return screenshot(wid, os.path.join(self.shots, name + ".png"))

    def keys_on_main(self, *keys):
        focus(self.main)
        key(*keys)

    def save_as(self, dialog_title, path):
        """Types a full path into the file dialog that appears and presses Return.

        A dialog is mapped before its name field takes keys: what is typed
        then is lost. So the path is typed until the field, copied to the
        clipboard, holds it, and only then confirmed."""
        dialog = wait_window(dialog_title, self.app)
        focus(dialog)
        self.snap(dialog, "dialog")

        def field_holds_path():
            self.app.check_running()
            key("ctrl+a")
            type_text(path)
            key("ctrl+a", "ctrl+c")
            return clipboard_text() == path
        wait_until("the dialog's name field to take the path", field_holds_path)
        key("Return")
        wait_window_gone(dialog)

    def quit(self):
        self.keys_on_main("ctrl+q")
        status = self.app.wait_exit()
        check(status == 0, f"tessaly ended with status {status}")

    def close(self):
        if self.app:
            self.app.stop()


def cut_and_export(p):
    """Marks two ranges with the keys, undoes and redoes, exports them merged."""
    source = p.media_copy(fixtures.clip(p.args.fixtures))
    before = sha256(source)
    app = p.open(source)
    # -> is the 5 s jump: 5 I, 15 O; 20 I, 25 O.
    p.keys_on_main("Right", "i", "Right", "Right", "o", "Right", "i", "Right", "o")
    p.keys_on_main("ctrl+z", "ctrl+shift+z")
    p.snap(p.main, "marked")
    output = os.path.join(p.out, "merged.mp4")
    mark = app.mark()
    p.keys_on_main("ctrl+e")
    p.save_as(SAVE_DIALOG, output)
    app.wait_line(r"tessaly\.Status: Export complete \(2 segments\)", mark)
    p.snap(p.main, "exported")
    check(sorted(os.listdir(p.out)) == ["merged.mp4"], f"output folder holds {os.listdir(p.out)}")
    same_stream(output, source, "merged export")
    near(duration(probe(output)), 15.0, fixtures.GOP, "merged export length")
    check(sha256(source) == before, "the source file changed")
    p.quit()


def first_frame_md5(path, start=None):
    """The MD5 of the first decoded frame from `start`, as ffmpeg shows it."""
    seek = ["-ss", f"{start:.3f}"] if start is not None else []
    out = run(["ffmpeg", "-v", "error", *seek, "-i", path, "-map", "0:v:0", "-frames:v", "1", "-f", "framemd5", "-"])
    lines = [line for line in out.splitlines() if line and not line.startswith("#")]
    check(lines, f"no frame decoded from {path}")
    return lines[0].split(",")[-1].strip()


def rotated_cut_and_export(p):
    """A portrait phone clip: opens upright, a marked range exports exactly
    the keyframe range the timeline shows, starting with its frame."""
    source = p.media_copy(fixtures.phone_clip(p.args.fixtures))
    app = p.open(source)
    p.snap(p.main, "opened")
    # -> is the 5 s jump: 5 I, 10 O, both on keyframes.
    p.keys_on_main("Right", "i", "Right", "o")
    p.snap(p.main, "marked")
    output = os.path.join(p.out, "portrait.mp4")
    mark = app.mark()
    p.keys_on_main("ctrl+e")
    p.save_as(SAVE_DIALOG, output)
    app.wait_line(r"tessaly\.Status: Export complete", mark)
    same_stream(output, source, "portrait export")
    rotation = lambda path: [d.get("rotation") for d in video_stream(probe(path)).get("side_data_list", [])]
    check(rotation(output) == rotation(source), f"rotation {rotation(output)} differs from {rotation(source)}")
    near(duration(probe(output)), 5.0, 1.0 / fixtures.RATE, "portrait export length")
    check(first_frame_md5(output) == first_frame_md5(source, 5.0), "the export starts with another frame than 5 s")
    p.quit()


def detect_all(p, bounds):
    """Step: Detect All Shots (Shift+S) finds the fixture's shots."""
    mark = p.app.mark()
    p.keys_on_main("shift+s")
    line = p.app.wait_line(r"tessaly\.Status: (Detected \d+ shots?|No shot boundaries found)", mark)
    p.snap(p.main, "detected")
    check(line.endswith(f"Detected {len(bounds) - 1} shots"), f"expected {len(bounds) - 1} shots: {line}")


def export_separately(p, folder):
    """Step: Export Separate Files into `folder`; returns the files written."""
    os.makedirs(folder, exist_ok=True)
    mark = p.app.mark()
    p.keys_on_main(KEYS["exportSeparateFiles"])
    p.save_as("^Choose a folder for the exported segments$", folder)
    p.app.wait_line(r"tessaly\.Status: Exported \d+ separate files", mark)
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]


def check_one_file_per_shot(files, source, bounds):
    check(len(files) == len(bounds) - 1, f"expected {len(bounds) - 1} files, found {files}")
    for output, start, end in zip(files, bounds, bounds[1:]):
        name = os.path.basename(output)
        same_stream(output, source, name)
        near(duration(probe(output)), end - start, fixtures.GOP, f"{name} length")


def detect_and_export_separately(p):
    """Detect All Shots, then one file per shot, each within a GOP of its cut."""
    fixture, bounds = fixtures.four_shots(p.args.fixtures)
    source = p.media_copy(fixture)
    p.open(source)
    detect_all(p, bounds)
    check_one_file_per_shot(export_separately(p, p.out), source, bounds)
    p.quit()


# The Playlist window's rows of toolbar buttons and of its first item.
PLAYLIST_TOOLBAR = (4, 34)
PLAYLIST_FIRST_ROW = (40, 80)


def toolbar_buttons(pixels):
    """Column spans (left, right) of the toolbar's buttons, left to right: runs
    of dark pixels (icon and text) with less than 16 light columns inside."""
    width, _, raw = pixels
    top, bottom = PLAYLIST_TOOLBAR
    spans = []
    for x in range(width):
        if not any(raw[y * width + x] < 128 for y in range(top, bottom)):
            continue
        if spans and x - spans[-1][1] < 16:
            spans[-1][1] = x
        else:
            spans.append([x, x])
    return spans


def settled_pixels(wid):
    """The window's picture once two captures in a row agree."""
    last = [None]

    def same():
        now = grey_pixels(wid)
        agreed = now == last[0]
        last[0] = now
        return now if agreed else None
    return wait_until("the window to settle", same)


def find_visually_similar_in_playlist(p, playlist, adds_segments=True):
    """Step: Playlist > Find > Visually Similar > From Current Frame, the Find
    button clicked with the mouse and the menus gone through with their keys;
    waits for the batch scan to end.

    While a batch scan runs the Find button gives way to the scan's Cancel
    button, and a finished item shows its new segment count, so the scan has
    ended once the item's row has changed and the toolbar looks as before."""
    # At the screen's right edge, beside the main window, which would
    # otherwise cover it.
    screen_width = int(run(["xdotool", "getdisplaygeometry"]).split()[0])
    _, _, main_width, _ = geometry(p.main)
    _, _, width, _ = geometry(playlist)
    check(main_width + width <= screen_width, "the Playlist window does not fit beside the main window")
    move_window(playlist, screen_width - width, 0)
    focus(p.main)
    move_pointer_away()
    idle = settled_pixels(playlist)
    buttons = toolbar_buttons(idle)
    check(len(buttons) == 2, f"expected the Find and Export buttons, found spans {buttons}")
    # Each menu that opens is a window of its own.
    (left, right), windows = buttons[0], set(find_windows(".*"))
    opened = lambda count: len(set(find_windows(".*")) - windows) >= count  # noqa: E731
    click(playlist, (left + right) // 2, sum(PLAYLIST_TOOLBAR) // 2)
    wait_until("the Find menu", lambda: opened(1))
    key("Down", "Right")
    wait_until("the Visually Similar menu", lambda: opened(2))
    key("Return")
    wait_until("the menus to close", lambda: not opened(1))
    focus(p.main)
    move_pointer_away()

    if not adds_segments:
        return
    def ended():
        now = grey_pixels(playlist)
        return (band(now, *PLAYLIST_FIRST_ROW) != band(idle, *PLAYLIST_FIRST_ROW) and
                band(now, *PLAYLIST_TOOLBAR) == band(idle, *PLAYLIST_TOOLBAR))
    wait_until("the batch scan to end", ended)
    p.snap(playlist, "batch-scanned")


def batch_scan_adds_no_footage_twice(p):
    """Detect All Shots, then a playlist batch scan over the open file: what
    it finds lies inside the shots and is merged into them, so the export
    still holds each shot once."""
    fixture, bounds = fixtures.four_shots(p.args.fixtures)
    source = p.media_copy(fixture)
    p.open(source)
    detect_all(p, bounds)
    mark = p.app.mark()
    # The open file is the playlist's item.
    find_visually_similar_in_playlist(p, open_playlist(p), adds_segments=False)
    p.app.wait_line(r"tessaly\.ShotDetection: detect complete", mark)
    check_one_file_per_shot(export_separately(p, p.out), source, bounds)
    p.quit()


def find_similar_and_export(p):
    """Find Visually Similar from the first shot finds its return; both export."""
    fixture, occurrences = fixtures.returning_shot(p.args.fixtures)
    source = p.media_copy(fixture)
    app = p.open(source)
    mark = app.mark()
    p.keys_on_main("f")
    line = app.wait_line(r"tessaly\.Status: (Added|No) ", mark)
    p.snap(p.main, "found")
    check(f"Added {len(occurrences)} visually similar shots" in line, f"expected {len(occurrences)} shots: {line}")
    output = os.path.join(p.out, "similar.mp4")
    mark = app.mark()
    p.keys_on_main("ctrl+e")
    p.save_as(SAVE_DIALOG, output)
    app.wait_line(rf"tessaly\.Status: Export complete \({len(occurrences)} segments\)", mark)
    same_stream(output, source, "merged export")
    expected = sum(end - start for start, end in occurrences)
    near(duration(probe(output)), expected, fixtures.GOP, "merged export length")
    p.quit()


WINDOWS = [
    ("Segments", KEYS["openSegments"]),
    ("Faces", KEYS["openFaces"]),
    ("Audio Tracks", KEYS["openAudioTracks"]),
    ("File Info", "ctrl+alt+i"),
    ("Logs", "ctrl+alt+l"),
    ("Help", "ctrl+shift+slash"),
]


def open_each_window(p):
    """Opens the auxiliary windows one after the other, each with its key."""
    p.open(p.media_copy(fixtures.clip(p.args.fixtures)))
    p.snap(p.main, "main")
    open_playlist(p)
    for title, keys in WINDOWS:
        p.keys_on_main(keys)
        p.snap(wait_window(f"^{title}$", p.app), title.lower().replace(" ", "-"))
    p.quit()


def open_playlist(p):
    """Step: the Playlist window (Ctrl+Shift+P); returns it."""
    p.keys_on_main("ctrl+shift+p")
    playlist = wait_window("^Playlist$", p.app)
    p.snap(playlist, "playlist")
    return playlist


def quit_during_export(p):
    """Ctrl+Q during a proxy export asks; Quit Anyway ends with status 0 and
    leaves no output and no temporary file. With nothing running Ctrl+Q ends
    at once."""
    app = p.open(p.media_copy(fixtures.long_clip(p.args.fixtures)))
    output = os.path.join(p.out, "proxy.mp4")
    p.keys_on_main(KEYS["exportProxy"])
    p.save_as(SAVE_DIALOG, output)
    # The writer fills a hidden file beside the destination while it runs.
    wait_until("the proxy's temporary file", lambda: os.listdir(p.out))
    p.keys_on_main("ctrl+q")
    alert = wait_window("^Export in Progress$", app)
    focus(alert)
    p.snap(alert, "export-in-progress")
    # Cancel is the default button; Quit Anyway follows it.
    key("Tab", "space")
    status = app.wait_exit()
    check(status == 0, f"tessaly ended with status {status}")
    left = os.listdir(p.out)
    check(not left, f"the export left {left}")

    p.open()
    p.quit()


def quit_during_detection(p):
    """Ctrl+Q while Detect All Shots decodes a 1080p movie ends the process
    soon after its window goes, whatever the detection was doing. Prints the
    times (a busy machine's figures are the ones that matter)."""
    app = p.open(p.media_copy(fixtures.hd_keyframes_clip(p.args.fixtures)))
    mark = app.mark()
    ended = []
    threading.Thread(target=lambda: ended.append((app.process.wait(), time.monotonic())), daemon=True).start()
    # The program takes the keys in order: the detection has started when
    # the quit comes, and is far from done. The window cannot go before the
    # Ctrl+Q is sent and is seen gone only at a later look: the process's
    # end is timed from both, which bracket the moment the window went.
    p.keys_on_main("shift+s")
    sent = time.monotonic()
    key("ctrl+q")
    window = p.main
    wait_until("the window to close or the process to end", lambda: ended or not window_visible(window))
    gone = time.monotonic()
    status = app.wait_exit()
    wait_until("the exit to be seen", lambda: ended)
    exited = ended[0][1]
    left = "left work that did not stop" if "Left work that did not stop in time" in app.log_text(mark) else "all work stopped"
    check(not re.search(r"tessaly\.Status: (Detected|No shot)", app.log_text(mark)), "the detection ended before the quit")
    print(f"quit during Detect All Shots: process ended {exited - sent:.2f} s after Ctrl+Q was sent, "
          f"{exited - gone:.2f} s after its window was seen gone ({left}); load average {os.getloadavg()[0]:.1f}")
    check(status == 0, f"tessaly ended with status {status}")


PATHS = {
    "batch_scan_adds_no_footage_twice": batch_scan_adds_no_footage_twice,
    "cut_and_export": cut_and_export,
    "detect_and_export_separately": detect_and_export_separately,
    "find_similar_and_export": find_similar_and_export,
    "open_each_window": open_each_window,
    "quit_during_detection": quit_during_detection,
    "quit_during_export": quit_during_export,
    "rotated_cut_and_export": rotated_cut_and_export,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path", choices=sorted(PATHS))
    parser.add_argument("--tessaly", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    with Workdir() as work, XServer():
        p = Path(args, work)
        try:
            PATHS[args.path](p)
        except Exception:
            if p.app:
                # What every window showed when the path failed: a wait on
                # pixels that times out says nothing of what it saw instead.
                for n, wid in enumerate(find_windows(".*")):
                    try:
                        p.snap(wid, f"failed-{n}")
                    except Exception as e:  # noqa: BLE001 - the first failure is the one to report
                        print(f"no screenshot of window {wid}: {e}")
                print(f"---- screenshots: {p.shots} ----")
                print("---- tessaly output ----")
                print(p.app.log_text())
            raise
        finally:
            p.close()
    print(f"{args.path}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

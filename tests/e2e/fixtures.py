"""Clips for the end-to-end paths, made once per build tree with the ffmpeg tool.

Every clip has a keyframe each second (25 frames at 25 fps), so an export
widened to keyframes stays within one second of the range asked for.
"""

import os
import subprocess

RATE = 25
GOP = 1.0  # seconds between keyframes
X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", str(RATE), "-keyint_min", str(RATE),
        "-sc_threshold", "0", "-pix_fmt", "yuv420p"]
AAC = ["-c:a", "aac", "-b:a", "64k"]


def x264_threads(height):
    """x264's output changes with its thread count, which it picks from the
    machine's cores; this is what it picks on 8 cores (1.5 a core, at most one
    for every two rows of 16 pixels), so every machine makes the same clips."""
    return ["-threads", str(min(12, max(1, (height + 15) // 16 // 2)))]


# Still or slowly changing patterns that the shot detector tells apart.
# testsrc2 is left out: Detect All Shots splits it 3.4 s in, where no frame
# differs from the one before by more than 2 % (ffmpeg's scene score).
PATTERNS = ["smptebars", "rgbtestsrc", "mandelbrot", "yuvtestsrc"]


def _generate(folder, name, args):
    """Makes folder/name once; parallel tests may race, so write then rename."""
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, name)
    if os.path.exists(out):
        return out
    tmp = os.path.join(folder, f".tmp-{os.getpid()}-{name}")
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args, tmp], check=True)
    os.replace(tmp, out)
    return out


def clip(folder):
    """30 s of a moving pattern with a tone."""
    return _generate(folder, "clip.mp4",
                     ["-f", "lavfi", "-i", f"testsrc2=size=320x240:rate={RATE}:duration=30",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30",
                      *X264, *x264_threads(240), *AAC, "-shortest"])


def shots(folder, name, patterns, cuts, length):
    """Shots of the given patterns, cut at the given times (seconds, on keyframes)."""
    bounds = [0, *cuts, length]
    graph, labels = "", ""
    for i, pattern in enumerate(patterns):
        frames = round((bounds[i + 1] - bounds[i]) * RATE)
        graph += (f"{pattern}=s=320x240:r={RATE},trim=end_frame={frames},setpts=PTS-STARTPTS,"
                  f"format=yuv420p,setsar=1[s{i}];")
        labels += f"[s{i}]"
    graph += f"{labels}concat=n={len(patterns)}:v=1:a=0[v]"
    return _generate(folder, name, ["-filter_complex", graph, "-map", "[v]", *X264, *x264_threads(240)])


def four_shots(folder):
    """Cuts at 3, 7 and 12 s; 16 s long."""
    return shots(folder, "four_shots.mp4", PATTERNS, [3, 7, 12], 16), [0, 3, 7, 12, 16]


def returning_shot(folder):
    """Colour bars 0-4 s, other shots, and the bars again 11-15 s."""
    patterns = ["smptebars", "testsrc2", "mandelbrot", "smptebars"]
    return shots(folder, "returning_shot.mp4", patterns, [4, 8, 11], 15), [(0, 4), (11, 15)]


def long_clip(folder):
    """An hour of a moving pattern: a proxy of it takes far longer than the test."""
    return _generate(folder, "long_clip.mp4",
                     ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=3600",
                      "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p",
                      *x264_threads(120)])


def hd_keyframes_clip(folder):
    """Fifteen minutes of 1080p, one frame a second, each a keyframe: Detect
    All Shots decodes a full-size picture for each, for longer than a test
    waits to quit."""
    return _generate(folder, "hd_intra_clip.mp4",
                     ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1:duration=900",
                      "-c:v", "libx264", "-preset", "ultrafast", "-g", "1", "-pix_fmt", "yuv420p",
                      *x264_threads(1080)])


def phone_clip(folder):
    """12 s of a moving pattern stored landscape, shown portrait (a 90 degree
    display matrix, as phones write), with a tone."""
    stored = _generate(folder, "phone_stored.mp4",
                       ["-f", "lavfi", "-i", f"testsrc2=size=320x180:rate={RATE}:duration=12",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12",
                        *X264, *x264_threads(180), *AAC, "-shortest"])
    # The ffmpeg tool writes a display matrix only when copying.
    return _generate(folder, "phone.mp4", ["-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90"])

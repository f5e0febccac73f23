#!/usr/bin/python3
"""Fails when a file under src/ includes a header across the layer rule.

Dependencies point one way:

    platform <- pipeline <- engines (detection, recognition, audio-scan)
    platform <- core <- export <- scans <- playlist
             <- widgets <- export/ui <- scans/ui <- playlist/ui <- (editor, windows) <- app <- main.cpp

- platform includes only platform, and its folders point one way too:
  system <- media <- (vision, speech).
- pipeline includes platform and pipeline.
- An engine includes platform, pipeline and its own folder: never core,
  never another engine.
- core includes platform, core and the record headers (the engines' and the
  pipeline's), nothing else.
- export, scans and playlist include any lower layer (the engines and the
  pipeline count as lower) and their own folder.
- Every widget folder is a room of its own: widgets/ (the pieces every
  window shares), the `ui/` subfolder of each model folder (ranked as its
  model folder is), then editor and windows. A widget folder includes any
  model layer, its own folder and the widget folders below it; never one
  above it, nor one beside it (editor and windows never include each other).
- app (the application: menus, settings, the windows it registers) includes
  anything but main.cpp; nothing but main.cpp includes it.
- A helper program's folder (speech-worker) includes only platform and its
  own folder, and nothing includes it.

Folders beside each other (one step of the chains above) may not include
one another, so no two folders can include each other.

A record header is a plain header an engine keeps for the records the view
model's state holds. It is recognised by its name: `*Records.h`,
`*Configuration.h`, or a name listed in RECORD_HEADER_NAMES. A record header
itself includes only the platform layer, record headers of its own engine
and the pipeline's record headers (PIPELINE_RECORD_HEADERS: the scan
progress every engine reports), so including one never pulls in an
engine's implementation.

Only quoted includes of the form "folder/File.h" are checked; system and
library headers in angle brackets are not.

Known violations that are being removed are listed in
scripts/layer-allowlist.txt, one `<file> <included header>` per line. A line
that no longer matches an include fails the check too, so the list only
shrinks.

Usage: check-layers.py [--root DIR] [--allowlist FILE]
Exit status: 0 when every include follows the rule, 1 otherwise.
"""

import argparse
import fnmatch
import pathlib
import re
import sys

PLATFORM = "platform"
# The platform's folders, lowest first; the folders of one step sit beside
# each other.
PLATFORM_STEPS = [{"system"}, {"media"}, {"vision", "speech"}]
PIPELINE = "pipeline"
ENGINES = {"detection", "recognition", "audio-scan"}
CORE = "core"
APPLICATION_LAYERS = ["export", "scans", "playlist"]  # lowest first
WIDGET_KIT = "widgets"
WINDOW_FOLDERS = {"editor", "windows"}
APP = "app"
HELPER_PROGRAMS = {"speech-worker"}

RECORD_HEADER_PATTERNS = ["*Records.h", "*Configuration.h"]
RECORD_HEADER_NAMES = {"TranscriptWord.h"}
PIPELINE_RECORD_HEADERS = {"pipeline/ScanProgress.h"}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def is_record_header(header):
    if header in PIPELINE_RECORD_HEADERS:
        return True
    folder, _, name = header.partition("/")
    if folder not in ENGINES or "/" in name:
        return False
    return name in RECORD_HEADER_NAMES or any(fnmatch.fnmatchcase(name, p) for p in RECORD_HEADER_PATTERNS)


def layer_of(relative):
    """The layer name of a path relative to src/: a top folder, a model
    folder's 'ui' room ('scans/ui'), or 'main'."""
    parts = relative.split("/")
    if len(parts) == 1:
        return "main"
    if "ui" in parts[1:-1]:
        return f"{parts[0]}/ui"
    return parts[0]


def steps():
    """The chain from core up, lowest first: each step a set of layers that
    sit beside each other."""
    models = [CORE] + APPLICATION_LAYERS
    return ([{layer} for layer in models] + [{WIDGET_KIT}] + [{f"{layer}/ui"} for layer in models]
            + [WINDOW_FOLDERS, {APP}, {"main"}])


def rank(layer, chain=None):
    """Position of `layer` in `chain` (steps() by default); None outside it."""
    for position, step in enumerate(steps() if chain is None else chain):
        if layer in step:
            return position
    return None


def platform_violation(source, header):
    """Why platform file `source` may not include platform header `header`, or None."""
    own, target = source.split("/")[1], header.split("/")[1]
    own_rank, target_rank = rank(own, PLATFORM_STEPS), rank(target, PLATFORM_STEPS)
    if own_rank is None:
        return f"platform/{own}/ is not a known platform folder"
    if target_rank is None:
        return f"platform/{target}/ is not a known platform folder"
    if own == target or target_rank < own_rank:
        return None
    where = "beside" if target_rank == own_rank else "above"
    return f"platform/{own} may not include platform/{target}, which sits {where} it"


def violation(source, header):
    """Why `source` (relative to src/) may not include `header`, or None."""
    own = layer_of(source)
    target = layer_of(header)
    if own == PLATFORM:
        return platform_violation(source, header) if target == PLATFORM else "platform includes only platform/"
    if target == PLATFORM:
        return None
    if own in HELPER_PROGRAMS:
        return None if target == own else "a helper program includes only platform/ and its own folder"
    if target in HELPER_PROGRAMS:
        return "nothing includes a helper program's folder"
    if own == PIPELINE:
        return None if target == PIPELINE else "pipeline includes only platform/ and pipeline/"
    if own in ENGINES:
        if is_record_header(source):
            if (target == own and is_record_header(header)) or header in PIPELINE_RECORD_HEADERS:
                return None
            return "a record header includes only platform/, its own engine's record headers and the pipeline's"
        if target in (PIPELINE, own):
            return None
        return "an engine includes only platform/, pipeline/ and its own folder"
    if own == CORE:
        if target == CORE or is_record_header(header):
            return None
        if target in ENGINES:
            return "core includes an engine's record headers only"
        return "core includes only platform/, core/ and the engines' record headers"
    own_rank = rank(own)
    if own_rank is None:
        return f"{own}/ is not a known layer"
    if target in ENGINES or target == PIPELINE:
        return None
    target_rank = rank(target)
    if target_rank is None:
        return f"{target}/ is not a known layer"
    if target_rank < own_rank or target == own:
        return None
    where = "beside" if target_rank == own_rank else "above"
    return f"{own} may not include {target}, which sits {where} it"


def read_allowlist(path):
    allowed = set()
    if path is None or not path.exists():
        return allowed
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            source, header = line.split()
            allowed.add((source, header))
    return allowed


def check(root, allowlist_path):
    src = root / "src"
    allowed = read_allowlist(allowlist_path)
    seen_allowed = set()
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        source = path.relative_to(src).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            header = match.group(1)
            reason = violation(source, header)
            if reason is None:
                continue
            key = (f"src/{source}", header)
            if key in allowed:
                seen_allowed.add(key)
                continue
            problems.append(f"src/{source}:{number}: includes {header}: {reason}")
    for source, header in sorted(allowed - seen_allowed):
        problems.append(f"{allowlist_path}: '{source} {header}' is no longer included; delete the line")
    return problems


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description="Check the include layering of src/.")
    parser.add_argument("--root", type=pathlib.Path, default=here.parent)
    parser.add_argument("--allowlist", type=pathlib.Path, default=None)
    args = parser.parse_args()
    allowlist = args.allowlist if args.allowlist is not None else args.root / "scripts" / "layer-allowlist.txt"
    problems = check(args.root, allowlist)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    print("layer check: every include follows the layer rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs scripts/check-layers.py on tiny source trees made for each case."""

import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


def run(files, allowlist=None, as_program=False):
    """Writes `files` ({path below src/: text}) into a temporary tree and checks
    it; returns the exit status and the output."""
    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        for name, text in files.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        list_path = root / "allowlist.txt"
        list_path.write_text(allowlist or "")
        if as_program:
            result = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root), "--allowlist", str(list_path)],
                                    capture_output=True, text=True)
            return result.returncode, result.stdout
        problems = check_layers.check(root, list_path)
        return (1 if problems else 0), "\n".join(problems)


def include(header):
    return f'#include "{header}"\n#include <QString>\n'


# A tree that follows the rule, including every kind of allowed step.
GOOD = {
    "platform/system/Log.h": "#pragma once\n",
    "platform/media/MediaTime.h": include("platform/system/Log.h"),
    "platform/vision/Faces.h": include("platform/media/MediaTime.h"),
    "platform/speech/Words.h": include("platform/media/MediaTime.h") + include("platform/system/Log.h"),
    "pipeline/Candidate.h": include("platform/system/Log.h"),
    "detection/ShotBoundaryConfiguration.h": include("platform/system/Log.h"),
    "pipeline/ScanProgress.h": include("platform/system/Log.h"),
    "detection/ShotDetectorRecords.h": include("detection/ShotBoundaryConfiguration.h")
    + include("pipeline/ScanProgress.h"),
    "detection/Scanner.cpp": include("pipeline/Candidate.h") + include("detection/ShotDetectorRecords.h"),
    "audio-scan/TranscriptWord.h": include("platform/system/Log.h"),
    "core/ViewModel.h": include("detection/ShotDetectorRecords.h") + include("audio-scan/TranscriptWord.h")
    + include("pipeline/ScanProgress.h"),
    "export/Exporter.cpp": include("core/ViewModel.h") + include("detection/Scanner.h"),
    "widgets/Style.h": include("core/ViewModel.h") + include("platform/vision/Faces.h"),
    "widgets/Registry.h": include("widgets/Style.h"),
    "export/ui/Dialog.cpp": include("widgets/Style.h") + include("export/Exporter.h"),
    "scans/ui/Sheet.cpp": include("export/ui/Dialog.h") + include("widgets/Style.h"),
    "playlist/List.cpp": include("export/Exporter.h"),
    "playlist/ui/ListWindow.cpp": include("widgets/Registry.h") + include("scans/ui/Sheet.h")
    + include("playlist/List.h"),
    "editor/Widget.cpp": include("scans/ui/Sheet.h") + include("export/ui/Dialog.h") + include("widgets/Style.h"),
    "windows/Window.cpp": include("widgets/Registry.h") + include("playlist/List.h"),
    "app/App.cpp": include("editor/Widget.h") + include("playlist/List.h") + include("windows/Window.h")
    + include("playlist/ui/ListWindow.h") + include("widgets/Registry.h"),
    "main.cpp": include("app/App.h"),
    "speech-worker/main.cpp": include("speech-worker/Decoder.h") + include("platform/system/Log.h"),
}

# The widget folders as they once were: the main window showed the scan
# sheets while a sheet took the main window's controls and the auxiliary
# windows' text styles, and the window registry the main window's opener
# (two loops: editor <-> scans/ui, editor -> scans/ui -> windows -> editor);
# the platform's text of times took the media folder's time, which itself
# builds on system/.
OLD_LOOPS = {
    "editor/ControlWidgets.h": "#pragma once\n",
    "editor/WindowOpener.h": "#pragma once\n",
    "windows/WindowStyle.h": "#pragma once\n",
    "editor/WindowSheets.cpp": include("scans/ui/SpeechSearchSheet.h"),
    "scans/ui/SpeechSearchSheet.cpp": include("editor/ControlWidgets.h") + include("windows/WindowStyle.h"),
    "windows/WindowRegistry.h": include("editor/WindowOpener.h"),
    "platform/system/TimeText.h": include("platform/media/MediaTime.h"),
    "platform/media/MediaTime.h": include("platform/system/Error.h"),
}


class CheckLayers(unittest.TestCase):
    def test_the_program_passes_a_good_tree_and_fails_a_wrong_include(self):
        code, out = run(GOOD, as_program=True)
        self.assertEqual(code, 0, out)
        self.assertIn("every include follows the layer rule", out)
        files = dict(GOOD)
        files["detection/Scanner.cpp"] += include("core/AppLogStore.h")
        code, out = run(files, as_program=True)
        self.assertEqual(code, 1, out)
        self.assertIn("src/detection/Scanner.cpp:5: includes core/AppLogStore.h", out)
        self.assertIn("layer check: 1 problem(s)", out)

    def test_each_wrong_include_fails_and_names_the_file_and_line(self):
        cases = [
            ("detection/Scanner.cpp", "core/AppLogStore.h", "an engine includes only"),
            ("recognition/FaceScanner.cpp", "detection/Scanner.h", "an engine includes only"),
            ("pipeline/Workers.h", "detection/ShotDetectorRecords.h", "pipeline includes only"),
            ("platform/media/Player.cpp", "core/ViewModel.h", "platform includes only"),
            ("core/ViewModel.cpp", "recognition/FaceScannerServices.h", "core includes an engine's record headers only"),
            ("core/ViewModel.cpp", "export/Exporter.h", "core includes only"),
            ("core/ViewModel.cpp", "pipeline/Candidate.h", "core includes only"),
            ("detection/ScannerRecords.h", "detection/Scanner.h", "a record header includes only"),
            ("detection/ScannerRecords.h", "pipeline/Candidate.h", "a record header includes only"),
            ("export/Exporter.cpp", "playlist/List.h", "export may not include playlist"),
            ("playlist/List.cpp", "editor/Widget.h", "playlist may not include editor"),
            ("playlist/List.cpp", "widgets/Style.h", "playlist may not include widgets"),
            ("speech-worker/main.cpp", "core/ViewModel.h", "a helper program includes only"),
            ("app/App.cpp", "speech-worker/Decoder.h", "nothing includes a helper program's folder"),
            ("windows/Window.cpp", "app/Menus.h", "windows may not include app"),
            ("editor/Widget.cpp", "app/Menus.h", "editor may not include app"),
            ("playlist/ui/ListWindow.cpp", "app/Menus.h", "playlist/ui may not include app"),
            # Every widget folder has a rank of its own.
            ("widgets/Style.h", "export/ui/Dialog.h", "widgets may not include export/ui, which sits above it"),
            ("export/ui/Dialog.cpp", "scans/ui/Sheet.h", "export/ui may not include scans/ui, which sits above it"),
            ("scans/ui/Sheet.cpp", "editor/Widget.h", "scans/ui may not include editor, which sits above it"),
            ("playlist/ui/ListWindow.cpp", "windows/Window.h", "playlist/ui may not include windows"),
            ("windows/Window.cpp", "editor/Widget.h", "windows may not include editor, which sits beside it"),
            ("editor/Widget.cpp", "windows/Window.h", "editor may not include windows, which sits beside it"),
            ("detection/ui/Panel.cpp", "widgets/Style.h", "detection/ui/ is not a known layer"),
            # So has every platform folder.
            ("platform/system/Log.h", "platform/media/MediaTime.h",
             "platform/system may not include platform/media, which sits above it"),
            ("platform/media/MediaTime.h", "platform/speech/Words.h", "platform/media may not include platform/speech"),
            ("platform/vision/Faces.h", "platform/speech/Words.h",
             "platform/vision may not include platform/speech, which sits beside it"),
            ("platform/media/MediaTime.h", "platform/gui/Window.h", "platform/gui/ is not a known platform folder"),
        ]
        for source, header, reason in cases:
            with self.subTest(source=source, header=header):
                files = dict(GOOD)
                files[source] = files.get(source, "") + "// a comment\n" + include(header)
                code, out = run(files)
                self.assertEqual(code, 1, out)
                line = files[source].splitlines().index(f'#include "{header}"') + 1
                self.assertIn(f"src/{source}:{line}: includes {header}: {reason}", out)

    def test_the_old_loops_fail_at_their_upward_include(self):
        code, out = run(OLD_LOOPS)
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [
            "src/platform/system/TimeText.h:1: includes platform/media/MediaTime.h: "
            "platform/system may not include platform/media, which sits above it",
            "src/scans/ui/SpeechSearchSheet.cpp:1: includes editor/ControlWidgets.h: "
            "scans/ui may not include editor, which sits above it",
            "src/scans/ui/SpeechSearchSheet.cpp:3: includes windows/WindowStyle.h: "
            "scans/ui may not include windows, which sits above it",
            "src/windows/WindowRegistry.h:1: includes editor/WindowOpener.h: "
            "windows may not include editor, which sits beside it",
        ])

    def test_the_allowlist_excuses_listed_includes_and_fails_on_stale_lines(self):
        files = dict(GOOD)
        files["core/ViewModel.cpp"] = include("export/Exporter.h")
        code, out = run(files, "# known\nsrc/core/ViewModel.cpp export/Exporter.h\n")
        self.assertEqual(code, 0, out)
        code, out = run(GOOD, "src/core/ViewModel.cpp export/Exporter.h\n")
        self.assertEqual(code, 1, out)
        self.assertIn("'src/core/ViewModel.cpp export/Exporter.h' is no longer included", out)


if __name__ == "__main__":
    unittest.main()

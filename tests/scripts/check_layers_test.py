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
    "export/ui/Dialog.cpp": include("editor/Widget.h") + include("export/Exporter.h"),
    "playlist/List.cpp": include("export/Exporter.h"),
    "windows/Registry.h": include("editor/Widget.h"),
    "playlist/ui/ListWindow.cpp": include("windows/Registry.h") + include("playlist/List.h"),
    "app/App.cpp": include("editor/Widget.h") + include("playlist/List.h") + include("windows/Registry.h")
    + include("playlist/ui/ListWindow.h"),
    "main.cpp": include("app/App.h"),
    "speech-worker/main.cpp": include("speech-worker/Decoder.h") + include("platform/system/Log.h"),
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
            ("playlist/List.cpp", "editor/Widget.h", "playlist may not include widgets"),
            ("speech-worker/main.cpp", "core/ViewModel.h", "a helper program includes only"),
            ("app/App.cpp", "speech-worker/Decoder.h", "nothing includes a helper program's folder"),
            ("windows/Registry.h", "app/Menus.h", "widgets may not include app"),
            ("editor/Widget.cpp", "app/Menus.h", "widgets may not include app"),
            ("playlist/ui/ListWindow.cpp", "app/Menus.h", "widgets may not include app"),
        ]
        for source, header, reason in cases:
            with self.subTest(source=source, header=header):
                files = dict(GOOD)
                files[source] = files.get(source, "") + "// a comment\n" + include(header)
                code, out = run(files)
                self.assertEqual(code, 1, out)
                line = files[source].splitlines().index(f'#include "{header}"') + 1
                self.assertIn(f"src/{source}:{line}: includes {header}: {reason}", out)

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

"""Runs the Makefile's configure step against build folders in each state,
with a stand-in cmake that only records that it ran."""

import os
import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def configures(present, generator):
    """Whether `make configure` runs cmake for a build folder that holds the
    files in `present`, with GENERATOR set to `generator`."""
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        build = scratch / "build"
        build.mkdir()
        for name in present:
            (build / name).write_text("")
        tools = scratch / "bin"
        tools.mkdir()
        marker = scratch / "cmake-ran"
        cmake = tools / "cmake"
        cmake.write_text(f"#!/bin/sh\ntouch '{marker}'\n")
        cmake.chmod(0o755)
        env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}")
        # -o deps: the package step is not what is under test.
        subprocess.run(["make", "-s", "-C", str(ROOT), "-o", "deps", "configure", f"BUILD={build}",
                        f"GENERATOR={generator}"], env=env, check=True, capture_output=True)
        return marker.exists()


class ConfigureStep(unittest.TestCase):
    def test_configures_unless_the_cache_and_the_build_file_are_both_there(self):
        cases = [
            # files in the build folder, generator, configures
            ([], "-G Ninja", True),
            (["CMakeCache.txt"], "-G Ninja", True),
            (["CMakeCache.txt", "build.ninja"], "-G Ninja", False),
            (["build.ninja"], "-G Ninja", True),
            (["CMakeCache.txt"], "", True),
            (["CMakeCache.txt", "Makefile"], "", False),
            (["CMakeCache.txt", "build.ninja"], "", True),
        ]
        for present, generator, expected in cases:
            with self.subTest(present=present, generator=generator):
                self.assertEqual(configures(present, generator), expected)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""scripts/fault-matrix.sh --build DIR: what it does to the tree it is given.
A stand-in cmake on PATH records every call and fails the build, so the
script stops right after it and nothing is compiled.

    fault_matrix_build_test.py <repository root>
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "fault-matrix.sh")

STAND_IN = """#!/bin/sh
printf '%s\\n' "$*" >>"$CMAKE_CALLS"
case "$1" in --build) exit 3 ;; esac
exit 0
"""


class FaultMatrixBuildTree(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="fault-matrix-build-")
        self.bin = os.path.join(self.dir.name, "bin")
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "cmake"), "w", encoding="utf-8") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(self.bin, "cmake"), 0o755)
        self.calls = os.path.join(self.dir.name, "calls")
        self.tree = os.path.join(self.dir.name, "tree")

    def tearDown(self):
        self.dir.cleanup()

    def configured(self, **options):
        os.makedirs(self.tree, exist_ok=True)
        with open(os.path.join(self.tree, "CMakeCache.txt"), "w", encoding="utf-8") as f:
            f.write("# a tree of someone's own\nCMAKE_BUILD_TYPE:STRING=Debug\n")
            for name, value in options.items():
                f.write(f"{name}:BOOL={value}\n")

    def run_matrix(self):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                   CMAKE_CALLS=self.calls)
        r = subprocess.run([SCRIPT, "--build", self.tree, "service-down"], env=env,
                           capture_output=True, text=True, timeout=120)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls, encoding="utf-8") as f:
                calls = f.read().splitlines()
        return r, calls

    def test_a_tree_with_sanitizers_keeps_its_options(self):
        for cache in ({"WHEREWIT_SANITIZE": "ON", "WHEREWIT_TESTS": "ON", "WHEREWIT_BENCH": "ON"},
                      {"WHEREWIT_SANITIZE": "ON", "WHEREWIT_TESTS": "OFF"}):
            with self.subTest(cache=cache):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                self.configured(**cache)
                r, calls = self.run_matrix()
                self.assertEqual(r.returncode, 3, r.stderr)  # the stand-in's failed build
                self.assertEqual([c for c in calls if "-D" in c.split() or " -D" in c], [],
                                 calls)
                self.assertIn(f"--build {self.tree} --target wherewit wherewit-host",
                              "\n".join(calls))

    def test_a_tree_without_what_the_matrix_needs_is_refused(self):
        for cache, named in (({"WHEREWIT_SANITIZE": "OFF"}, "WHEREWIT_SANITIZE"),
                             ({}, "WHEREWIT_SANITIZE"),
                             ({"WHEREWIT_SANITIZE": "ON", "WHEREWIT_DEVHOST": "OFF"},
                              "WHEREWIT_DEVHOST")):
            with self.subTest(cache=cache):
                self.configured(**cache)
                r, calls = self.run_matrix()
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(named, r.stderr)
                self.assertEqual(calls, [])
                with open(os.path.join(self.tree, "CMakeCache.txt"), encoding="utf-8") as f:
                    self.assertIn("a tree of someone's own", f.read())

    def test_a_new_tree_is_configured_for_the_matrix(self):
        r, calls = self.run_matrix()
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertTrue(calls, r.stderr)
        first = calls[0].split()
        for option in ("-DWHEREWIT_SANITIZE=ON", "-DWHEREWIT_TESTS=OFF", "-DWHEREWIT_BENCH=OFF"):
            self.assertIn(option, first)


if __name__ == "__main__":
    unittest.main()

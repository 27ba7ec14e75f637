#!/usr/bin/env python3
"""scripts/check-deps.py against copies of the tree: the tree as it is
passes, and each planted fault fails with a message that names it.

    check_deps_test.py <repository root>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
PARTS = ["host", "core", "library", "requests", "cloud", "http", "log", "support", "platform"]
ALLOWED_SUPPORT = "support may include: host, platform"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def replace(path, pattern, replacement):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    changed, count = re.subn(pattern, replacement, text, count=1, flags=re.M)
    assert count == 1, f"{pattern!r} not found in {path}"
    with open(path, "w", encoding="utf-8") as f:
        f.write(changed)


# (name, plant(tree), texts the failure must show). Each plant is one fault
# on a fresh copy of the tree.
PLANTS = [
    ("a .cpp file includes a part above it",
     lambda t: write(f"{t}/support/Planted.cpp", '#include "support/PlainFormat.h"\n#include "log/LogLines.h"\n'),
     ["support/Planted.cpp:2: support -> log is not an allowed arrow", f"({ALLOWED_SUPPORT};"]),
    ("a header includes a part above it",
     lambda t: write(f"{t}/http/Planted.h", '#pragma once\n#include "requests/Backoff.h"\n'),
     ["http/Planted.h:2: http -> requests is not an allowed arrow", "(http may include: host, platform;"]),
    ("a Windows file of platform/ includes support/",
     lambda t: write(f"{t}/platform/windows/Planted.h", '#pragma once\n\n#include "support/CQXByteString.h"\n'),
     ["platform/windows/Planted.h:3: platform -> support is not an allowed arrow",
      "(platform may include: nothing;"]),
    ("a POSIX file of platform/ includes host/ with <>",
     lambda t: write(f"{t}/platform/posix/Planted.cpp", '#include <host/IUnknown.h>\n'),
     ["platform/posix/Planted.cpp:1: platform -> host is not an allowed arrow"]),
    ("a part includes the development host",
     lambda t: write(f"{t}/cloud/Planted.cpp", '#include "devhost/Log.h"\n'),
     ["cloud/Planted.cpp:1: includes devhost/, which is no part of the plug-in"]),
    ("the module includes a part it does not link",
     lambda t: write(f"{t}/core/module/Planted.cpp", '#include "cloud/JsonValues.h"\n'),
     ["core/module/Planted.cpp:1: includes cloud/, but wherewit does not link wherewit_cloud"
      " (core/module/CMakeLists.txt)"]),
    ("the arrows make a loop",
     lambda t: replace(f"{t}/docs/architecture.md", r"^http +-> host, platform$", "http -> host, platform, requests"),
     ["the allowed arrows make a loop: ", "http -> requests"]),
    ("an arrow names a part with no line",
     lambda t: replace(f"{t}/docs/architecture.md", r"^log +-> host, support, platform$",
                       "log -> host, support, platform, errors"),
     ["log -> errors: errors has no line of its own"]),
    ("an allowed include the target does not link",
     lambda t: write(f"{t}/library/Planted.cpp", '#include "platform/TickCount.h"\n'),
     ["library/Planted.cpp:1: includes platform/, but wherewit_library does not link wherewit_platform"
      " (library/CMakeLists.txt)"]),
    ("a link no file needs",
     lambda t: write(f"{t}/http/CMakeLists.txt", "target_link_libraries(wherewit_http PRIVATE wherewit_log)\n"),
     ["http/CMakeLists.txt: wherewit_http links wherewit_log, but http -> log is not an allowed arrow"]),
    ("an allowed link no file needs",
     lambda t: write(f"{t}/library/CMakeLists.txt",
                     "target_link_libraries(wherewit_library PUBLIC qx_host wherewit_requests"
                     " wherewit_support PRIVATE wherewit_http wherewit_log wherewit_platform)\n"),
     ["library/CMakeLists.txt: wherewit_library links wherewit_platform, but none of its files"
      " includes platform/"]),
    ("a header's part linked PRIVATE",
     lambda t: write(f"{t}/http/Planted.h", '#pragma once\n#include "platform/TickCount.h"\n'),
     ["http/CMakeLists.txt: wherewit_http links wherewit_platform PRIVATE, but its header http/Planted.h:2"
      " includes platform/: link it PUBLIC"]),
    ("a dependency included but not linked",
     lambda t: write(f"{t}/http/Planted.cpp", '#include <mbedtls/md.h>\n'),
     ["http/Planted.cpp:1: includes mbedtls/, but wherewit_http does not link dep_mbedcrypto"]),
]


class CheckDeps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="check-deps-")
        self.tree = os.path.join(self.tmp, "tree")
        for part in PARTS + ["docs", "scripts"]:
            shutil.copytree(os.path.join(ROOT, part), os.path.join(self.tree, part), symlinks=True)
        # Directories of the tree that are no part of the plug-in.
        os.makedirs(os.path.join(self.tree, "devhost"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def check(self):
        run = subprocess.run([sys.executable, os.path.join(self.tree, "scripts", "check-deps.py")],
                             capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def test_tree_as_it_is_passes(self):
        code, out = self.check()
        self.assertEqual(code, 0, out)

    def test_each_plant_fails_and_is_named(self):
        before_code, before = self.check()
        for name, plant, texts in PLANTS:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                plant(self.tree)
                code, out = self.check()
                self.assertEqual(code, 1, out)
                for text in texts:
                    self.assertIn(text, out)
                    self.assertNotIn(text, before)


if __name__ == "__main__":
    unittest.main(verbosity=2)

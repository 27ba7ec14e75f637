#!/usr/bin/env python3
"""scripts/check-doc-links.py on a small tree of documents: the links that
lead somewhere pass, and each one that does not is named with its line.

    check_doc_links_test.py <repository root>
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-doc-links.py")

GUIDE = """# The guide

## The reply's `transfer`

## Limits

## Limits

Setext heading
--------------
"""

# Line by line: what each link is, and whether it leads somewhere.
INDEX = """# Index
[guide](guide.md) and [its transfer](guide.md#the-replys-transfer)
[the second Limits](guide.md#limits-1) [setext](guide.md#setext-heading)
[here](#index) ![plot](img/plot.png) [site](https://example.org/x.md) [mail](mailto:a@b.c)
`[in a span](nowhere.md)`
```
[in a block](nowhere.md)
```
[gone](queue.md)
[outside](../tests/README.md)
[absolute](/etc/passwd)
[no such heading](guide.md#stopping)
[no heading here](#nowhere) ![no plot](img/missing.png)
[titled](guide.md "The guide") [sub](sub/deeper.md#deeper)
"""


class CheckDocLinks(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory(prefix="doc-links-") as parent:
            tree = os.path.join(parent, "archive")
            for name, text in files.items():
                path = os.path.join(tree, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT, tree], capture_output=True, text=True,
                                  timeout=60)

    def test_each_dangling_link_is_named_and_the_others_pass(self):
        r = self.run_on({"index.md": INDEX, "guide.md": GUIDE, "img/plot.png": "png",
                         "sub/deeper.md": "# Deeper\n[up](../guide.md#limits)\n"})
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "index.md:9: queue.md: no such file",
            "index.md:10: ../tests/README.md: outside archive",
            "index.md:11: /etc/passwd: an absolute path",
            "index.md:12: guide.md#stopping: no such heading",
            "index.md:13: #nowhere: no such heading",
            "index.md:13: img/missing.png: no such file",
        ])

    def test_documents_whose_links_all_lead_somewhere_pass(self):
        r = self.run_on({"index.md": "[guide](guide.md#limits)\n", "guide.md": GUIDE})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()

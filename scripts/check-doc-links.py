#!/usr/bin/env python3
"""Fails on a relative link of a Markdown file that leads nowhere.

    scripts/check-doc-links.py DIR

Reads every .md file under DIR and checks each inline link and image
([text](target), ![alt](target)) whose target has no scheme (http:,
mailto:, ...): the file it names must exist inside DIR (a target that
leaves DIR or starts with / is dangling, as it is for whoever unpacks
DIR alone), and a #fragment must be a heading of the Markdown file it
names (the anchors a Markdown viewer makes: lower case, punctuation
dropped, blanks as hyphens, -1, -2 ... for repeats). Links inside code
(fenced blocks and `spans`) are not links and are passed over.
Prints each dangling link as FILE:LINE: TARGET: why, and exits 1 when
there is one.
"""
import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SETEXT = re.compile(r"^\s{0,3}(=+|-+)\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(path, spans=False):
    """(line number, text) of the lines outside fenced code; code spans are
    dropped, or with spans their backticks only."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fence = None
    for number, line in enumerate(lines, 1):
        m = FENCE.match(line)
        if m:
            if fence is None:
                fence = m.group(1)
            elif m.group(1) == fence:
                fence = None
            continue
        if fence is None:
            yield number, line.replace("`", "") if spans else CODE_SPAN.sub("", line)


def anchors(path):
    """The heading anchors of a Markdown file."""
    seen = {}
    result = set()
    previous = ""
    headings = []
    for _, line in prose_lines(path, spans=True):
        m = HEADING.match(line)
        if m:
            headings.append(m.group(1))
        elif previous.strip() and SETEXT.match(line):
            headings.append(previous.strip())
        previous = line
    for heading in headings:
        text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
        slug = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print("usage: check-doc-links.py DIR", file=sys.stderr)
        return 2
    root = os.path.realpath(sys.argv[1])
    cache = {}
    problems = []
    files = 0
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(".md"):
                continue
            files += 1
            path = os.path.join(dirpath, name)
            shown = os.path.relpath(path, root)
            for number, line in prose_lines(path):
                for m in LINK.finditer(line):
                    target = m.group(1).strip("<>")
                    if SCHEME.match(target):
                        continue
                    where, _, fragment = target.partition("#")
                    why = None
                    if where.startswith("/"):
                        why = "an absolute path"
                    else:
                        named = os.path.realpath(os.path.join(dirpath, where)) if where else path
                        if os.path.commonpath([root, named]) != root:
                            why = "outside " + os.path.basename(root)
                        elif not os.path.exists(named):
                            why = "no such file"
                        elif fragment and named.endswith(".md"):
                            if named not in cache:
                                cache[named] = anchors(named)
                            if fragment not in cache[named]:
                                why = "no such heading"
                    if why:
                        problems.append(f"{shown}:{number}: {target}: {why}")
    for p in problems:
        print(p)
    if problems:
        print(f"check-doc-links: {len(problems)} dangling links in {sys.argv[1]}", file=sys.stderr)
        return 1
    print(f"check-doc-links: the links of {files} Markdown files lead somewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks the documents: README.md and every docs/**/*.md.

  check_docs.py SOURCE_DIR

Every link and picture a document names by a relative path must exist (a link to a
heading, "file.md#heading" or "#heading", must name a heading that is there, by the
anchors the repository's viewer makes); every picture in docs/images must be one that
scripts/screenshots makes (so that it is kept up to date by it), and every picture a
document shows from there too. Prints each problem as "FILE:LINE: what" and exits 1 when
there is any.
"""

import pathlib
import re
import subprocess
import sys
import unicodedata

# [text](target) and ![alt](target); the target ends at the first blank or ")"
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
# <img src="...">
IMG = re.compile(r"<img\s[^>]*src=\"([^\"]+)\"")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def anchor(heading):
    """The anchor a heading gets: lower case, punctuation and symbols gone (letters and
    digits of every script stay), blanks made hyphens."""
    text = re.sub(r"`|\*\*|__", "", heading).strip().lower()
    kept = []
    for ch in text:
        category = unicodedata.category(ch)
        if ch in " -_" or category[0] in "LN" or category == "Mn":
            kept.append("-" if ch == " " else ch)
    return "".join(kept)


def lines_outside_code(path):
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            # inline code is not a link
            yield number, re.sub(r"`[^`]*`", "", line)


def anchors_of(path):
    found = set()
    counts = {}
    for _, line in lines_outside_code(path):
        match = HEADING.match(line)
        if match:
            base = anchor(match.group(2))
            n = counts.get(base, 0)
            counts[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
    return found


def main():
    top = pathlib.Path(sys.argv[1]).resolve()
    documents = [top / "README.md"] + sorted((top / "docs").rglob("*.md"))
    images = top / "docs" / "images"
    made = set(subprocess.run([str(top / "scripts" / "screenshots"), "--list"], check=True,
                              capture_output=True, text=True).stdout.split())
    problems = []
    shown = set()
    for document in documents:
        if not document.exists():
            problems.append(f"{document.relative_to(top)}: missing")
            continue
        name = document.relative_to(top)
        for number, line in lines_outside_code(document):
            for target in LINK.findall(line) + IMG.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # https:, mailto: and the like: not checked here
                path_part, _, fragment = target.partition("#")
                linked = (document.parent / path_part).resolve() if path_part else document
                if not linked.exists():
                    problems.append(f"{name}:{number}: {target} does not exist")
                    continue
                if linked.parent == images.resolve():
                    shown.add(linked.name)
                    if linked.name not in made:
                        problems.append(f"{name}:{number}: {target} is not made by "
                                        "scripts/screenshots")
                if fragment and linked.suffix == ".md" and fragment not in anchors_of(linked):
                    problems.append(f"{name}:{number}: {target}: no such heading")
    for picture in sorted(images.glob("*")):
        if picture.name not in made:
            problems.append(f"docs/images/{picture.name}: not made by scripts/screenshots")
    for picture in sorted(made):
        if not (images / picture).exists():
            problems.append(f"docs/images/{picture}: made by scripts/screenshots but missing")
        elif picture not in shown:
            problems.append(f"docs/images/{picture}: shown by no document")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

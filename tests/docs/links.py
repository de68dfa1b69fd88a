# SPDX-License-Identifier: Apache-2.0
"""Every relative link in the README and the guides leads to a file, and
every #anchor to a heading of the file it names (GitHub's slugs).

    python3 links.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)\)')
FENCE = re.compile(r'^```')


def prose(text):
    """The text outside fenced code blocks and inline code."""
    out, fenced = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            out.append(re.sub(r'`[^`]*`', '', line))
    return '\n'.join(out)


def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r'[^\w\- ]', '', s)
    return s.replace(' ', '-')


def anchors(path):
    found = set()
    for line in prose(path.read_text()).splitlines():
        m = re.match(r'^#+\s+(.*)', line)
        if m:
            found.add(slug(m.group(1)))
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    pages = [root / 'README.md'] + sorted((root / 'docs').glob('*.md'))
    bad = 0
    for page in pages:
        for target in LINK.findall(prose(page.read_text())):
            if re.match(r'^[a-z]+:', target):
                continue  # an absolute address
            path, _, anchor = target.partition('#')
            dest = (page.parent / path).resolve() if path else page
            where = f'{page.relative_to(root)}: {target}'
            if not dest.exists():
                print(f'not ok - {where}: no such file')
                bad += 1
            elif anchor and (dest.suffix != '.md' or anchor not in anchors(dest)):
                print(f'not ok - {where}: no such heading')
                bad += 1
            else:
                print(f'ok - {where}')
    sys.exit(1 if bad else 0)


main()

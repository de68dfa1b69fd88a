# SPDX-License-Identifier: Apache-2.0
"""Examples run as written: every build folder that the README or a guide
names (build/run/boardctl-sim, build/default/tests/netns-run) was made by a
command shown before it on the same page: scripts/run.sh makes build/run,
scripts/test.sh the test presets' folders, scripts/package.sh
build/package, and 'cmake --build --preset NAME' build/NAME.

    python3 build_folders.py SOURCE_DIR
"""
import pathlib
import re
import sys

MAKERS = [
    (re.compile(r'scripts/run\.sh'), ['run']),
    (re.compile(r'scripts/test\.sh'), ['default', 'asan', 'tsan', 'fuzz', 'bench']),
    (re.compile(r'scripts/package\.sh'), ['package']),
    (re.compile(r'cmake --build --preset (\w+)'), None),
]
USE = re.compile(r'\bbuild/([a-z]+)/')


def main():
    root = pathlib.Path(sys.argv[1])
    pages = [root / 'README.md'] + sorted((root / 'docs').glob('*.md'))
    bad = 0
    for page in pages:
        made = set()
        for number, line in enumerate(page.read_text().splitlines(), 1):
            # What a line makes counts from that line on.
            for pattern, folders in MAKERS:
                for m in pattern.finditer(line):
                    made.update(folders if folders is not None else [m.group(1)])
            for use in USE.findall(line):
                if use not in made:
                    print(f'not ok - {page.relative_to(root)}:{number}: build/{use}/ '
                          f'before a command that makes it: {line.strip()}')
                    bad += 1
        if not bad:
            print(f'ok - {page.relative_to(root)}')
    sys.exit(1 if bad else 0)


main()

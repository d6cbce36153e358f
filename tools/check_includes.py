#!/usr/bin/env python3
"""The include rule: a file of the project's own code includes only headers of
its own target, of the targets it links, and of what those pass on (their
PUBLIC and INTERFACE links), as CMake's link graph says; and the folders, as
their includes join them, form no cycle.

    check_includes.py <source root> <build>/include_rules.txt

The rules file (cmake/include_rules.cmake writes it at configure time) has one
line per target: name|folder|links|passed-on links|sources. A header belongs
to the targets that list it or a source file of the same name in its folder,
else to every target of its folder. Includes that do not name a file of the
tree (system and library headers) are not looked at. Exits 1 and names each
include that crosses a wall, and each cycle of folders.
"""
import os
import re
import sys

SKIP = {'.git', 'build', 'deps', 'services', 'node_modules', 'docs', 'pages', 'installer'}
SOURCE = ('.c', '.cc', '.cpp', '.h', '.hpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_rules(path):
    targets = {}
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        if not line:
            continue
        name, folder, links, passed, sources = line.split('|')
        targets[name] = {
            'folder': folder,
            'links': [x for x in links.split(',') if x],
            'passed': [x for x in passed.split(',') if x],
            'sources': [x for x in sources.split(',') if x],
        }
    return targets


def main():
    root, rules = sys.argv[1], sys.argv[2]
    targets = read_rules(rules)
    by_file, by_folder = {}, {}
    for name, t in targets.items():
        by_folder.setdefault(t['folder'], set()).add(name)
        for s in t['sources']:
            by_file.setdefault(s, set()).add(name)

    def folder_of(rel):
        """The deepest folder of a target that holds rel."""
        d = os.path.dirname(rel)
        while True:
            if d in by_folder:
                return d
            if not d:
                return None
            d = os.path.dirname(d)

    def owners(rel):
        if rel in by_file:
            return by_file[rel]
        stem, _ = os.path.splitext(rel)
        for ext in SOURCE:
            if stem + ext in by_file:
                return by_file[stem + ext]
        f = folder_of(rel)
        return by_folder.get(f, set()) if f is not None else set()

    passed_on = {}

    def reach(name):
        """What a user of name may include from it: itself and what it passes on."""
        if name in passed_on:
            return passed_on[name]
        passed_on[name] = {name}
        out = {name}
        for x in targets.get(name, {}).get('passed', []):
            out |= reach(x)
        passed_on[name] = out
        return out

    def allowed(name):
        out = {name}
        for x in targets[name]['links']:
            out |= reach(x)
        return out

    wrong = []
    folder_edges = {}
    files = 0
    for dirpath, dirs, names in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = '' if rel_dir == '.' else rel_dir
        dirs[:] = sorted(d for d in dirs if not (rel_dir == '' and d in SKIP) and not d.startswith('.'))
        for n in sorted(names):
            if not n.endswith(SOURCE):
                continue
            rel = os.path.join(rel_dir, n)
            mine = owners(rel)
            if not mine:
                continue
            files += 1
            may = set().union(*(allowed(t) for t in mine))
            text = open(os.path.join(root, rel), encoding='utf-8', errors='replace').read()
            for inc in INCLUDE.findall(text):
                if os.path.isfile(os.path.join(root, inc)):
                    target = os.path.normpath(inc)
                elif os.path.isfile(os.path.join(root, rel_dir, inc)):
                    target = os.path.normpath(os.path.join(rel_dir, inc))
                else:
                    continue  # a library's or a generated header
                theirs = owners(target)
                if not theirs:
                    continue
                a, b = folder_of(rel), folder_of(target)
                if a != b:
                    folder_edges.setdefault(a, set()).add(b)
                if theirs & may:
                    continue
                wrong.append(f'{rel}: includes "{inc}" of {", ".join(sorted(theirs))}, '
                             f'which {", ".join(sorted(mine))} does not link')

    # Cycles of folders (folders that include each other, directly or round).
    cycles = []
    state = {}

    def visit(f, path):
        state[f] = 1
        path.append(f)
        for g in sorted(folder_edges.get(f, ())):
            if state.get(g) == 1:
                cycles.append(path[path.index(g):] + [g])
            elif g not in state:
                visit(g, path)
        path.pop()
        state[f] = 2

    for f in sorted(folder_edges):
        if f not in state:
            visit(f, [])

    for line in wrong:
        print(line)
    for c in cycles:
        print('folders include each other: ' + ' -> '.join(x or '.' for x in c))
    print(f'{files} files checked against {len(targets)} targets: '
          f'{len(wrong)} includes cross a wall, {len(cycles)} folder cycles')
    if files == 0:
        return 1
    return 1 if wrong or cycles else 0


if __name__ == '__main__':
    sys.exit(main())

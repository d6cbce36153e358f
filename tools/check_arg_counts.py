#!/usr/bin/env python3
"""Checks every script function's declared argument count against the
arguments its handler reads.

Each family file ends with its list of {"name", declared count, handler}.
A handler that reads argument i (Arg...(es, i), directly or through a helper
of the same file that takes the execution state) must declare more than i
arguments: the declared count is what scripts see as the function's length
and the count the engine fills with undefined. Exits 1 and names each
handler that reads at or beyond its declared count.

    check_arg_counts.py <source root> [--list]
"""
import os
import re
import sys

FOLDERS = ["host", "pack", "windows", "shared", "transfer", "system", "gamelink"]
ROW = re.compile(r'\{\s*"(\w+)"\s*,\s*(\d+)\s*,\s*(\w+)\s*\}')
# A row that forwards to a plugin's export (host/bridge/forward.h): the
# argument kinds follow the default, one per argument read.
FORWARD_ROW = re.compile(r'\{\s*"(\w+)"\s*,\s*(\d+)\s*,\s*Forward<([^>]*)>\s*\}')
TABLE = re.compile(r'BoundFunction\s+\w+\[\]\s*=\s*\{(.*?)\n\};', re.S)
# A function taking the execution state: handlers and their helpers.
FUNCTION = re.compile(r'^[\w:<>,\s\*&]*?\b(\w+)\s*\(\s*jsExecState(?:\s+(\w+))?[^)]*\)\s*(?:const\s*)?\{', re.M)
READ = re.compile(r'\bArg\w*\s*\(\s*(\w+)\s*,\s*(\d+)\s*[,)]')
LOOP_READ = re.compile(r'\bArg\w*\s*\(\s*(\w+)\s*,\s*([a-z])\s*[,)]')
LOOP = re.compile(r'for\s*\(\s*int\s+([a-z])\s*=\s*(\d+)\s*;\s*\1\s*(<=?)\s*(\d+)\s*;')
CALL = re.compile(r'\b(\w+)\s*\(\s*(\w+)\s*[,)]')


def strip_comments(text):
    text = re.sub(r'//[^\n]*', '', text)
    return re.sub(r'/\*.*?\*/', '', text, flags=re.S)


def bodies(text):
    """name -> (state parameter name, body text) for functions taking a jsExecState."""
    found = {}
    for m in FUNCTION.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'{': 1, '}': -1}.get(text[i], 0)
            i += 1
        found[m.group(1)] = (m.group(2) or '', text[m.end():i])
    return found


MACRO = re.compile(r'^#define\s+(\w+)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)', re.M)


def macro_handlers(text):
    """Handlers written by a macro, NAME(js_handler, ...): name -> (state, the macro's body)."""
    found = {}
    for m in MACRO.finditer(text):
        body = m.group(3).replace('\\\n', '\n')
        state = re.search(r'jsExecState\s+(\w+)', body)
        if not state:
            continue
        for use in re.finditer(r'^\s*' + m.group(1) + r'\(\s*(\w+)', text, re.M):
            found[use.group(1)] = (state.group(1), body)
    return found


def highest_reads(functions):
    """name -> the highest argument index the function reads (-1: none)."""
    direct = {}
    for name, (state, body) in functions.items():
        top = -1
        if state:
            for var, index in READ.findall(body):
                if var == state:
                    top = max(top, int(index))
            loops = {v: int(end) - (1 if op == '<' else 0) for v, _, op, end in LOOP.findall(body)}
            for var, loopvar in LOOP_READ.findall(body):
                if var == state and loopvar in loops:
                    top = max(top, loops[loopvar])
        direct[name] = top
    result = dict(direct)
    changed = True
    while changed:  # through helpers of the same file
        changed = False
        for name, (state, body) in functions.items():
            if not state:
                continue
            for callee, arg in CALL.findall(body):
                if arg == state and callee in result and callee != name and result[callee] > result[name]:
                    result[name] = result[callee]
                    changed = True
    return result


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    listing = '--list' in sys.argv
    failures, rows = [], 0
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for f in sorted(files):
                if not f.endswith('.cpp'):
                    continue
                path = os.path.join(dirpath, f)
                text = strip_comments(open(path, encoding='utf-8').read())
                tables = TABLE.findall(text)
                if not tables:
                    continue
                functions = bodies(text)
                functions.update(macro_handlers(text))
                reads = highest_reads(functions)
                for table in tables:
                    for name, declared, params in FORWARD_ROW.findall(table):
                        rows += 1
                        kinds = [p.strip() for p in params.split(',')][3:]
                        if listing:
                            print(f'{name:40} declared {declared:>2}  forwards {len(kinds)}')
                        if len(kinds) > int(declared):
                            failures.append(f'{os.path.relpath(path, root)}: {name} declares {declared} '
                                            f'arguments but forwards {len(kinds)}')
                    for name, declared, handler in ROW.findall(table):
                        rows += 1
                        top = reads.get(handler)
                        rel = os.path.relpath(path, root)
                        if top is None:
                            failures.append(f'{rel}: {name}: handler {handler} not found in the file')
                            continue
                        if listing:
                            print(f'{name:40} declared {declared:>2}  reads up to {top}')
                        if top >= int(declared):
                            failures.append(f'{rel}: {name} declares {declared} arguments but reads '
                                            f'argument {top} (declare {top + 1})')
    for line in failures:
        print(line)
    print(f'{rows} script functions checked, {len(failures)} wrong')
    if rows == 0:
        print('no function lists found')
        return 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Checks or rewrites the leading #include block of C++ files into one order:
the file's own header (x.h for x.cpp, or the header x_test.cpp tests), C
system headers, C++ standard headers, libraries, the project's headers; each
group sorted, a blank line between groups.

Usage: tools/include_order.py --check|--write FILE...
       (--check lists the files out of order and exits 1 if there are any)
"""
import re, sys, os

LIBS = ('yaml.h', 're2/', 'gtest/', 'gmock/', 'benchmark/', 'curl/', 'openssl/', 'zlib.h',
        'sqlite3.h', 'boost/', 'nlohmann/', 'httplib.h', 'fuzzer/')

def kind(line, own):
    m = re.match(r'#include\s+([<"])([^>"]+)[>"]', line)
    q, name = m.group(1), m.group(2)
    if q == '"':
        if name == own: return 0
        if name.startswith(LIBS): return 3
        return 4
    if name.startswith(LIBS): return 3
    return 1 if name.endswith('.h') else 2

def process(path, write):
    text = open(path).read()
    lines = text.split('\n')
    # The leading region: comments, #pragma once, blank lines, includes.
    i = 0
    while i < len(lines) and (lines[i].startswith('//') or lines[i].startswith('#pragma') or lines[i].strip() == ''):
        i += 1
    start = i
    incs = []
    j = i
    while j < len(lines):
        l = lines[j]
        if l.startswith('#include'):
            incs.append(l); j += 1
        elif l.strip() == '':
            j += 1
        else:
            break
    if not incs: return False
    end = j
    # trailing blank lines belong after the block
    while end > start and lines[end-1].strip() == '': end -= 1
    rel = path.split('/src/',1)[-1] if '/src/' in path else path
    base = os.path.splitext(os.path.basename(path))[0]
    d = os.path.basename(os.path.dirname(path))
    own = None
    if path.endswith('.cpp'):
        if '/src/' in '/' + path:
            # A module's public header ("mod/x.h") or an internal one ("x.h").
            module = path.split('src/', 1)[1].split('/')[0]
            for want in (module + '/' + base + '.h', base + '.h'):
                if any(re.match(r'#include\s+"' + re.escape(want) + '"', c) for c in incs):
                    own = want
                    break
        elif path.startswith('tests/support/'):
            own = 'support/' + base + '.h'
        else:
            for cand in incs:
                m = re.match(r'#include\s+"([^"]+)"', cand)
                if m and os.path.splitext(os.path.basename(m.group(1)))[0] in (base, base.removesuffix('_test')):
                    own = m.group(1)
                    break
    groups = [[] for _ in range(5)]
    for l in incs:
        groups[kind(l, own)].append(l)
    out = []
    for g in groups:
        if not g: continue
        if out: out.append('')
        out.extend(sorted(set(g), key=lambda s: s.replace('"', '<').lower()))
    old = lines[start:end]
    if old == out: return False
    if write:
        lines[start:end] = out
        open(path, 'w').write('\n'.join(lines))
    return True

if len(sys.argv) < 2 or sys.argv[1] not in ('--check', '--write'):
    sys.exit(__doc__)
write = sys.argv[1] == '--write'
found = [p for p in sys.argv[2:] if process(p, write)]
for p in found:
    print(p)
sys.exit(1 if found and not write else 0)

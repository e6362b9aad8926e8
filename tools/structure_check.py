#!/usr/bin/env python3
"""Checks the rules of the tree's shape that no compiler keeps:

  functions   no function body in src/ or service/ longer than 60 lines
  folders     no folder of src/ over 2 500 lines of code
  flags       no flag looked up by its name as a string
  test-only   no production function that exists only for tests
  statements  no prepared-statement cache keyed by the address of its text
  globs       no source list made with file(GLOB) in a CMakeLists.txt
  cmake       no directory-wide options (add_compile_options, include_directories
              and the like) in the build's files: options are per target; no
              if(EXISTS ...) in a CMakeLists.txt, which would drop a part
              silently where it is missing; no folder of src/ or tests/ with a
              CMakeLists.txt left out of QUARN_MODULES or QUARN_TEST_DIRS
  includes    no project header reached by a relative path out of its folder,
              through the tree's root ("src/..."), or past its module: an
              internal header ("x.h") only from its own folder, a module's
              header ("m/x.h") only where it publishes it (src/m/include/m/)

Usage: tools/structure_check.py [--root DIR] [--report]
       (--report prints the longest functions and every folder's size too)
Exits 1 and lists every breach when there is one.
"""
import argparse
import os
import re
import sys

MAX_FUNCTION_LINES = 60
MAX_FOLDER_LOC = 2500
CODE_DIRS = ('src', 'service')
SOURCE_EXT = ('.cpp', '.h', '.inc')


def include_breach(root, path, name, modules):
    """Why `#include "name"` in `path` reaches past what its module may see,
    or None."""
    top = name.split('/')[0]
    if top in ('src', 'tests') and '/' in name:
        return "a header reached through the tree's root"
    if '/' not in name:
        if not os.path.exists(os.path.join(os.path.dirname(path), name)):
            return 'an internal header of another folder'
        return None
    published = os.path.join(root, 'service' if top == 'service' else os.path.join('src', top), 'include', name)
    if (top in modules or top == 'service') and not os.path.exists(published):
        return f'a header {top} does not publish'
    return None


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked out,
    line breaks kept, so braces and lines can be counted on what is code."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ')' + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + '\n' * text.count('\n', i, j))
            i = j
        elif c in '"\'':
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() and \
                    re.match(r"[0-9a-fA-F']", text[i + 1]) and re.search(r"[0-9]$", text[:i]):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def strip_cmake_comment(line):
    """A line of CMake without its # comment (a # inside a quoted argument
    is no comment)."""
    quoted = False
    i = 0
    while i < len(line):
        c = line[i]
        if c == '\\':
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif c == '#' and not quoted:
            return line[:i]
        i += 1
    return line


def lines_of_code(text):
    code = strip_comments_and_strings(text)
    return sum(1 for line in code.split('\n') if line.strip())


FUNC_HEAD = re.compile(
    r'(?:\)\s*(?:const\s*)?(?:noexcept(?:\s*\([^)]*\))?\s*)?(?:override\s*|final\s*)*'
    r'(?:->\s*[\w:<>,\s*&]+?\s*)?(?:requires[^{;]*)?'
    r'(?::[^{;]*?)?)$')
CONTROL = re.compile(r'\b(if|for|while|switch|catch|do)\s*\(')


def functions(text):
    """(name, first line, line count) of every function body that is not
    nested inside another function body."""
    code = strip_comments_and_strings(text)
    result = []
    depth_stack = []  # for each open brace: True when it opens a function
    in_function = 0
    line = 1
    start_line = None
    name = None
    i = 0
    while i < len(code):
        c = code[i]
        if c == '\n':
            line += 1
        elif c == '{':
            is_func = False
            if in_function == 0:
                head = code[max(0, i - 600):i]
                # The statement before the brace: back to the last ; } or {.
                cut = max(head.rfind(';'), head.rfind('}'), head.rfind('{'))
                stmt = head[cut + 1:].strip()
                stmt_flat = ' '.join(stmt.split())
                if ('(' in stmt_flat and not stmt_flat.startswith(('namespace', 'struct', 'class', 'enum', 'union'))
                        and not re.search(r'=\s*$', stmt_flat)
                        and not re.search(r'\b(struct|class|enum|union)\s+\w+[^()]*$', stmt_flat)
                        and not stmt_flat.startswith('extern')):
                    # A constructor's initialiser list ends in ) or }; a
                    # plain function head in ) and its qualifiers.
                    if FUNC_HEAD.search(stmt_flat) or re.search(r'\)\s*(?:const)?\s*(?:noexcept)?\s*(?:override)?$', stmt_flat):
                        is_func = True
                        m = re.search(r'([~\w:]+(?:<[^()]*>)?|operator\s*\S+?)\s*\(', stmt_flat)
                        name = m.group(1) if m else stmt_flat[:40]
                        # The function starts at its head's first line.
                        head_start = i - len(head) + cut + 1
                        while head_start < i and code[head_start].isspace():
                            head_start += 1
                        start_line = line - code.count('\n', head_start, i)
            depth_stack.append(is_func)
            if is_func:
                in_function += 1
        elif c == '}':
            if depth_stack:
                was_func = depth_stack.pop()
                if was_func:
                    in_function -= 1
                    result.append((name, start_line, line - start_line + 1))
        i += 1
    return result


def source_files(root, dirs):
    for d in dirs:
        for base, _, files in os.walk(os.path.join(root, d)):
            for f in sorted(files):
                if f.endswith(SOURCE_EXT):
                    yield os.path.join(base, f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--report', action='store_true')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    breaches = []
    rel = lambda p: os.path.relpath(p, root)

    all_functions = []
    for path in source_files(root, CODE_DIRS):
        text = open(path, encoding='utf-8').read()
        for name, first, count in functions(text):
            all_functions.append((count, rel(path), first, name))
            if count > MAX_FUNCTION_LINES:
                breaches.append(f'functions: {rel(path)}:{first}: {name} is {count} lines (at most {MAX_FUNCTION_LINES})')

    folder_loc = {}
    for path in source_files(root, ('src',)):
        folder = os.path.relpath(os.path.dirname(path), root)
        top = os.path.join(*folder.split(os.sep)[:2])
        folder_loc[top] = folder_loc.get(top, 0) + lines_of_code(open(path, encoding='utf-8').read())
    for folder, loc in sorted(folder_loc.items()):
        if loc > MAX_FOLDER_LOC:
            breaches.append(f'folders: {folder} holds {loc} lines of code (at most {MAX_FOLDER_LOC})')

    flag_lookup = re.compile(r'\.(GetString|GetBool|GetInt|Lookup|Get)\s*\(\s*"[a-z][a-z0-9-]*"\s*\)')
    test_only = re.compile(r'\b\w*(ForTesting|ForTests|_for_testing)\w*\b')
    ptr_cache = re.compile(r'map\s*<\s*const\s+char\s*\*')
    rel_include = re.compile(r'#include\s+"\.\./')
    quoted_include = re.compile(r'#include\s+"([^"]+)"')
    src = os.path.join(root, 'src')
    modules = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))} if os.path.isdir(src) else set()
    for path in source_files(root, CODE_DIRS):
        text = open(path, encoding='utf-8').read()
        code = strip_comments_and_strings(text)
        for n, line in enumerate(text.split('\n'), 1):
            if flag_lookup.search(line):
                breaches.append(f'flags: {rel(path)}:{n}: a flag looked up by its name: {line.strip()}')
            if rel_include.search(line):
                breaches.append(f'includes: {rel(path)}:{n}: a header reached by a relative path: {line.strip()}')
            elif m := quoted_include.search(line):
                if why := include_breach(root, path, m.group(1), modules):
                    breaches.append(f'includes: {rel(path)}:{n}: {why}: {line.strip()}')
        for n, line in enumerate(code.split('\n'), 1):
            if test_only.search(line):
                breaches.append(f'test-only: {rel(path)}:{n}: {line.strip()}')
            if ptr_cache.search(line):
                breaches.append(f'statements: {rel(path)}:{n}: a cache keyed by a pointer: {line.strip()}')

    directory_wide = re.compile(r'(?<![\w$])(add_compile_options|add_compile_definitions|add_definitions|'
                                r'add_link_options|include_directories|link_directories|link_libraries)\s*\(',
                                re.IGNORECASE)
    if_exists = re.compile(r'(?<![\w$])(else)?if\s*\(.*\bEXISTS\b', re.IGNORECASE)
    for base, dirs, files in os.walk(root):
        dirs.sort()
        if '/.git' in base or os.path.relpath(base, root).startswith(('build', '.git')):
            continue
        for f in sorted(files):
            if f != 'CMakeLists.txt' and not f.endswith('.cmake'):
                continue
            path = os.path.join(base, f)
            for n, line in enumerate(open(path, encoding='utf-8'), 1):
                code = strip_cmake_comment(line)
                if directory_wide.search(code):
                    breaches.append(f'cmake: {rel(path)}:{n}: options for a whole directory: {line.strip()}')
                if f != 'CMakeLists.txt':
                    continue
                if re.search(r'file\s*\(\s*GLOB', code, re.IGNORECASE):
                    breaches.append(f'globs: {rel(path)}:{n}: {line.strip()}')
                if if_exists.search(code):
                    breaches.append(f'cmake: {rel(path)}:{n}: a part kept only where a file exists: {line.strip()}')

    # A folder's CMakeLists.txt is read only when the folder is listed.
    listed_in = {'src': 'QUARN_MODULES', 'tests': 'QUARN_TEST_DIRS'}
    build_files = [os.path.join(root, 'CMakeLists.txt')]
    if os.path.isdir(os.path.join(root, 'cmake')):
        build_files += sorted(os.path.join(root, 'cmake', f) for f in os.listdir(os.path.join(root, 'cmake')))
    build_text = ''
    for path in build_files:
        if os.path.isfile(path) and (path.endswith('.cmake') or path.endswith('CMakeLists.txt')):
            build_text += ''.join(strip_cmake_comment(line) for line in open(path, encoding='utf-8'))
    for folder, var in sorted(listed_in.items()):
        m = re.search(r'set\s*\(\s*%s\s+([^)]*)\)' % var, build_text)
        if not m or not os.path.isdir(os.path.join(root, folder)):
            continue
        names = set(m.group(1).split())
        for d in sorted(os.listdir(os.path.join(root, folder))):
            if os.path.isfile(os.path.join(root, folder, d, 'CMakeLists.txt')) and d not in names:
                breaches.append(f'cmake: {folder}/{d}/CMakeLists.txt is never read: {d} is missing from {var}')

    if args.report:
        print('longest functions:')
        for count, path, first, name in sorted(all_functions, reverse=True)[:15]:
            print(f'  {count:4d}  {path}:{first}  {name}')
        print('lines of code per folder of src/:')
        for folder, loc in sorted(folder_loc.items()):
            print(f'  {loc:5d}  {folder}')
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == '__main__':
    sys.exit(main())

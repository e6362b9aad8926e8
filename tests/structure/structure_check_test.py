#!/usr/bin/env python3
"""tools/structure_check.py on small trees: each rule reports its breach,
and what only looks like one (a comment, a target's own option, a limit
reached but not passed) is left alone."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'structure_check.py')


def function_of(lines):
    """A function whose body, head and closing brace included, is `lines` long."""
    return 'int f() {\n' + 'int x = 0;\n' * (lines - 2) + '}\n'


# (name, {path: text}, the rules expected to report, in any order)
CASES = [
    ('clean tree', {'src/a/a.cpp': function_of(60), 'src/a/CMakeLists.txt': 'add_library(a STATIC a.cpp)\n'}, []),
    ('function over the limit', {'src/a/a.cpp': function_of(61)}, ['functions']),
    ('service function over the limit', {'service/s.cpp': function_of(61)}, ['functions']),
    ('folder at the limit', {'src/a/a.cpp': 'int x;\n' * 2500}, []),
    ('folder over the limit', {'src/a/a.cpp': 'int x;\n' * 1300, 'src/a/b.h': 'int y;\n' * 1201}, ['folders']),
    ('flag by its name', {'src/a/a.cpp': 'auto v = flags.GetString("agent-id");\n'}, ['flags']),
    ('test-only function', {'src/a/a.h': 'void ResetStoreForTesting();\n'}, ['test-only']),
    ('test-only name only in a comment', {'src/a/a.h': '// no ResetForTesting here\n'}, []),
    ('statement cache keyed by pointer', {'service/s.h': 'std::unordered_map<const char*, sqlite3_stmt*> m;\n'},
     ['statements']),
    ('relative include', {'src/a/a.cpp': '#include "../b/b.h"\n'}, ['includes']),
    ('globbed source list', {'src/a/CMakeLists.txt': 'file(GLOB srcs *.cpp)\nadd_library(a ${srcs})\n'}, ['globs']),
    ('directory-wide compile options', {'CMakeLists.txt': 'add_compile_options(-Wall)\n'}, ['cmake']),
    ('directory-wide link options in cmake/', {'cmake/Flags.cmake': 'add_link_options(-fsanitize=address)\n'},
     ['cmake']),
    ('directory-wide include directories', {'fuzz/CMakeLists.txt': 'include_directories(../src)\n'}, ['cmake']),
    ('directory-wide definitions', {'CMakeLists.txt': 'add_definitions(-DX=1)\nlink_libraries(m)\n'},
     ['cmake', 'cmake']),
    ('part kept only where a file exists',
     {'CMakeLists.txt': 'if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench)\nendif()\n'}, ['cmake']),
    ('elseif on a file', {'tests/t/CMakeLists.txt': 'if(A)\nelseif(B AND EXISTS /x)\nendif()\n'}, ['cmake']),
    ('options per target and commented-out forms',
     {'CMakeLists.txt': 'target_include_directories(a PUBLIC include)\ntarget_compile_options(a PRIVATE -O0)\n'
                        'target_link_libraries(a PRIVATE b)\nif(TARGET a)\nendif()\n'
                        '# add_compile_options(-O0) if(EXISTS x) file(GLOB y)\n'
                        'message("#") # include_directories(x)\n'},
     []),
    ('every folder listed',
     {'CMakeLists.txt': 'set(QUARN_TEST_DIRS a b)\n', 'cmake/Modules.cmake': 'set(QUARN_MODULES m)\n',
      'tests/a/CMakeLists.txt': '', 'tests/b/CMakeLists.txt': '', 'tests/data/x.txt': '', 'src/m/CMakeLists.txt': ''},
     []),
    ('a folder left out',
     {'CMakeLists.txt': 'set(QUARN_TEST_DIRS a\n    c)\n', 'cmake/Modules.cmake': 'set(QUARN_MODULES m)\n',
      'tests/a/CMakeLists.txt': '', 'tests/b/CMakeLists.txt': '', 'tests/c/CMakeLists.txt': '',
      'src/m/CMakeLists.txt': '', 'src/n/CMakeLists.txt': ''},
     ['cmake', 'cmake']),
    ('a build tree is no part of the source', {'build/CMakeLists.txt': 'add_compile_options(-Wall)\n'}, []),
]


class StructureCheckTest(unittest.TestCase):
    def test_rules(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, 'w', encoding='utf-8') as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True)
                lines = run.stdout.splitlines()
                self.assertEqual(sorted(line.split(':', 1)[0] for line in lines), sorted(expected), run.stdout)
                self.assertEqual(run.returncode, 1 if expected else 0, run.stdout + run.stderr)


if __name__ == '__main__':
    unittest.main()

#!/usr/bin/env python3
"""scripts/check-includes.py over a small tree of its own: three layers, two
subsystem folders (`low/` below `high/`), a helper program and its table."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes.py")

LAYERS = """set(corvak_layers runtime app subsystems komut)
set(corvak_layer_runtime runtime)
set(corvak_layer_app app)
set(corvak_layer_komut komut)
"""
TABLE = """# the table
corvak_subsystem(high high/ USES low)
corvak_subsystem(low  low/)
"""
FILES = {
    "src/CMakeLists.txt": LAYERS,
    "cmake/CorvakSubsystems.cmake": TABLE,
    "src/runtime/text.h": "#pragma once\n#include <string>\n",
    "src/app/state.h": '#pragma once\n#include "runtime/text.h"\n',
    "src/low/store.h": '#pragma once\n#include "app/state.h"\n',
    "src/low/store.cpp": '#include "low/store.h"\n#include "store.h"\n',
    "src/high/run.cpp": '#include "low/store.h"\n#include "generated/table.h"\n',
    "src/komut/cmd.cpp": '#include "high/run.h"\n#include "low/store.h"\n',
    "src/host/window.cpp": '#include "komut/cmd.h"\n',
    "tools/helper/main.cpp": "#include <vector>\n#include \"tool.h\"\n",
}


def run(tree, *extra):
    return subprocess.run([sys.executable, SCRIPT, "--root", tree, *extra], capture_output=True, text=True)


class CheckIncludesTest(unittest.TestCase):
    def make_tree(self, changes):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        files = dict(FILES)
        for path, text in changes.items():
            if text is None:
                files.pop(path)
            else:
                files[path] = text
        for path, text in files.items():
            full = os.path.join(folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return folder.name

    def test_a_tree_that_keeps_its_layers_passes(self):
        result = run(self.make_tree({}))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_each_break_of_the_wall_is_named_with_what_to_change(self):
        cases = [
            ("a relative include in a subsystem",
             {"src/low/store.cpp": '#include "low/store.h"\n#include "../high/run.h"\n'},
             'src/low/store.cpp:2: #include "../high/run.h" reaches past the folders its library may see'),
            ("a relative include that does not even climb",
             {"src/app/state.h": '#pragma once\n#include "../app/state.h"\n'},
             'src/app/state.h:2: #include "../app/state.h" reaches past'),
            ("a `..` hidden inside a path from src/",
             {"src/runtime/text.h": '#include "app/../low/store.h"\n'},
             'src/runtime/text.h:1: #include "app/../low/store.h" reaches past'),
            ("an absolute include",
             {"src/app/state.h": '#include </usr/include/stdio.h>\n'},
             "src/app/state.h:1: #include </usr/include/stdio.h> reaches past"),
            ("a relative include in a helper program",
             {"tools/helper/main.cpp": '  #  include "../../src/low/store.h"\n'},
             'tools/helper/main.cpp:1: #include "../../src/low/store.h" reaches past'),
            ("a layer that climbs to the subsystems",
             {"src/app/state.h": '#pragma once\n#include "runtime/text.h"\n#include "low/store.h"\n'},
             'src/app/state.h:3: #include "low/store.h": app/ (layer app) may not include src/low/ of the layer '
             "subsystems above it: remove the include"),
            ("a subsystem that climbs to the commands",
             {"src/high/run.cpp": '#include "komut/cmd.cpp"\n'},
             'src/high/run.cpp:1: #include "komut/cmd.cpp": high/ (layer subsystems) may not include src/komut/'),
            ("the core that reaches the window",
             {"src/komut/cmd.cpp": '#include "host/window.cpp"\n#include "high/run.cpp"\n#include "low/store.h"\n'},
             'src/komut/cmd.cpp:1: #include "host/window.cpp": the core may not include src/host/'),
            ("a lower library that includes the one built on it",
             {"src/low/store.cpp": '#include "low/store.h"\n#include "high/run.cpp"\n'},
             'src/low/store.cpp:2: #include "high/run.cpp": low may not include high, which builds on it: '
             "remove the include"),
            ("an include through the tree's root",
             {"src/low/store.cpp": '#include "src/high/run.cpp"\n'},
             'src/low/store.cpp:1: #include "src/high/run.cpp": low may not include high'),
            ("a use the table leaves out",
             {"cmake/CorvakSubsystems.cmake": "corvak_subsystem(high high/)\ncorvak_subsystem(low low/)\n"},
             'src/high/run.cpp:1: #include "low/store.h": high does not use low (cmake/CorvakSubsystems.cmake: '
             "USES nothing): remove the include"),
            ("a use no include needs",
             {"src/high/run.cpp": "int run();\n"},
             "cmake/CorvakSubsystems.cmake:2: no file of high includes low: take low out of its USES"),
            ("a folder with no line",
             {"src/new/a.cpp": '#include "low/store.h"\n#include "runtime/text.h"\n'},
             "src/new/ is in no library of cmake/CorvakSubsystems.cmake: add the line "
             "`corvak_subsystem(new new/ USES low)`"),
            ("a line whose folder is gone",
             {"cmake/CorvakSubsystems.cmake": TABLE + "corvak_subsystem(old old/)\n"},
             "cmake/CorvakSubsystems.cmake:4: src/old/ is gone or in another layer: remove it from the table"),
            ("two folders in one library",
             {"cmake/CorvakSubsystems.cmake": "corvak_subsystem(both high/ low/)\n"},
             "cmake/CorvakSubsystems.cmake:1: both names high/ low/: a library of the subsystem layer is one folder"),
            ("libraries that use each other",
             {"cmake/CorvakSubsystems.cmake": "corvak_subsystem(high high/ USES low)\ncorvak_subsystem(low low/ USES high)\n",
              "src/low/store.cpp": '#include "high/run.cpp"\n'},
             "the libraries use each other round a loop (high -> low -> high): remove the includes that close it"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                result = run(self.make_tree(changes))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)
                # What stops the build never asks to merge libraries.
                self.assertNotIn("merge", result.stderr)

    def test_the_build_stamp_is_left_only_when_all_holds(self):
        tree = self.make_tree({})
        stamp, depfile = os.path.join(tree, "stamp"), os.path.join(tree, "stamp.d")
        self.assertEqual(run(tree, "--stamp", stamp, "--depfile", depfile).returncode, 0)
        with open(depfile, encoding="utf-8") as f:
            listed = f.read()
        # The folders too: a file added to one runs the check again.
        for read in ("src/high/run.cpp", "src/CMakeLists.txt", "cmake/CorvakSubsystems.cmake", "tools/helper"):
            self.assertIn("  %s " % os.path.join(tree, read), listed)
        os.remove(stamp)
        with open(os.path.join(tree, "src/high/run.cpp"), "a", encoding="utf-8") as f:
            f.write('#include "../low/store.h"\n')
        self.assertEqual(run(tree, "--stamp", stamp, "--depfile", depfile).returncode, 1)
        self.assertFalse(os.path.exists(stamp))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The include-order check (check_layers.py) on the small tree in tests/fixtures/layers: the
tree as it is passes; each case changes one file of a copy and expects the check's whole
output and its exit status."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_layers.py"
TREE = HERE.parent / "fixtures" / "layers"

MAP = "ARCHITECTURE.md"
SORTED_MAP_ROW = "| 2 | `core/right` | layer 1 |\n"


def replaced(old, new):
    return lambda text: text.replace(old, new, 1)


# (name, files written or changed: path -> text, or a function of the old text, or None to
# remove; exit status; the whole output)
CASES = [
    ("clean tree passes", {}, 0,
     "16 includes checked, 0 faults\n"),
    ("upward include fails", {"core/base/Up.h": '// Up.\n#include "core/top/Engine.h"\n'}, 1,
     "core/base/Up.h:2: includes core/top/Engine.h: core/base (layer 1) may not include "
     "core/top (layer 3), a higher layer\n"
     "17 includes checked, 1 fault\n"),
    ("upward include from a sub-folder fails", {"core/base/text/Up.h": '#include <core/right/Other.h>\n'}, 1,
     "core/base/text/Up.h:1: includes core/right/Other.h: core/base (layer 1) may not include "
     "core/right (layer 2), a higher layer\n"
     "17 includes checked, 1 fault\n"),
    ("sideways include fails", {"core/left/Side.cpp": '#include "core/left/Thing.h"\n#include "core/right/Other.h"\n'}, 1,
     "core/left/Side.cpp:2: includes core/right/Other.h: core/left (layer 2) may not include "
     "core/right (layer 2), a folder of its own layer\n"
     "18 includes checked, 1 fault\n"),
    ("file in an unknown folder fails", {"core/extra/New.h": "// New.\n"}, 1,
     "core/extra/New.h: in no folder of the layer table\n"
     "16 includes checked, 1 fault\n"),
    ("file at the core's top fails", {"core/Loose.h": '#include "core/base/Value.h"\n'}, 1,
     "core/Loose.h: in no folder of the layer table\n"
     "17 includes checked, 1 fault\n"),
    ("include of an unknown folder fails", {"core/top/Gone.cpp": '#include "core/gone/Thing.h"\n'}, 1,
     "core/top/Gone.cpp:1: includes core/gone/Thing.h, which is in no folder of the layer table\n"
     "17 includes checked, 1 fault\n"),
    ("core including the interface fails", {"core/top/Show.cpp": '#include "ui/View.h"\n'}, 1,
     "core/top/Show.cpp:1: includes ui/View.h: core includes nothing outside core\n"
     "17 includes checked, 1 fault\n"),
    ("core including a test fails", {"core/top/Peek.cpp": '#include "tests/support/Helper.h"\n'}, 1,
     "core/top/Peek.cpp:1: includes tests/support/Helper.h: core includes nothing outside core\n"
     "17 includes checked, 1 fault\n"),
    ("test support including the interface fails", {"testsupport/Show.cpp": '#include "ui/View.h"\n'}, 1,
     "testsupport/Show.cpp:1: includes ui/View.h: testsupport may include its own files and core\n"
     "17 includes checked, 1 fault\n"),
    ("the interface including the helper fails", {"ui/Unpack.cpp": '#include "unpack/Reader.h"\n'}, 1,
     "ui/Unpack.cpp:1: includes unpack/Reader.h: ui may include its own files and core, testsupport\n"
     "17 includes checked, 1 fault\n"),
    ("the helper including more of the core fails", {"unpack/More.cpp": '#include "core/base/Value.h"\n'}, 1,
     "unpack/More.cpp:1: includes core/base/Value.h: unpack may include its own files and core/base/Crc.h\n"
     "17 includes checked, 1 fault\n"),
    ("exception the tree no longer has fails", {"core/base/Legacy.cpp": None}, 1,
     "the exception core/base/Legacy.cpp -> core/left/Thing.h is not against the order in the tree: "
     "remove it from the list\n"
     "15 includes checked, 1 fault\n"),
    ("exception of a folder pair covers its includes", {
        MAP: replaced("- `core/base/Legacy.cpp` → `core/left/Thing.h`:", "- `core/base` → `core/left`:"),
        "core/base/text/Also.h": '#include "core/left/Thing.h"\n'}, 0,
     "17 includes checked, 0 faults\n"),
    ("exception of one include covers no other", {"core/base/Also.cpp": '#include "core/left/Thing.h"\n'}, 1,
     "core/base/Also.cpp:1: includes core/left/Thing.h: core/base (layer 1) may not include "
     "core/left (layer 2), a higher layer\n"
     "17 includes checked, 1 fault\n"),
    ("a wrong may-include cell fails", {MAP: replaced("| 3 | `core/top` | layers 1–2 |", "| 3 | `core/top` | layers 1–3 |")}, 1,
     'the layer table: the layer table says core/top (layer 3) may include "layers 1–3"; '
     'by its layer that is "layers 1–2"\n'),
    ("a table not lowest first fails", {MAP: lambda text: text.replace(SORTED_MAP_ROW, "").replace(
        "| 3 | `core/later` | layers 1–2 |\n", "| 3 | `core/later` | layers 1–2 |\n" + SORTED_MAP_ROW)}, 1,
     "the layer table: the layer table is not lowest first: core/right (layer 2) after layer 3\n"),
    ("a folder without backticks fails", {MAP: replaced("| 2 | `core/left` |", "| 2 | core/left |")}, 1,
     "the layer table: the folder is not one name in backticks: | 2 | core/left | layer 1 |\n"),
    ("a map without the section fails", {MAP: replaced("### The core's layers", "### The core's floors")}, 1,
     'the layer table: ARCHITECTURE.md has no section "The core\'s layers"\n'),
    ("a module left out fails", {MAP: replaced("| `app` | `core`, `ui` |\n", "")}, 1,
     "the layer table: the module table does not name app\n"),
]


class CheckLayersTest(unittest.TestCase):
    def run_case(self, changes):
        with tempfile.TemporaryDirectory() as folder:
            tree = pathlib.Path(folder) / "tree"
            shutil.copytree(TREE, tree)
            for path, change in changes.items():
                target = tree / path
                if change is None:
                    target.unlink()
                    continue
                target.parent.mkdir(parents=True, exist_ok=True)
                text = change(target.read_text(encoding="utf-8")) if callable(change) else change
                if callable(change):
                    self.assertNotEqual(text, target.read_text(encoding="utf-8"), f"{path} unchanged")
                target.write_text(text, encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True,
                                  text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
            return done.returncode, done.stdout + done.stderr

    def test_cases(self):
        for name, changes, status, output in CASES:
            with self.subTest(name):
                self.assertEqual(self.run_case(changes), (status, output))

    def test_counts_name_every_include_against_the_order_and_each_two_way_pair(self):
        done = subprocess.run([sys.executable, str(CHECK), str(TREE), "--counts"], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout),
                         (0, "core/base -> core/left: 1\n"
                             "core/base <-> core/left\n"
                             "1 includes against the order, 1 pairs of folders that include each other\n"))

    def test_empty_tree_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(TREE / MAP, folder)
            done = subprocess.run([sys.executable, str(CHECK), folder], capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stdout),
                             (1, f"{folder}: no source files under core/\n"
                                 "the exception core/base/Legacy.cpp -> core/left/Thing.h is not against "
                                 "the order in the tree: remove it from the list\n"
                                 "0 includes checked, 2 faults\n"))


if __name__ == "__main__":
    unittest.main()

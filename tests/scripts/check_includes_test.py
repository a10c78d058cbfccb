#!/usr/bin/python3
"""scripts/check-includes on small trees: what it refuses and what it lets pass."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"


def run_check(files: dict[str, str]) -> subprocess.CompletedProcess:
    """Runs the check on a tree made of `files` (path: text)."""
    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, check=False)


# A tree whose every include points the allowed way.
SOUND = {
    "src/model/Episode.h": "#pragma once\n",
    "src/refdata/ReferenceData.h": '#include "model/Episode.h"\n',
    "src/plugin/InProcessCore.h": '#include "refdata/ReferenceData.h"\n#include <velmar/plugin.h>\n',
    "tools/host/CommandErrors.h": "#pragma once\n",
    "tools/host/output/OutputFile.h": '#include "host/CommandErrors.h"\n',
    "tools/host/runs/Run.cpp": '#include "host/output/OutputFile.h"\n#include "plugin/InProcessCore.h"\n',
    "tools/velmar/commands/Group.cpp": '#include "host/runs/Run.h"\n#include <velmar/plugin.h>\n',
    "python/native/Module.cpp": '#include "host/output/OutputFile.h"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def test_a_sound_tree_passes(self) -> None:
        result = run_check(SOUND)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_wrong_way_is_named_with_its_file_and_line(self) -> None:
        cases = [
            ("src/model/Text.h", '#include "refdata/ReferenceData.h"\n',
             'src/model/Text.h:1: model/ includes "refdata/ReferenceData.h" from refdata/, which is not below it'),
            ("tools/host/output/Report.cpp", '\n#include "host/runs/Run.h"\n',
             'tools/host/output/Report.cpp:2: host/output/ includes "host/runs/Run.h" from host/runs/, '
             "which is not below it"),
            ("tools/host/plugin/Library.cpp", '#include "host/output/OutputFile.h"\n',
             'tools/host/plugin/Library.cpp:1: host/plugin/ includes "host/output/OutputFile.h" from host/output/, '
             "which is not below it"),
            ("tools/host/runs/Other.cpp", '#include "commands/Commands.h"\n',
             'tools/host/runs/Other.cpp:1: the host library includes "commands/Commands.h"'),
            ("tools/host/runs/Deep.cpp", '#include "refdata/ReferenceData.h"\n',
             'tools/host/runs/Deep.cpp:1: "refdata/ReferenceData.h" is inside the core; '
             'a host reaches it through "plugin/InProcessCore.h"'),
            ("tools/velmar/commands/Explain.cpp", '#include "plugin/Processor.h"\n',
             'tools/velmar/commands/Explain.cpp:1: "plugin/Processor.h" is inside the core; '
             'a host reaches it through "plugin/InProcessCore.h"'),
            ("python/native/Module2.cpp", "#include <velmar/internal.h>\n",
             "python/native/Module2.cpp:1: <velmar/internal.h> is no public header; a host includes <velmar/plugin.h>"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                result = run_check({**SOUND, name: text})
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, expected + "\n")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""scripts/check-format in a small repository: only the lines a change touches count."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]

# One line that breaks the style; the check must leave it alone unless touched.
ORIGINAL = "int  untouched=1;\n\nint sum(int a, int b) { return a + b; }\n"


class CheckFormatTest(unittest.TestCase):
    def setUp(self) -> None:
        self.directory = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.directory.name)
        (self.root / "scripts").mkdir()
        shutil.copy(SOURCE / "scripts" / "check-format", self.root / "scripts" / "check-format")
        shutil.copy(SOURCE / ".clang-format", self.root / ".clang-format")
        self.git("init", "-q")
        (self.root / "a.cpp").write_text(ORIGINAL)
        self.commit("start")

    def tearDown(self) -> None:
        self.directory.cleanup()

    def git(self, *arguments: str) -> None:
        subprocess.run(["git", "-c", "user.name=test", "-c", "user.email=test@example.org", *arguments],
                       cwd=self.root, check=True, capture_output=True)

    def commit(self, message: str) -> None:
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def check(self, *arguments: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(self.root / "scripts" / "check-format"), *arguments],
                              cwd=self.root, capture_output=True, text=True, check=False)

    def test_untouched_lines_are_not_checked_and_touched_ones_are(self) -> None:
        (self.root / "a.cpp").write_text(ORIGINAL + "int added = 2;\n")
        self.assertEqual(self.check("HEAD").returncode, 0)

        (self.root / "a.cpp").write_text(ORIGINAL + "int added =2 ;\n")
        result = self.check("HEAD")
        self.assertEqual(result.returncode, 1)
        self.assertIn("-int added =2 ;\n+int added = 2;\n", result.stdout)
        self.assertNotIn("+int untouched = 1;", result.stdout)

        self.assertEqual(self.check("--fix", "HEAD").returncode, 0)
        self.assertEqual((self.root / "a.cpp").read_text(), ORIGINAL + "int added = 2;\n")

    def test_a_moved_file_counts_by_its_changed_lines(self) -> None:
        (self.root / "moved").mkdir()
        self.git("mv", "a.cpp", "moved/a.cpp")
        self.commit("move")
        self.assertEqual(self.check().returncode, 0)  # against HEAD~1

    def test_a_missing_base_is_an_error(self) -> None:
        result = self.check("no-such-commit")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no commit no-such-commit", result.stderr)


if __name__ == "__main__":
    unittest.main()

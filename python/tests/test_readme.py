"""The README's Python and Dask sections run as written: every ``python``
block of them, from the repository's root, with this interpreter."""

import re
import subprocess
import sys
import tempfile
import unittest

from support import ROOT


def python_blocks(readme, *sections):
    blocks = []
    for section in sections:
        found = re.search(rf"^## {section}\n(.*?)(?=^## )", readme, re.S | re.M)
        if found is None:
            raise AssertionError(f"the README has no section {section}")
        blocks += re.findall(r"^```python\n(.*?)^```", found.group(1), re.S | re.M)
    return blocks


class ReadmeSections(unittest.TestCase):
    def test_every_python_block_runs(self):
        readme = (ROOT / "README.md").read_text()
        blocks = python_blocks(readme, "Python", "Dask")
        self.assertGreaterEqual(len(blocks), 3)
        for index, block in enumerate(blocks):
            with self.subTest(block=index), tempfile.NamedTemporaryFile(
                    "w", suffix=".py") as script:
                script.write(block)
                script.flush()
                run = subprocess.run([sys.executable, script.name], cwd=ROOT,
                                     capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr[-3000:])
                self.assertTrue(run.stdout.strip(), "the block printed nothing")


if __name__ == "__main__":
    unittest.main()

"""The README's Python and Dask sections run as written: every ``python``
block of them, from the repository's root, with this interpreter; and the
cluster's commands of the ``sh`` block, on this machine."""

import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from support import ROOT


def blocks_of(readme, language, *sections):
    blocks = []
    for section in sections:
        found = re.search(rf"^## {section}\n(.*?)(?=^## )", readme, re.S | re.M)
        if found is None:
            raise AssertionError(f"the README has no section {section}")
        blocks += re.findall(rf"^```{language}\n(.*?)^```", found.group(1),
                             re.S | re.M)
    return blocks


def python_blocks(readme, *sections):
    return blocks_of(readme, "python", *sections)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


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

    def test_the_clusters_commands_on_this_machine(self):
        """The scheduler and the workers as the README starts them, with
        this machine for the scheduler's, a free port for 8786 and this
        interpreter for the environment's; a client then reads through them."""
        readme = (ROOT / "README.md").read_text()
        shell = [line.split("#")[0].strip()
                 for block in blocks_of(readme, "sh", "Dask")
                 for line in block.splitlines() if line.strip()]
        self.assertEqual(len(shell), 2)
        port = str(free_port())
        address = f"tcp://127.0.0.1:{port}"
        commands = []
        for line in shell:
            line = line.replace("tcp://scheduler.example:8786", address)
            line = line.replace("--port 8786", f"--port {port}")
            words = shlex.split(line)
            if words[0] == "dask":
                words = [sys.executable, "-m", "distributed.cli.dask_scheduler"] + words[2:]
            else:
                words[0] = sys.executable
            commands.append(words + ["--no-dashboard"])
        from distributed import Client
        import scrivel
        import scrivel.dask
        started = []
        try:
            for words in commands:
                started.append(subprocess.Popen(words, cwd=ROOT,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
                time.sleep(1)
            with Client(address, timeout=60) as client:
                client.wait_for_workers(4, timeout=60)
                tables = scrivel.dask.compute(
                    scrivel.dask.read([ROOT / "samples"], npartitions=2))
            want = scrivel.read([ROOT / "samples"])
            self.assertEqual(list(tables.prints.raw), list(want.prints.raw))
        finally:
            for process in reversed(started):
                process.terminate()
                process.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()

"""What the package's tests share: the corpus of real recordings and the
command line to compare with, each found where the C++ tests find them."""

import json
import os
import pathlib
import subprocess
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = pathlib.Path(os.environ.get("SCRIVEL_CORPUS", ROOT.parent / "shared" / "corpus"))
PROGRAM = pathlib.Path(os.environ.get("SCRIVEL_PROGRAM", ROOT / "build" / "scrivel"))
SAMPLE = ROOT / "samples" / "sample.dem"


def corpus():
    """The corpus folder; the test is skipped, saying why, without it."""
    if not (CORPUS / "MANIFEST.md").is_file():
        raise unittest.SkipTest(f"no corpus at {CORPUS} (SCRIVEL_CORPUS names it)")
    return CORPUS


def program():
    if not PROGRAM.is_file():
        raise unittest.SkipTest(f"no program at {PROGRAM} (SCRIVEL_PROGRAM names it)")
    return PROGRAM


def jsonl_events(*names):
    """The command line's JSON Lines log of the demos, one dict per event,
    and its standard error."""
    run = subprocess.run([str(program()), "-f", "jsonl", "-o", "-", *map(str, names)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return [json.loads(line) for line in run.stdout.splitlines()], run.stderr


def raw(text):
    """JSON Lines' raw bytes, as the code points of the same numbers."""
    return text.encode("latin-1")

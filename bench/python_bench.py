"""The Python package against the command line, on the same batch of demos
and the same number of threads: scrivel.read (the tables as DataFrames, and
the module's columns alone) against `scrivel -j N -f jsonl -o /dev/null`,
at 1, 4 and every core; and the tables' memory against the JSON Lines log's
bytes. Run with the interpreter that has the package installed:

    ~/scrivel-env/bin/python bench/python_bench.py [--program build/scrivel]
        [--corpus DIR] [--copies N] [--runs N]

Each figure is the median of --runs runs, the page cache warm; the program's
runs are whole processes, the package's are calls in this process (the
interpreter's start and the imports are not counted). "+tables" is the same
command line with `--tables DIR`, which also makes the tables and each
demo's SHA-256, as scrivel.read does; "ratio" is read() over jsonl,
"ratio+t" read() over +tables, "columns" the module's call alone (no
DataFrames), "no-sha" read(digests=False), without the SHA-256 that the
JSON Lines run does not compute. Nothing fails on a figure.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

import scrivel
from scrivel import _scrivel

ROOT = pathlib.Path(__file__).resolve().parents[1]


def median_seconds(run, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(ROOT / "build" / "scrivel"))
    parser.add_argument("--corpus", default=os.environ.get(
        "SCRIVEL_CORPUS", str(ROOT.parent / "shared" / "corpus")))
    parser.add_argument("--copies", type=int, default=4,
                        help="the corpus's files named this many times over")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()

    names = [name for name, reason in _scrivel.find_demos([options.corpus])
             if not reason] * options.copies
    size = sum(os.path.getsize(name) for name in names)
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        listed = pathlib.Path(folder) / "names"
        listed.write_bytes(b"".join(os.fsencode(n) + b"\0" for n in names))
        log = pathlib.Path(folder) / "log.jsonl"
        subprocess.run([options.program, "-q", "-f", "jsonl", "-o", str(log), "-0",
                        "--files-from", str(listed)], check=False,
                       stderr=subprocess.DEVNULL)
        log_bytes = log.stat().st_size
        print(f"batch: {len(names)} demos, {size / 1e6:.1f} MB "
              f"({options.copies} copies of {options.corpus}), {cores} cores, "
              f"median of {options.runs} runs")
        tables_folder = pathlib.Path(folder) / "tables"
        tables_folder.mkdir()
        print(f"{'jobs':>5} {'jsonl':>9} {'+tables':>9} {'read()':>9} {'ratio':>6} "
              f"{'ratio+t':>7} {'columns':>9} {'ratio':>6} {'no-sha':>9} {'ratio':>6}")
        for jobs in sorted({1, 4, cores}):
            command = [options.program, "-q", "-j", str(jobs), "-f", "jsonl", "-o",
                       "/dev/null", "-0", "--files-from", str(listed)]
            line = median_seconds(
                lambda: subprocess.run(command, check=False,
                                       stderr=subprocess.DEVNULL), options.runs)
            # The same run with the tables (and each demo's digest) made too.
            with_tables = command[:-3] + ["--tables", str(tables_folder)] + command[-3:]
            lined = median_seconds(
                lambda: subprocess.run(with_tables, check=False,
                                       stderr=subprocess.DEVNULL), options.runs)
            frames = median_seconds(lambda: scrivel.read(names, jobs=jobs),
                                    options.runs)
            columns = median_seconds(
                lambda: _scrivel.read_tables(names, jobs=jobs), options.runs)
            undigested = median_seconds(
                lambda: scrivel.read(names, jobs=jobs, digests=False), options.runs)
            print(f"{jobs:>5} {line:>8.3f}s {lined:>8.3f}s {frames:>8.3f}s "
                  f"{frames / line:>6.2f} {frames / lined:>7.2f} {columns:>8.3f}s "
                  f"{columns / line:>6.2f} {undigested:>8.3f}s "
                  f"{undigested / line:>6.2f}")
    tables = scrivel.read(names)
    memory = {name: int(tables[name].memory_usage(deep=True).sum())
              for name in scrivel.TABLES}
    total = sum(memory.values())
    print(f"tables in memory (memory_usage(deep=True)): {total / 1e6:.1f} MB, "
          f"{total / log_bytes:.2f}x the JSON Lines log's {log_bytes / 1e6:.1f} MB")
    for name in scrivel.TABLES:
        print(f"  {name:>8}: {len(tables[name]):>8} rows {memory[name] / 1e6:>8.1f} MB")


if __name__ == "__main__":
    main()

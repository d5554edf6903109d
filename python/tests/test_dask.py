"""scrivel.dask.read on a LocalCluster of worker processes against
scrivel.read over the same paths."""

import os
import pathlib
import shutil
import tempfile
import unittest

import dask
import pandas

import scrivel
import scrivel.dask
from support import SAMPLE, corpus


def copy_to(path, local):
    """A fetch that copies a local path, keeping its ending; fails on a
    name with "unreachable" in it, as a download would."""
    if "unreachable" in os.fspath(path):
        raise OSError("host unreachable")
    local = local + "".join(pathlib.Path(path).suffixes)
    shutil.copyfile(path, local)
    return local


class DieOnce:
    """A fetch whose worker dies the first time it meets `victim`: the
    process ends there, as a machine that goes away would."""

    def __init__(self, victim, marker):
        self.victim = os.fspath(victim)
        self.marker = marker

    def __call__(self, path, local):
        if os.fspath(path) == self.victim and not os.path.exists(self.marker):
            open(self.marker, "w").close()
            os._exit(1)
        return copy_to(path, local)


def assert_tables_equal(test, got, want):
    for name in scrivel.TABLES:
        pandas.testing.assert_frame_equal(got[name], want[name], obj=name)


class OnACluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        corpus()
        from distributed import Client, LocalCluster

        cls.cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_the_gathered_tables_are_those_of_one_read(self):
        want = scrivel.read([corpus()], jobs=4)
        tables = scrivel.dask.read([corpus()], npartitions=13)
        self.assertEqual(tables.prints.npartitions, 13)
        assert_tables_equal(self, scrivel.dask.compute(tables), want)
        # One table alone is the same table.
        pandas.testing.assert_frame_equal(
            tables.frags.compute().reset_index(drop=True), want.frags)

    def test_failures_are_rows_never_failed_tasks(self):
        with tempfile.TemporaryDirectory() as folder:
            empty = pathlib.Path(folder) / "empty.dem"
            empty.write_bytes(b"")
            paths = [SAMPLE, empty, pathlib.Path(folder) / "missing.qwd", SAMPLE]
            tables = scrivel.dask.compute(scrivel.dask.read(paths, npartitions=3))
            assert_tables_equal(self, tables, scrivel.read(paths))
            self.assertEqual(list(tables.demos.read_whole), [True, False, False, True])

    def test_paths_fetched_by_the_tasks(self):
        paths = [os.fspath(p) for p in sorted((corpus() / "qwd").iterdir())]
        paths.insert(1, "https://unreachable.example/x.qwd")
        tables = scrivel.dask.compute(
            scrivel.dask.read(paths, npartitions=2, fetch=copy_to))
        self.assertEqual(list(tables.demos.path), paths)
        self.assertEqual(tables.demos.reason[1], "could not fetch: host unreachable")
        readable = [p for p in paths if "unreachable" not in p]
        want = scrivel.read(readable)
        kept = tables.demos.index != 1
        self.assertEqual(list(tables.demos.path[kept]), list(want.demos.path))
        self.assertEqual(len(tables.prints), len(want.prints))


    def test_a_dead_workers_partition_is_read_again_and_counted_once(self):
        paths = [os.fspath(p) for p in sorted((corpus() / "mvd").iterdir())]
        with tempfile.TemporaryDirectory() as folder:
            fetch = DieOnce(paths[5], os.path.join(folder, "died"))
            tables = scrivel.dask.compute(
                scrivel.dask.read(paths, npartitions=4, fetch=fetch))
            self.assertTrue(os.path.exists(fetch.marker), "no worker died")
        assert_tables_equal(self, tables, scrivel.read(paths))


class OneTaskPerPartition(unittest.TestCase):
    def test_six_tables_read_each_partition_once(self):
        tables = scrivel.dask.read([SAMPLE] * 6, npartitions=3)
        graph = dict(dask.base.collections_to_dsk([tables[n] for n in scrivel.TABLES]))
        reads = [key for key in graph
                 if isinstance(key, tuple) and str(key[0]).startswith("scrivel-read")]
        self.assertEqual(len(reads), 3)

    def test_settings_that_stop_the_call_stop_it_on_the_client(self):
        with self.assertRaises(ValueError):
            scrivel.dask.read([SAMPLE], kinds=["wav"])


if __name__ == "__main__":
    unittest.main()

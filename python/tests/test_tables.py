"""scrivel.read, events and info against the command line's JSON Lines log."""

import hashlib
import os
import pathlib
import shutil
import tempfile
import threading
import time
import unittest

import pandas

import scrivel
from support import CORPUS, SAMPLE, corpus, jsonl_events, raw

# A demo of each kind that prints, chats and dies, and an archive.
KIND_SAMPLES = [
    "dem/qba_4sticks_sos.dem",
    "dem/3wctf_ctfdemo3.dem",
    "qwd/qba_bug.qwd",
    "mvd/psk_duel_dm3_1154.mvd",
    "dm2/q2ba_chaos_demo2.dm2",
    "q3/q3_ctf_a.dm_71",
    "dz/dz_multi_4demos.dz",
]


def time_of(seconds):
    # JSON Lines gives times to the millisecond.
    return None if seconds != seconds else round(seconds, 3)


class Columns(unittest.TestCase):
    def check_types(self, tables):
        for name, columns in scrivel.COLUMNS.items():
            frame = tables[name]
            self.assertEqual(list(frame.columns), list(columns), name)
            self.assertEqual({c: str(t) for c, t in frame.dtypes.items()}, columns, name)

    def test_columns_and_dtypes_with_rows_and_without(self):
        self.check_types(scrivel.read([SAMPLE]))
        with tempfile.TemporaryDirectory() as empty:
            tables = scrivel.read(empty)
            self.check_types(tables)
            self.assertEqual(sum(len(tables[name]) for name in tables), 0)

    def test_values_are_of_their_columns_python_type(self):
        tables = scrivel.read([corpus() / "qwd", corpus() / "dz" / "dz_multi_4demos.dz"])
        self.check_types(tables)
        bytes_columns = {"raw", "title_raw", "player_raw"}
        for name in tables:
            for column, dtype in scrivel.COLUMNS[name].items():
                if dtype != "object":
                    continue
                kinds = {type(value) for value in tables[name][column]}
                want = {bytes} if column in bytes_columns else {str, type(None)}
                self.assertLessEqual(kinds, want, f"{name}.{column}")
        self.assertTrue(tables.demos.member.notna().any())
        self.assertTrue(tables.prints.chat.any())
        self.assertTrue(len(tables.frags) and len(tables.scores) and len(tables.players))


class AgainstTheLog(unittest.TestCase):
    """Each demo's rows say what the command line's JSON Lines log says."""

    def test_prints_frags_and_levels_equal_the_logs(self):
        for sample in KIND_SAMPLES:
            path = corpus() / sample
            with self.subTest(demo=sample):
                log, _ = jsonl_events(path)
                tables = scrivel.read([path])
                names = [event["demo"] for event in log if event["event"] == "level"]
                demo_of = {}
                for index, row in tables.demos.iterrows():
                    name = row.path if row.member is None else f"{row.path}/{row.member}"
                    demo_of[index] = name
                self.assertEqual(sorted(set(names)), sorted(set(demo_of.values())))
                self.assertEqual(self.prints_of(log), self.print_rows(tables, demo_of))
                self.assertEqual(self.frags_of(log), self.frag_rows(tables, demo_of))
                self.assertEqual(
                    [(e["demo"], e["map"], e["protocol"], raw(e["raw"]))
                     for e in log if e["event"] == "level"],
                    [(demo_of[r.demo], r.map, r.protocol, r.title_raw)
                     for r in tables.levels.itertuples()])

    @staticmethod
    def prints_of(log):
        return [(e["demo"], e["title"], e["time"], e["elapsed"], e.get("level", -1),
                 e["chat"], e["team"], e["text"], raw(e["raw"]),
                 e["speaker"]["name"] if e["speaker"] else None,
                 e["speaker"]["slot"] if e["speaker"] else -1)
                for e in log if e["event"] == "print"]

    @staticmethod
    def print_rows(tables, demo_of):
        titles = {(r.demo, r.level): r.title for r in tables.levels.itertuples()}
        return [(demo_of[r.demo], titles.get((r.demo, r.level)), time_of(r.time),
                 time_of(r.elapsed), r.print_level, r.chat, r.team, r.text, r.raw,
                 r.speaker, r.speaker_slot)
                for r in tables.prints.itertuples()]

    @staticmethod
    def frags_of(log):
        return [(e["demo"], e["time"], e["elapsed"], e["killer"],
                 -1 if e["killer_slot"] is None else e["killer_slot"], e["victim"],
                 -1 if e["victim_slot"] is None else e["victim_slot"], e["means"],
                 e["suicide"], e["teamkill"])
                for e in log if e["event"] == "frag"]

    @staticmethod
    def frag_rows(tables, demo_of):
        return [(demo_of[r.demo], time_of(r.time), time_of(r.elapsed), r.killer,
                 r.killer_slot, r.victim, r.victim_slot, r.means, r.suicide,
                 r.teamkill)
                for r in tables.frags.itertuples()]

    def test_events_are_the_logs_events(self):
        # The sample with a protocol number that has no layout of its own:
        # read with 15's, and a notice event says so.
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        whole = SAMPLE.read_bytes()
        at = whole.index(b"\x0b\x0f\x00\x00\x00") + 1
        unknown = folder / "protocol3.dem"
        unknown.write_bytes(whole[:at] + b"\x03" + whole[at + 1:])
        paths = [corpus() / sample for sample in KIND_SAMPLES[:4]]
        paths += [corpus() / "dz" / "dz_multi_4demos.dz", unknown]
        for path in paths:
            with self.subTest(demo=path.name):
                log, _ = jsonl_events(path)
                log = [e for e in log if e["event"] != "run_summary"]
                for event in log:
                    for field in ("raw",):
                        if field in event:
                            event[field] = raw(event[field])
                    if event["event"] == "disconnect":
                        event["text"] = raw(event["text"])
                self.assertEqual(list(scrivel.events(path)), log)

    def test_info_names_the_maps_and_players(self):
        path = corpus() / "dz" / "dz_multi_4demos.dz"
        log, _ = jsonl_events(path)
        summaries = [e for e in log if e["event"] == "summary"]
        found = scrivel.info(path)
        self.assertEqual(len(found), len(summaries))
        for demo, summary in zip(found, summaries):
            self.assertEqual(demo["kind"], summary["kind"])
            self.assertEqual(demo["protocol"], summary["protocol"])
            self.assertEqual(time_of(demo["length"]), summary["length"])
            self.assertEqual(demo["maps"], [m["map"] for m in summary["maps"]])
            self.assertEqual(demo["players"], [p["name"] for p in summary["players"]])


class Unreadable(unittest.TestCase):
    """A demo that is not read whole is one row that says why, in the words
    of the command line's standard error."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_each_unreadable_demo_is_one_row_with_its_reason(self):
        whole = SAMPLE.read_bytes()
        cases = {
            "empty.dem": b"",
            "damaged.dem": whole[:40] + b"\xff" * 64 + whole[40:],
            "cut.qwd": b"\x00\x00\x80\x3f\x00\x05",
            "text.dm2": b"not a demo at all\n" * 20,
            "broken.dem.gz": b"\x1f\x8b\x08\x00 certainly not deflate",
        }
        for name, data in cases.items():
            (self.folder / name).write_bytes(data)
        names = sorted(str(self.folder / name) for name in cases)
        names.append(str(self.folder / "missing.dem"))
        tables = scrivel.read(names)
        _, errors = jsonl_events(*names)
        said = {}
        for line in errors.decode("latin-1").splitlines():
            for name in names:
                prefix = f"scrivel: {name}: "
                if line.startswith(prefix):
                    said[name] = line[len(prefix):]
        self.assertEqual(list(tables.demos.path), names)
        for row in tables.demos.itertuples():
            with self.subTest(demo=row.path):
                self.assertFalse(row.read_whole)
                self.assertTrue(row.reason)
                self.assertEqual(row.reason, said[row.path])

    def test_a_whole_demo_has_no_reason_and_the_digest_of_its_bytes(self):
        tables = scrivel.read([SAMPLE])
        self.assertEqual(list(tables.demos.read_whole), [True])
        self.assertIsNone(tables.demos.reason[0])
        self.assertEqual(tables.demos.sha256[0],
                         hashlib.sha256(SAMPLE.read_bytes()).hexdigest())


class InMemory(unittest.TestCase):
    """A demo's bytes in memory read as the file that holds them."""

    def test_bytes_give_the_files_tables(self):
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        whole = SAMPLE.read_bytes()
        cases = {"sample.dem": whole,
                 "damaged.dem": whole[:40] + b"\xff" * 64 + whole[40:],
                 "empty.dem": b""}
        for name, data in cases.items():
            path = folder / name
            path.write_bytes(data)
            with self.subTest(demo=name):
                got = scrivel.read_bytes(data, str(path))
                want = scrivel.read([path])
                for table in scrivel.TABLES:
                    pandas.testing.assert_frame_equal(
                        getattr(got, table), getattr(want, table))

    def test_a_name_of_no_demo_kind_is_a_row_that_says_so(self):
        tables = scrivel.read_bytes(SAMPLE.read_bytes(), "sample.txt")
        self.assertEqual(list(tables.demos.path), ["sample.txt"])
        self.assertFalse(tables.demos.read_whole[0])
        self.assertEqual(tables.demos.reason[0], "unknown demo kind")
        self.assertEqual(len(scrivel.read_bytes(SAMPLE.read_bytes(),
                                                "sample.dem",
                                                kinds=["qwd"]).demos), 0)


class Threads(unittest.TestCase):
    def test_eight_threads_read_what_one_reads(self):
        one = scrivel.read([corpus()], jobs=1)
        eight = scrivel.read([corpus()], jobs=8)
        for name in scrivel.TABLES:
            pandas.testing.assert_frame_equal(eight[name], one[name], obj=name)

    def test_calls_from_several_threads_at_once(self):
        alone = scrivel.read([corpus() / "mvd"], jobs=2)
        got = [None] * 4

        def read(index):
            got[index] = scrivel.read([corpus() / "mvd"], jobs=2)

        threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for tables in got:
            for name in scrivel.TABLES:
                pandas.testing.assert_frame_equal(tables[name], alone[name], obj=name)


class TheLock(unittest.TestCase):
    def test_python_runs_on_while_the_library_reads(self):
        # Held for the whole read, the lock would stop this thread for the
        # read's length; let go, this thread waits at most for the columns
        # to be made, a small part of it.
        paths = [corpus()] * 2
        started = time.perf_counter()
        reader = threading.Thread(target=scrivel.read, args=(paths,),
                                  kwargs={"jobs": 1})
        reader.start()
        longest = 0.0
        last = time.perf_counter()
        while reader.is_alive():
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now
        reader.join()
        took = time.perf_counter() - started
        self.assertLess(longest, took / 2, f"stopped {longest:.3f}s of {took:.3f}s")


class Settings(unittest.TestCase):
    def test_kinds_keep_only_those_demos(self):
        tables = scrivel.read([corpus() / "qwd", corpus() / "mvd"], kinds=["mvd"])
        self.assertEqual(set(tables.demos.kind), {"mvd"})
        self.assertEqual(len(tables.demos), len(list((corpus() / "mvd").iterdir())))

    def test_settings_that_stop_the_call(self):
        cases = [
            dict(kinds=["wav"]),
            dict(obituaries="/no/such/patterns.txt"),
            dict(jobs=-2),
        ]
        for settings in cases:
            with self.subTest(**settings), self.assertRaises(ValueError):
                scrivel.read([SAMPLE], **settings)

    def test_without_digests_the_rows_are_the_same_but_sha256(self):
        paths = [SAMPLE, corpus() / "dz" / "dz_multi_4demos.dz"]
        digested = scrivel.read(paths)
        plain = scrivel.read(paths, digests=False)
        self.assertTrue(plain.demos.sha256.isna().all())
        self.assertTrue(digested.demos.sha256.notna().all())
        for name in scrivel.TABLES:
            want = digested[name].drop(columns=["sha256"], errors="ignore")
            got = plain[name].drop(columns=["sha256"], errors="ignore")
            pandas.testing.assert_frame_equal(got, want, obj=name)

    def test_obituary_patterns_are_tried_first(self):
        with tempfile.TemporaryDirectory() as folder:
            patterns = pathlib.Path(folder) / "patterns.txt"
            patterns.write_text("world\tpenance\t%v entered the game\n")
            default = scrivel.read([SAMPLE])
            mine = scrivel.read([SAMPLE], obituaries=patterns)
            log, _ = jsonl_events("--obituaries", patterns, SAMPLE)
        self.assertEqual(len(mine.frags), len(default.frags) + 2)
        self.assertEqual(list(mine.frags.means), [e["means"] for e in log
                                                  if e["event"] == "frag"])
        self.assertEqual(list(mine.frags.means[:2]), ["penance", "penance"])

if __name__ == "__main__":
    unittest.main()

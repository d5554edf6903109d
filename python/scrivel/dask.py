"""Scrivel's tables over a Dask cluster: the file list cut into partitions,
each partition read once, by one task, with ``scrivel.read``.

    import dask
    import scrivel.dask
    tables = scrivel.dask.read(["/shared/demos"], npartitions=64)
    prints, frags = dask.compute(tables.prints, tables.frags)

``read`` returns a ``scrivel.Tables`` of six Dask DataFrames with the columns
of ``scrivel.COLUMNS``. Each partition's tables are made by one task of
``dask.dataframe.from_map``; the six tables are taken out of its result, so
computing them together reads every file once. ``demo`` counts across the
partitions as ``scrivel.read`` counts it: the gathered tables (``compute``)
equal those of ``scrivel.read`` over the same paths.

A file that cannot be read, or fetched, is a ``demos`` row with its reason,
never a failed task. A worker that dies takes its tasks' results with it:
the scheduler runs those tasks again on another worker, and since the
tables are built from the results it gathers, one per partition, nothing is
counted twice.
"""

import os
import tempfile

import dask
import dask.dataframe
import pandas

import scrivel
from . import _scrivel

__all__ = ["compute", "read"]

# One row per partition: its tables, and how many demos they hold.
_PART_META = pandas.DataFrame(
    {"tables": pandas.Series(dtype=object), "demos": pandas.Series(dtype="int64")}
)


def _empty():
    return scrivel.empty_tables()


def _failure(path, reason):
    """The tables of a path that could not be read at all: one ``demos`` row."""
    tables = _empty()
    row = {column: None for column in scrivel.COLUMNS["demos"]}
    row.update(path=os.fspath(path), protocol=0, length=0.0, read_whole=False,
               reason=reason)
    tables.demos = pandas.DataFrame([row]).astype(scrivel.COLUMNS["demos"])
    return tables


def concat(parts):
    """The tables of several reads as one, ``demo`` counted on across them."""
    parts = list(parts)
    if not parts:
        return _empty()
    frames = {}
    for name in scrivel.TABLES:
        pieces = []
        base = 0
        for part in parts:
            frame = part[name]
            if name != "demos" and base:
                frame = frame.assign(demo=frame["demo"] + base)
            pieces.append(frame)
            base += len(part.demos)
        frames[name] = pandas.concat(pieces, ignore_index=True).astype(
            scrivel.COLUMNS[name])
    return scrivel.Tables(frames)


class _ReadPartition:
    """Reads one partition's paths; picklable, so that it travels to the
    workers with its settings."""

    def __init__(self, jobs, kinds, obituaries, fetch, digests):
        self.jobs = jobs
        self.digests = digests
        self.kinds = kinds
        self.obituaries = obituaries
        self.fetch = fetch

    def _read(self, paths):
        try:
            return scrivel.read(paths, jobs=self.jobs, kinds=self.kinds,
                                obituaries=self.obituaries,
                                digests=self.digests)
        except Exception as error:  # a failure is a row, never a failed task
            return concat(_failure(path, f"not read: {error}") for path in paths)

    def _read_fetched(self, paths):
        parts = []
        with tempfile.TemporaryDirectory(prefix="scrivel-") as folder:
            for index, path in enumerate(paths):
                try:
                    local = self.fetch(path, os.path.join(folder, str(index)))
                except Exception as error:
                    parts.append(_failure(path, f"could not fetch: {error}"))
                    continue
                part = self._read([local])
                # The rows name what the run was given, not the copy.
                local = os.fspath(local)
                part.demos["path"] = [os.fspath(path) if p == local else p
                                      for p in part.demos["path"]]
                parts.append(part)
                os.remove(local)
        return concat(parts)

    def __call__(self, paths):
        tables = self._read_fetched(paths) if self.fetch else self._read(paths)
        return pandas.DataFrame(
            {"tables": pandas.Series([tables], dtype=object),
             "demos": pandas.Series([len(tables.demos)], dtype="int64")})


def _offsets(*counts):
    """The first ``demo`` of each partition."""
    total = 0
    firsts = []
    for count in counts:
        firsts.append(total)
        total += int(count.sum())
    return firsts


def _table(part, name, offsets, partition_info=None):
    tables = part["tables"].iloc[0]
    frame = tables[name]
    first = offsets[partition_info["number"]] if partition_info else 0
    if name != "demos" and first:
        frame = frame.assign(demo=frame["demo"] + first)
    return frame


def _partitions(names, npartitions):
    count = max(1, min(npartitions, len(names)))
    size, extra = divmod(len(names), count)
    chunks = []
    start = 0
    for index in range(count):
        end = start + size + (1 if index < extra else 0)
        chunks.append(names[start:end])
        start = end
    return chunks


def read(paths, npartitions=None, jobs=1, kinds=None, obituaries=None,
         fetch=None, digests=True):
    """The tables of the demos that ``paths`` name, as Dask DataFrames.

    ``paths``: files, folders and archives, as for ``scrivel.read``; the
    folders are searched here, on the client, so that their demos spread
    over the partitions (the paths must then name the same files on every
    worker: shared storage). ``npartitions``: how many tasks read them
    (default: one per 16 files). ``jobs``: threads per task; ``kinds``,
    ``obituaries`` and ``digests`` as for ``scrivel.read``.
    ``fetch(path, local)``: where given, ``paths`` are taken as they are
    (URLs, object keys) and each task calls it to bring a path's bytes to
    the file ``local`` (its name may end as the demo's must: return the path
    written); a path that cannot be fetched is a ``demos`` row.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    kinds = scrivel._kinds(kinds)
    obituaries = None if obituaries is None else os.fspath(obituaries)
    # Settings that make no sense stop the call here, not on the workers.
    _scrivel.read_tables([], kinds=kinds,
                         obituaries="" if obituaries is None else obituaries)
    if fetch is None:
        names = [name for name, _ in _scrivel.find_demos(list(paths))]
    else:
        names = list(paths)
    if npartitions is None:
        npartitions = max(1, (len(names) + 15) // 16)
    chunks = _partitions(names, npartitions)
    parts = dask.dataframe.from_map(
        _ReadPartition(jobs, kinds, obituaries, fetch, bool(digests)), chunks,
        meta=_PART_META, label="scrivel-read", enforce_metadata=False)
    counts = parts["demos"].to_delayed()
    offsets = dask.delayed(_offsets, pure=True)(*counts)
    meta = _empty()
    frames = {
        name: parts.map_partitions(_table, name, offsets, meta=meta[name],
                                   enforce_metadata=False)
        for name in scrivel.TABLES
    }
    return scrivel.Tables(frames)


def compute(tables, **kwargs):
    """Gathers the six Dask tables at once (each partition read once) into
    a ``scrivel.Tables`` of pandas DataFrames, indexed from 0."""
    gathered = dask.compute(*(tables[name] for name in scrivel.TABLES), **kwargs)
    return scrivel.Tables({
        name: frame.reset_index(drop=True).astype(scrivel.COLUMNS[name])
        for name, frame in zip(scrivel.TABLES, gathered)
    })

"""Quake demo recordings as tables: what the game server printed, the levels,
the deaths and the scores, read by Scrivel's own threads.

    import scrivel
    tables = scrivel.read(["demos/"], jobs=8)
    tables.prints[tables.prints.chat]

``read`` returns a ``Tables``: six pandas DataFrames, ``demos``, ``levels``,
``prints``, ``frags``, ``scores`` and ``players``, whose columns are those of
``COLUMNS`` with those dtypes. ``demo`` in every table is the row of the demo
in ``demos``; ``level`` the index of the level within its demo (-1 before
its first level). A slot that is not known is -1; text that is not there is
None. ``raw`` columns hold the game's bytes as ``bytes``; the other text is
readable (Quake's characters as ASCII, colour codes gone).
"""

import json
import os

import numpy
import pandas

from . import _scrivel

__all__ = ["COLUMNS", "SCHEMA_VERSION", "TABLES", "Tables", "empty_tables",
           "events", "info", "read", "read_bytes"]

__version__ = "0.1.0"

SCHEMA_VERSION = _scrivel.SCHEMA_VERSION

_INT = "int64"
_FLOAT = "float64"
_BOOL = "bool"
_TEXT = "object"  # str, or None where the field is not there
_BYTES = "object"  # bytes

# Each table's columns in order, with their dtypes.
COLUMNS = {
    "demos": {
        "path": _TEXT,  # the file named, or the archive that holds the demo
        "member": _TEXT,  # the demo's name inside the archive; None if none
        "kind": _TEXT,  # "dem", "qwd", "mvd", "dm2", "dm_68", ...
        "protocol": _INT,  # the first protocol the demo named; 0 if none
        "length": _FLOAT,  # seconds, first event to last
        "read_whole": _BOOL,
        "reason": _TEXT,  # why it was not read whole; None where it was
        "sha256": _TEXT,  # of the demo's bytes; None where not read
    },
    "levels": {
        "demo": _INT,
        "level": _INT,
        "time": _FLOAT,  # the demo time the level starts at
        "elapsed": _FLOAT,  # seconds since the recording began
        "protocol": _INT,
        "map": _TEXT,  # "e1m2"; None where the model list named none
        "title": _TEXT,
        "title_raw": _BYTES,
    },
    "prints": {
        "demo": _INT,
        "level": _INT,
        "time": _FLOAT,
        "elapsed": _FLOAT,
        "print_level": _INT,  # the protocol's print level; -1 where none
        "chat": _BOOL,
        "team": _BOOL,
        "text": _TEXT,  # no line feed
        "raw": _BYTES,  # line feed included
        "speaker": _TEXT,  # None where no player said it
        "speaker_slot": _INT,
    },
    "frags": {
        "demo": _INT,
        "level": _INT,
        "time": _FLOAT,
        "elapsed": _FLOAT,
        "killer": _TEXT,  # None where the line names none
        "killer_slot": _INT,
        "victim": _TEXT,
        "victim_slot": _INT,
        "means": _TEXT,
        "suicide": _BOOL,
        "teamkill": _BOOL,
    },
    "scores": {  # each level's scoreboard at its end, a row per player
        "demo": _INT,
        "level": _INT,
        "map": _TEXT,
        "player": _TEXT,
        "has_frags": _BOOL,  # the server sent a score for the player
        "frags": _INT,
    },
    "players": {  # each demo's players, in the order first seen
        "demo": _INT,
        "player": _TEXT,
        "player_raw": _BYTES,
        "has_frags": _BOOL,  # the server sent a score for the player
        "frags": _INT,  # the last score of each level, added
        "kills": _INT,
        "deaths": _INT,
        "suicides": _INT,
        "teamkills": _INT,
    },
}

TABLES = tuple(COLUMNS)


class Tables:
    """The six tables of a read, as attributes and as ``tables["prints"]``."""

    __slots__ = TABLES

    def __init__(self, frames):
        for name in TABLES:
            setattr(self, name, frames[name])

    def __getitem__(self, name):
        if name not in TABLES:
            raise KeyError(name)
        return getattr(self, name)

    def __iter__(self):
        return iter(TABLES)

    def keys(self):
        return TABLES

    def items(self):
        return [(name, getattr(self, name)) for name in TABLES]

    def __repr__(self):
        sizes = ", ".join(f"{name}={len(getattr(self, name))}" for name in TABLES)
        return f"scrivel.Tables({sizes})"


def _frame(name, columns):
    dtypes = COLUMNS[name]
    data = {}
    for column, dtype in dtypes.items():
        values = columns[column]
        if dtype == "object":
            array = numpy.empty(len(values), dtype=object)
            array[:] = values
            values = array
        data[column] = values
    return pandas.DataFrame(data, copy=False)


def _frames(columns):
    return {name: _frame(name, columns[name]) for name in TABLES}


def empty_tables():
    """A ``Tables`` with no rows, every column of its dtype."""
    return Tables(
        {name: pandas.DataFrame({c: pandas.Series(dtype=t) for c, t in cols.items()})
         for name, cols in COLUMNS.items()}
    )


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        return [paths]
    return list(paths)


def _kinds(kinds):
    if kinds is None:
        return []
    if isinstance(kinds, str):
        return [kinds]
    return [kind.lstrip(".") for kind in kinds]


def read(paths, jobs=None, kinds=None, obituaries=None, digests=True):
    """Reads the demos that ``paths`` name into a ``Tables``.

    ``paths``: a path or a list of them: demo files, folders (searched for
    demos below them, in byte order of the paths), archives (.gz, .zip, .dz,
    and the tar, 7z, bzip2, xz and zstd kinds). Rows come in the order of
    the paths. ``jobs``: threads reading files at once, None for every core.
    ``kinds``: only demos of these kinds ("dem", "qwd", ...). ``obituaries``:
    a file of death-line patterns tried ahead of the game's own.
    ``digests``: False leaves ``sha256`` None, which saves about as much
    time as the walk itself takes.

    A demo that cannot be read, or not whole, is a ``demos`` row with its
    reason; ValueError only for settings that make no sense or an obituary
    file that cannot be read. The global lock is let go while reading.
    """
    columns = _scrivel.read_tables(
        _paths(paths),
        jobs=0 if jobs is None else int(jobs),
        kinds=_kinds(kinds),
        obituaries="" if obituaries is None else os.fspath(obituaries),
        digests=bool(digests),
    )
    return Tables(_frames(columns))


def read_bytes(data, name, kinds=None, obituaries=None, digests=True):
    """Reads one demo already in memory (fetched from a store, say) into a
    ``Tables``, as ``read`` reads a file: ``name`` is its ``path`` in the
    tables and its extension gives the demo's kind ("final.dem", not an
    archive's name). The global lock is let go while reading.
    """
    columns = _scrivel.read_bytes(
        bytes(data),
        name,
        kinds=_kinds(kinds),
        obituaries="" if obituaries is None else os.fspath(obituaries),
        digests=bool(digests),
    )
    return Tables(_frames(columns))


def _raw(value):
    # JSON Lines keeps the game's bytes as the code points of the same
    # numbers; as bytes again here.
    return value.encode("latin-1") if isinstance(value, str) else value


_RAW_FIELDS = ("raw",)


def events(path, obituaries=None):
    """The events of the demos that ``path`` names, one dict each, in order.

    Each dict has the fields of the command line's ``-f jsonl`` log (event,
    demo, title, time, elapsed, and each event's own: level, print, frag,
    disconnect, centerprint, stop, error, notice, summary), except that an
    event's own ``raw`` field (and a disconnect's ``text``) holds the game's
    bytes as ``bytes``; the names inside a summary stay as JSON Lines gives
    them. A demo is read whole before its first event is given; the run's
    summary is not among them.
    """
    lines = _scrivel.read_event_lines(
        path, obituaries="" if obituaries is None else os.fspath(obituaries)
    )
    for line in lines.splitlines():
        event = json.loads(line)
        for field in _RAW_FIELDS:
            if field in event:
                event[field] = _raw(event[field])
        if event.get("event") == "disconnect":
            event["text"] = _raw(event["text"])
        yield event


def info(path, kinds=None):
    """The metadata of each demo that ``path`` names, without its prints.

    A list of dicts, one per demo (a demo file gives one, an archive or a
    folder one per demo in it): path, member, kind, protocol, length,
    read_whole, reason, maps (in the order played) and players (readable
    names, in the order first seen).
    """
    columns = _scrivel.read_tables(
        _paths(path), jobs=0, kinds=_kinds(kinds), print_rows=False,
        digests=False,
    )
    demos = columns["demos"]
    levels = columns["levels"]
    players = columns["players"]
    found = []
    for index in range(len(demos["path"])):
        found.append(
            {
                "path": demos["path"][index],
                "member": demos["member"][index],
                "kind": demos["kind"][index],
                "protocol": int(demos["protocol"][index]),
                "length": float(demos["length"][index]),
                "read_whole": bool(demos["read_whole"][index]),
                "reason": demos["reason"][index],
                "maps": [],
                "players": [],
            }
        )
    for demo, map_name in zip(levels["demo"], levels["map"]):
        found[demo]["maps"].append(map_name)
    for demo, player in zip(players["demo"], players["player"]):
        found[demo]["players"].append(player)
    return found

// Scrivel as a library: demo files, folders and archives read on several
// threads into tables (demo_tables.h), or one demo's events delivered in
// order (events.h). Nothing process-wide is touched (no signal handler, no
// allocator tuning, no environment) and nothing is written: every call keeps
// its state to itself, so calls may run on several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "demo_tables.h"
#include "events.h"

namespace scrivel {

struct LibrarySettings {
  int jobs = 0;  // threads reading files at once; 0: every usable core
  // Only demos of these kinds ("dem", "qwd", "mvd", "dm2", "dm_68", ...)
  // are read; empty: every kind.
  std::vector<std::string> kinds;
  // A file of death-line patterns, tried ahead of the game's own.
  std::string obituaries;
  // False: the demos, levels, scores and players only, no print or frag
  // rows (the metadata of an archive, at less memory).
  bool printRows = true;
  // False: no SHA-256 of each demo's bytes (the `sha256` column stays
  // empty), which costs about as much as the walk itself.
  bool digests = true;
};

// Reads every demo that `paths` name (files, folders searched as the
// command line searches them, archives) into `out`, appended in the order
// of the paths. A demo that cannot be read, or not whole, is a `demos` row
// with its reason; false, with `error` set, only for what stops the whole
// call: settings that make no sense, an obituary file that cannot be read.
bool ReadTables(const std::vector<std::string>& paths,
                const LibrarySettings& settings, DemoTables& out,
                std::string& error);

// Reads one demo already in memory (fetched from a store, say) into `out`,
// as ReadTables reads a file: `name` is the demo's `path` in the tables and
// its extension gives the kind (a demo's kind, not an archive's).
bool ReadTablesOfBytes(std::span<const std::uint8_t> bytes,
                       const std::string& name, const LibrarySettings& settings,
                       DemoTables& out, std::string& error);

// Reads the demos that `path` names (a file, a folder, an archive) on this
// thread, their events in order into `events`, and what the analysis makes
// of them (deaths, times since the recording began, each demo's summary)
// into `analysis`. A demo that cannot be read is an `error` event. False,
// with `error` set, as for ReadTables.
bool ReadEvents(const std::string& path, const LibrarySettings& settings,
                DemoEvents& events, AnalysisEvents& analysis,
                std::string& error);

}  // namespace scrivel

// Reading one demo file, as the command line reads one of its names: the
// file opened (waiting for a descriptor where the process has none free),
// loaded (waiting for memory where other files hold it), an archive's demos
// taken out, the readers its kind gives, the walk under the guard of its
// mapping, in chunks where it may be, and the check that the file did not
// shrink under the walk. Everything shared by the files of a run lives in
// the room the run owns and passes down, so several threads may read files
// through one room at once; nothing here touches the process's settings
// (signals, the allocator, the environment), which are the command line's.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "batch.h"
#include "block_walk.h"
#include "chunk_plan.h"
#include "demo_image.h"
#include "demo_names.h"
#include "output.h"

namespace scrivel {

// Quake II message 19 is an assertion in the game's own client, which ends
// the program there: the file's stop, and the run's last line.
constexpr const char* kRunEndingAssertion = "ASSERT at scrivel:1286";

struct DemoFileRoom {
  // With the checks (the command line with any option; a library), a demo
  // that cannot be read, or was not read whole, says why on standard error
  // and, in JSON Lines, in the log, and counts in `notRead`; the archives
  // that libarchive reads are read too.
  bool checks = false;
  // False: every demo is read into memory, never mapped, so that no walk
  // needs a guard against a mapping's lost pages (no bus-error handler is
  // installed) and no mapping is left for the process's exit: a library
  // in a process that is not its own.
  bool mapsFiles = true;
  // False: Quake II's message 19 ends its demo alone, which is then one not
  // read whole with the stop's words, and the files read on; true, it ends
  // the run (ReadOutcome::AssertionFailed), as in the game's own client.
  bool assertionEndsRun = true;
  // The kinds of demo read, by IndexOf; a demo of another kind, named or
  // inside an archive, is passed over without a word.
  std::bitset<kDemoKindCount> kinds = std::bitset<kDemoKindCount>().set();
  // The reason of each name found unreadable before the run (by
  // demo_inputs' AddDemoName), by the very pointer the run passes on;
  // read-only while files are read. A name not in it is opened and read as
  // it comes.
  std::unordered_map<const char*, const std::string*> reasons;
  // The demos not read (whole), for the run's exit status.
  std::atomic<int> notRead{0};
  // The demos held open by the room's readers. A process out of
  // descriptors (its limit is low, or other files take them) waits for one
  // of its own to be closed instead of calling the demo unopenable: fewer
  // files at once, down to one. Opens and closes of demos take the lock,
  // so that the count is exact when an open fails.
  std::mutex heldMutex;
  int held = 0;
  // The images of demos held by the room's readers. A file that finds no
  // memory for its image while others hold theirs waits for one of them to
  // be freed (fewer at once), and is called unreadable only when none is.
  std::atomic<int> imagesHeld{0};
};

// Reads the demo file `name` (a demo, or a `.gz`, `.zip` or `.dz` archive
// of demos, each read in turn, and with the checks the archives that
// libarchive reads) into `out`: its console line starts with its name.
// `changed` in the result: the file changed under its walk, and nothing of
// what was read can be trusted.
FileRead ReadDemoFile(const char* name, DemoOutput& out, DemoFileRoom& room,
                      const WalkSettings& walk);

// Reads a demo already in memory, of the kind given, as ReadDemoFile reads
// one file after its console line's name: the demo begins (`name` as the
// log shows it), its kind's reader walks it (in chunks where `walk` allows),
// and with the room's checks a demo not read whole says why.
ReadOutcome ReadDemoBytes(const DemoImage& bytes, const DemoKind& kind,
                          const char* name, DemoOutput& out, DemoFileRoom& room,
                          const WalkSettings& walk);

// ReadDemoFile through the room, for ReadBatch.
FileReader ReaderInRoom(DemoFileRoom& room);

}  // namespace scrivel

// A demo file in memory: loaded by one read or mapped read-only, and the
// guard that lets a walk survive the mapping's pages vanishing under it.
// Its bytes are read through a MessageCursor only (message_cursor.h).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "message_cursor.h"

namespace scrivel {

// An image is either a read-only mapping of the file (`mappedBytes` is the
// extent of the mapping) or heap memory that a read filled; a small image's
// memory is kept for the thread's next small image (`reusable`). A mapping
// walked on several threads (`sharedWalk`) is unmapped off the run's way
// (see ExpectRunEnd).
struct ImageRelease {
  std::uint64_t mappedBytes = 0;
  bool reusable = false;
  bool sharedWalk = false;
  void operator()(std::uint8_t* bytes) const;
};

// The whole demo file; `length` is what the read delivered, or the size the
// file had once it was mapped: the image's extent even when the file changed
// size after it was measured.
struct DemoImage {
  std::unique_ptr<std::uint8_t[], ImageRelease> bytes;
  std::uint64_t length = 0;
};

// Loads the whole stream: a regular file of 2 MiB or more is mapped
// read-only, so nothing is copied; a smaller one, and what cannot be mapped
// (a stream without a descriptor, a special file), is read with one read,
// a small one into memory that the thread's previous small image used. On
// failure returns nothing and, where `failure` is given, points it at the
// console text that says why
// ("File error\n" or "Memory error\n"). The run's last file (ExpectRunEnd)
// of 64 KiB or more is mapped too where it is loaded alone and the
// thread's kept buffer would have to grow for it: a one-file run then
// neither copies its file nor faults in fresh memory for it.
// `sharedWalk`: the image is to be walked on several threads, which bring
// a mapping's pages in as they go (TouchPages, a slice each), so the
// mapping is made without them; one walk on one thread has the kernel map
// them all at once, which costs less than the faults of one thread.
// `mayMap` false: the file is read into memory whatever its size, so that
// its walk needs no guard (no bus-error handler is installed) and no
// mapping is left for the process's exit; a file below 8 MiB then takes
// memory of its own from the allocator, not the thread's kept buffer.
std::optional<DemoImage> LoadDemoFile(std::FILE* demo,
                                      const char** failure = nullptr,
                                      bool sharedWalk = false,
                                      bool mayMap = true);

// An image of its own of bytes already in memory (a copy in heap memory,
// as a small file's), so that the bytes may go while it is walked; nothing
// where there is no memory for it.
std::optional<DemoImage> CopyIntoImage(std::span<const std::uint8_t> bytes);

// Brings the pages of [from, to) of a mapped image in by touching each, as
// a walk would, ahead of the walks that read them. A page that the file lost
// ends the touching there, under the walk's guard (see ReadGuarded).
void TouchPages(const DemoImage& image, std::uint64_t from, std::uint64_t to);

// Unmapping a file that several threads walked costs one thread
// milliseconds per 256 MB (the cores that ran the walk's threads all take
// part), where the process's exit tears the mapping down for less. So such
// a mapping is not unmapped in the run's way: with `ending` false (more
// files follow), a thread of its own unmaps it beside the next file's
// reading; from a call with `ending` true on (the run reads its last file),
// it is left mapped for the process's exit, or for the next file loaded to
// unmap, so that at most one such mapping is ever left. A batch calls it
// with false as it begins and ends, and with true for its last file.
void ExpectRunEnd(bool ending);

// The guard of a walk over a mapped image (ReadGuarded in block_walk.h, a
// chunk of a file walked on a worker): the pages of a mapped image vanish
// when another process truncates the file during the walk; while it stands,
// a touch of a lost page reads as zeros and sets `dropping` (the flag of
// the log, or of the record, that the walk writes into), and `LostData`
// tells whether that happened.
struct WalkGuard {
  WalkGuard(const DemoImage& image, volatile std::sig_atomic_t& dropping);
  ~WalkGuard();
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;
  bool LostData() const { return dropping != 0; }
  volatile std::sig_atomic_t& dropping;
  void* previous = nullptr;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// A cursor at the start of the image.
inline MessageCursor CursorOver(const DemoImage& image) {
  return CursorOver(image.bytes.get(), image.length);
}

}  // namespace scrivel

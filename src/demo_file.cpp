#include "demo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "archive_input.h"
#include "demo_inputs.h"
#include "demo_kinds.h"
#include "interrupts.h"
#include "log_stream.h"
#include "walk_watch.h"

namespace scrivel {

namespace {

// Closes the demo it was given when it goes, and counts it no more.
struct DemoHeldOpen {
  DemoHeldOpen(FileHandle& demo, DemoFileRoom& room) : demo(demo), room(room) {}
  ~DemoHeldOpen() {
    std::lock_guard lock(room.heldMutex);
    demo.reset();
    --room.held;
  }
  DemoHeldOpen(const DemoHeldOpen&) = delete;
  DemoHeldOpen& operator=(const DemoHeldOpen&) = delete;
  FileHandle& demo;
  DemoFileRoom& room;
};

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// An open demo descriptor is counted until its DemoHeldOpen goes; on
// failure errno says why.
int OpenWhenADescriptorIsFree(const char* name, DemoFileRoom& room) {
  constexpr struct timespec kPause = {0, 1000 * 1000};
  // With none of the run's demos open, a descriptor may still be held for
  // a moment elsewhere in the process (the C library opens files of its
  // own, for a new thread's arena say): a few more tries.
  constexpr int kTriesWithNoneOpen = 50;
  for (int triesLeft = kTriesWithNoneOpen;;) {
    {
      std::lock_guard lock(room.heldMutex);
      int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (descriptor >= 0) {
        ++room.held;
        return descriptor;
      }
      if (!OutOfDescriptors(errno) || InterruptRequested() ||
          (room.held == 0 && --triesLeft == 0)) {
        return descriptor;
      }
    }
    nanosleep(&kPause, nullptr);
  }
}

struct ImageHeld {
  ImageHeld(std::optional<DemoImage>& image, DemoFileRoom& room)
      : image(image), room(room) {
    room.imagesHeld.fetch_add(1, std::memory_order_relaxed);
  }
  ~ImageHeld() {
    image.reset();
    room.imagesHeld.fetch_sub(1, std::memory_order_relaxed);
  }
  ImageHeld(const ImageHeld&) = delete;
  ImageHeld& operator=(const ImageHeld&) = delete;
  std::optional<DemoImage>& image;
  DemoFileRoom& room;
};

constexpr std::string_view kMemoryError = "Memory error\n";

std::optional<DemoImage> LoadWhenMemoryIsFree(std::FILE* demo,
                                              const char** failure,
                                              bool sharedWalk,
                                              DemoFileRoom& room) {
  constexpr struct timespec kPause = {0, 1000 * 1000};
  for (;;) {
    std::optional<DemoImage> image =
        LoadDemoFile(demo, failure, sharedWalk, room.mapsFiles);
    if (image || *failure != kMemoryError ||
        room.imagesHeld.load(std::memory_order_relaxed) == 0 ||
        InterruptRequested()) {
      return image;
    }
    nanosleep(&kPause, nullptr);
  }
}

// Only a regular file is a demo. The open does not block, since opening a
// named pipe (or a device) for reading can wait forever for a writer; the
// flag changes nothing for the regular file that is then read. On failure
// `reason` says why.
FileHandle OpenDemo(const char* name, const char** reason, DemoFileRoom& room) {
  int descriptor = OpenWhenADescriptorIsFree(name, room);
  if (descriptor < 0) {
    *reason = std::strerror(errno);
    return nullptr;
  }
  struct stat demoStat;
  FileHandle demo;
  *reason = "not a regular file";
  if (fstat(descriptor, &demoStat) == 0 && S_ISREG(demoStat.st_mode)) {
    demo.reset(fdopen(descriptor, "rb"));
    if (!demo) *reason = std::strerror(errno);
  }
  if (!demo) {
    std::lock_guard lock(room.heldMutex);
    close(descriptor);
    --room.held;
  }
  return demo;
}

constexpr std::string_view kUnknownKind = "unknown demo kind";

// A demo that was not read (whole) says why on standard error, in its place
// among the demos, and is counted. A name of no demo kind is said too but
// is no demo left unread: a batch of everything `find -type f` lists is
// still a run that read every demo.
void RecordNotRead(DemoOutput& out, const char* name, std::string_view reason,
                   DemoFileRoom& room) {
  if (reason != kUnknownKind)
    room.notRead.fetch_add(1, std::memory_order_relaxed);
  ReportUnreadable(out, name, reason);
}

// A failure's console words without their line feed, as standard error
// gives them.
std::string_view WithoutLineFeeds(const char* words) {
  std::string_view why(words);
  while (!why.empty() && why.back() == '\n') why.remove_suffix(1);
  return why;
}

// A name found unreadable before the run keeps its console line of today,
// in its place: "Unknown demo type" for a name of no demo kind, "Could not
// open" for every other reason.
bool ReportCheckedName(const char* name, DemoOutput& out, DemoFileRoom& room) {
  auto found = room.reasons.find(name);
  if (found == room.reasons.end()) return false;
  const std::string& reason = *found->second;
  const char* console = "Could not open";
  if (reason == kQizmoNotRead) console = "Qizmo demo, not read";
  if (reason == kUnknownKind)
    console = std::strlen(name) <= kShortestDemoExtension ? "Unknown demo type:"
                                                          : "Unknown demo type";
  ConsoleWrite(out, "%s: %s\n", name, console);
  RecordNotRead(out, name, reason, room);
  return true;
}

// A mapped image shows the file as it is now: where the file was cut during
// the walk, the rest of the cut page reads as zeros and the pages after it
// are lost. A file read into memory is the copy that the read made.
bool ShrankUnderTheWalk(std::FILE* demo, const DemoImage& image) {
  if (image.bytes.get_deleter().mappedBytes == 0) return false;
  struct stat now;
  return fstat(fileno(demo), &now) == 0 &&
         static_cast<std::uint64_t>(now.st_size) < image.length;
}

// What the walk of one demo came to, for the report of a demo not read
// whole.
struct WalkedDemo {
  WalkWatch watch;
  std::uint64_t bytes = 0;
  ReadOutcome outcome = ReadOutcome::Finished;
};

// One demo in memory, of the kind given: it begins, and its kind's reader
// walks it watched, in chunks where `plan` is given.
void ReadImageOfKind(const char* name, const DemoKind& kind,
                     const DemoImage& image, DemoOutput& out,
                     const ChunkPlan* plan, const DemoFileRoom& room,
                     WalkedDemo& walked) {
  walked = WalkedDemo{};
  walked.bytes = image.length;
  WatchedWalk watching(out, walked.watch);
  BeginDemo(out, name, kind);
  ReportDemoBytes(out, {image.bytes.get(), image.length});
  const DemoReaders& readers = ReadersOf(kind);
  ReadOutcome outcome = plan != nullptr
                            ? readers.readInChunks(image, out, *plan)
                            : ReadGuarded(image, out, readers.read);
  // The end of the run is a stop of the file's too; where it ends the demo
  // alone, the stop is the demo's last event, and why it was not read whole.
  if (outcome == ReadOutcome::AssertionFailed) {
    ReportFileStop(out, kRunEndingAssertion);
    if (!room.assertionEndsRun) outcome = ReadOutcome::Finished;
  }
  walked.outcome = outcome;
}

// With the checks, a demo that was walked but not read whole (its data
// damaged, a stop, nothing of a demo in it) says why once: its console line
// is finished with a line feed (the damage in place of a second copy of its
// name), and behind its summary it gets standard error's line and JSON
// Lines' error event, and counts for the status.
void ReportWalkEnd(const char* name, const WalkedDemo& walked,
                   const char* damage, DemoOutput& out, DemoFileRoom& room) {
  if (walked.outcome == ReadOutcome::AssertionFailed || InterruptRequested()) {
    if (damage != nullptr) ConsoleWrite(out, "%s: %s\n", name, damage);
    return;
  }
  std::string why =
      damage != nullptr ? damage : WhyNotReadWhole(walked.watch, walked.bytes);
  if (walked.watch.consoleLineOpen) {
    // A stop's own words are on the line already.
    bool said = damage == nullptr && walked.watch.stops != 0;
    ConsoleWrite(out, "%s\n", said ? "" : why.c_str());
  } else if (damage != nullptr) {
    ConsoleWrite(out, "%s: %s\n", name, damage);
  }
  if (why.empty()) return;
  EndDemo(out);
  RecordNotRead(out, name, why, room);
}

// One archive's read: the archive code walks its demos one by one and then
// says whether each one's data was whole, so the walk of the last one waits
// here for that.
struct ArchiveRead {
  DemoFileRoom& room;
  WalkedDemo walked;
  bool passedOver = false;  // the demo is of a kind the room does not read
};

// A demo taken out of an archive is walked in one piece.
ReadOutcome ReadArchivedDemo(void* context, const char* name,
                             const char* kindName, const DemoImage& image,
                             DemoOutput& out) {
  auto& read = *static_cast<ArchiveRead*>(context);
  const DemoKind* kind = DemoKindOf(kindName);
  if (kind == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return ReadOutcome::Finished;
  }
  read.passedOver = !read.room.kinds[IndexOf(*kind)];
  if (read.passedOver) return ReadOutcome::Finished;
  ReadImageOfKind(name, *kind, image, out, nullptr, read.room, read.walked);
  return read.walked.outcome;
}

void EndArchivedDemo(void* context, const char* name, const char* damage,
                     DemoOutput& out) {
  auto& read = *static_cast<ArchiveRead*>(context);
  if (read.passedOver) {
    read.passedOver = false;
  } else if (read.room.checks) {
    ReportWalkEnd(name, read.walked, damage, out, read.room);
  } else if (damage != nullptr) {
    ConsoleWrite(out, "%s: %s\n", name, damage);
  }
}

// With the checks, an archive that cannot be read is a demo not read.
void ReportArchiveDamage(void* context, const char* name, const char* damage,
                         DemoOutput& out) {
  auto& read = *static_cast<ArchiveRead*>(context);
  if (read.room.checks)
    RecordNotRead(out, name, WithoutLineFeeds(damage), read.room);
}

// An archive's demos, each on a console line of its own.
ReadOutcome ReadArchiveFile(const char* name, DemoOutput& out,
                            DemoFileRoom& room) {
  const char* reason = nullptr;
  FileHandle archive = OpenDemo(name, &reason, room);
  if (!archive) {
    ConsoleWrite(out, "%s: Could not open\n", name);
    // Readable when it was checked, and no longer.
    if (room.checks) RecordNotRead(out, name, reason, room);
    return ReadOutcome::Finished;
  }
  // Counted while open, as a demo is: a count left behind would have every
  // later open that finds no descriptor wait for a close that never comes.
  DemoHeldOpen held(archive, room);
  ArchiveRead read{room, {}};
  ArchiveCalls calls{ReadArchivedDemo, ReportArchiveDamage, EndArchivedDemo,
                     &read, room.mapsFiles};
  return ReadArchive(name, archive.get(), out, calls);
}

FileRead ReadFileInRoom(void* context, const char* name, DemoOutput& out,
                        const WalkSettings& walk) {
  return ReadDemoFile(name, out, *static_cast<DemoFileRoom*>(context), walk);
}

}  // namespace

FileRead ReadDemoFile(const char* name, DemoOutput& out, DemoFileRoom& room,
                      const WalkSettings& walk) {
  FileRead read;
  // A demo of a kind the room does not read is passed over (an archive's
  // demos one by one, as they come out of it).
  if (!room.kinds.all()) {
    const DemoKind* named = DemoKindOf(name);
    if (named != nullptr && !room.kinds[IndexOf(*named)]) return read;
  }
  if (room.checks && ReportCheckedName(name, out, room)) return read;
  // The archives that libarchive reads, with the checks only.
  if (IsCompressedDemoName(name) || (room.checks && IsKeptArchiveName(name))) {
    read.outcome = ReadArchiveFile(name, out, room);
    return read;
  }
  ConsoleWrite(out, "%s: ", name);
  const char* reason = nullptr;
  FileHandle demo = OpenDemo(name, &reason, room);
  if (!demo) {
    ConsoleWrite(out, "Could not open\n");
    // Readable when it was checked, and no longer.
    if (room.checks) RecordNotRead(out, name, reason, room);
    return read;
  }
  DemoHeldOpen held(demo, room);
  if (std::strlen(name) <= kShortestDemoExtension) {
    ConsoleWrite(out, "Unknown demo type:\n");
    return read;
  }
  const DemoKind* kind = DemoKindOf(name);
  if (kind == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return read;
  }
  // A large file, where the run gives it several cores, is walked in chunks,
  // and its pages are brought in by the walk's threads.
  struct stat demoStat;
  ChunkPlan plan;
  bool chunked =
      fstat(fileno(demo.get()), &demoStat) == 0 &&
      PlanChunkedWalk(static_cast<std::uint64_t>(demoStat.st_size), walk, plan);
  const char* failure = nullptr;
  std::optional<DemoImage> image =
      LoadWhenMemoryIsFree(demo.get(), &failure, chunked, room);
  if (!image) {
    ConsoleWrite(out, "%s", failure);
    if (room.checks) RecordNotRead(out, name, WithoutLineFeeds(failure), room);
    return read;
  }
  ImageHeld holding(image, room);
  WalkedDemo walked;
  ReadImageOfKind(name, *kind, *image, out, chunked ? &plan : nullptr, room,
                  walked);
  read.outcome = walked.outcome;
  if (ShrankUnderTheWalk(demo.get(), *image)) {
    read.changed = true;
  } else if (room.checks) {
    ReportWalkEnd(name, walked, nullptr, out, room);
  }
  return read;
}

ReadOutcome ReadDemoBytes(const DemoImage& bytes, const DemoKind& kind,
                          const char* name, DemoOutput& out, DemoFileRoom& room,
                          const WalkSettings& walk) {
  ChunkPlan plan;
  bool chunked = PlanChunkedWalk(bytes.length, walk, plan);
  WalkedDemo walked;
  ReadImageOfKind(name, kind, bytes, out, chunked ? &plan : nullptr, room,
                  walked);
  if (room.checks) ReportWalkEnd(name, walked, nullptr, out, room);
  return walked.outcome;
}

FileReader ReaderInRoom(DemoFileRoom& room) {
  return FileReader{ReadFileInRoom, &room};
}

}  // namespace scrivel

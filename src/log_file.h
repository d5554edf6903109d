// The log file, opened so that it can never be a file the run reads: opened
// once, without emptying it, checked on the open descriptor against every
// input of the run, and emptied only then. A name checked first and opened
// after is a name that may point elsewhere by the time it is opened (a link
// re-pointed in between); the descriptor cannot.
#pragma once

#include <sys/types.h>

#include <vector>

namespace scrivel {

// Which file a name or a descriptor is: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// The files a run reads: the demos and archives, and the others (the lists
// of names, the obituary patterns).
struct RunInputs {
  std::vector<FileIdentity> demos;
  std::vector<FileIdentity> others;
  // The run reads the archives people keep beside the demo kinds' own
  // (with options): a log named as one of them is a demo too.
  bool keptArchives = false;
};

// The file `name` is, where it exists (a name that does not is no input).
void AddInputByName(std::vector<FileIdentity>& inputs, const char* name);
// The file an open descriptor is.
void AddInputByDescriptor(std::vector<FileIdentity>& inputs, int descriptor);

enum class LogRefusal {
  None,
  DemoFile,    // one of the demos, or a non-empty file with a demo's name
  Input,       // a list of names or the obituary patterns the run reads
  OtherLinks,  // a regular file with other hard links
};

// Why the open log must not be written: `name` is the name it was opened
// by; `checkLinks` is false for standard output, which the run never
// empties. The file's own path (where the name is a link) comes from the
// descriptor, not the name.
LogRefusal RefusalOf(int descriptor, const char* name, const RunInputs& inputs,
                     bool checkLinks);

// Opens (or creates) the log for writing without emptying it: -1 with errno
// on failure. A named pipe with no reader waits here; a signal ends the
// wait with EINTR (see interrupts.h).
int OpenLogUnemptied(const char* name);

// Empties a checked log that is a regular file (a pipe or a device has
// nothing to empty). False with errno when it cannot be.
bool EmptyLog(int descriptor);

}  // namespace scrivel

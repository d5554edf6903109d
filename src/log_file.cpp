#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "demo_names.h"

namespace scrivel {

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

bool Contains(const std::vector<FileIdentity>& files, FileIdentity file) {
  for (const FileIdentity& input : files) {
    if (input.device == file.device && input.inode == file.inode) return true;
  }
  return false;
}

// A demo, or an archive of demos, by the letters of its name.
bool HasDemoName(const std::string& name, bool keptArchives) {
  return EndsWithDemoExtension(name) || IsCompressedDemoName(name) ||
         (keptArchives && IsKeptArchiveName(name));
}

// The path the descriptor's file has now, as the kernel resolved it.
std::string PathOf(int descriptor, const char* name) {
  std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::string path(4096, '\0');
  ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
    path.resize(static_cast<std::size_t>(length));
    return path;
  }
  // No /proc: the name resolved again, the best there is.
  char* resolved = realpath(name, nullptr);
  path = resolved != nullptr ? resolved : "";
  std::free(resolved);
  return path;
}

}  // namespace

void AddInputByName(std::vector<FileIdentity>& inputs, const char* name) {
  struct stat info;
  if (stat(name, &info) == 0) inputs.push_back(IdentityOf(info));
}

void AddInputByDescriptor(std::vector<FileIdentity>& inputs, int descriptor) {
  struct stat info;
  if (fstat(descriptor, &info) == 0) inputs.push_back(IdentityOf(info));
}

LogRefusal RefusalOf(int descriptor, const char* name, const RunInputs& inputs,
                     bool checkLinks) {
  struct stat log;
  if (fstat(descriptor, &log) != 0) return LogRefusal::None;
  // The shell's expansion of `*.dem` makes the last demo the log: any
  // non-empty file whose name, or whose path behind a link, is a demo's.
  if (S_ISREG(log.st_mode) && log.st_size > 0 &&
      (HasDemoName(name, inputs.keptArchives) ||
       HasDemoName(PathOf(descriptor, name), inputs.keptArchives))) {
    return LogRefusal::DemoFile;
  }
  if (Contains(inputs.demos, IdentityOf(log))) return LogRefusal::DemoFile;
  if (Contains(inputs.others, IdentityOf(log))) return LogRefusal::Input;
  // Emptying a file with other hard links destroys it under every name.
  if (checkLinks && S_ISREG(log.st_mode) && log.st_nlink > 1)
    return LogRefusal::OtherLinks;
  return LogRefusal::None;
}

int OpenLogUnemptied(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

bool EmptyLog(int descriptor) {
  struct stat log;
  if (fstat(descriptor, &log) != 0) return false;
  return !S_ISREG(log.st_mode) || ftruncate(descriptor, 0) == 0;
}

}  // namespace scrivel

#include "demo_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scrivel {

namespace {

// The reader takes a name as a demo when it is longer than its extension.
bool HasDemoExtension(std::string_view name) {
  return name.size() > kShortestDemoExtension && EndsWithDemoExtension(name);
}

void AddUnreadable(DemoInputs& inputs, const std::string& name,
                   const char* reason) {
  inputs.push_back({name, reason});
}

// Why a file found or named cannot be read, or null when it can: it is a
// regular file (`info`, its links followed), with a demo's name, that this
// process may read.
const char* ReasonNotReadable(const std::string& path,
                              const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (IsQizmoDemoName(path)) return kQizmoNotRead;
  if (!IsDemoOrArchiveName(path)) return "unknown demo kind";
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
    return std::strerror(errno);
  return nullptr;
}

std::string JoinPath(const std::string& folder, const char* entry) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += entry;
  return path;
}

// Lists one folder: files with a demo's name go to `found`, subfolders (not
// links to folders) to `folders`.
void ListFolder(const std::string& folder, std::vector<std::string>& folders,
                DemoInputs& found) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    found.push_back({folder, std::strerror(errno)});
    return;
  }
  int descriptor = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat own;
      if (fstatat(descriptor, name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(own.st_mode)   ? DT_DIR
             : S_ISLNK(own.st_mode) ? DT_LNK
                                    : DT_REG;
    }
    std::string path = JoinPath(folder, name);
    if (type == DT_DIR) {
      folders.push_back(std::move(path));
      continue;
    }
    if (!IsDemoOrArchiveName(path) && !IsQizmoDemoName(path)) continue;
    struct stat info;
    if (fstatat(descriptor, name, &info, 0) != 0) {
      found.push_back({std::move(path), std::strerror(errno)});
      continue;
    }
    // A link to a folder is not followed, and is no demo either.
    if (type == DT_LNK && S_ISDIR(info.st_mode)) continue;
    const char* reason = ReasonNotReadable(path, info);
    found.push_back({std::move(path), reason != nullptr ? reason : ""});
  }
  closedir(listing);
}

// Byte order: the order of `LC_ALL=C sort`, whatever the locale.
bool PathBefore(const DemoName& a, const DemoName& b) {
  return a.name < b.name;
}

void SearchFolder(const std::string& root, DemoInputs& inputs) {
  std::vector<std::string> folders{root};
  std::size_t first = inputs.size();
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    ListFolder(folder, folders, inputs);
  }
  std::sort(inputs.begin() + static_cast<std::ptrdiff_t>(first), inputs.end(),
            PathBefore);
}

}  // namespace

bool IsDemoOrArchiveName(std::string_view name) {
  return HasDemoExtension(name) || IsCompressedDemoName(name) ||
         IsKeptArchiveName(name);
}

bool ReadNameList(std::FILE* list, bool nulls,
                  std::vector<std::string>& names) {
  const int separator = nulls ? '\0' : '\n';
  std::string name;
  int c;
  while ((c = std::getc(list)) != EOF) {
    if (c != separator) {
      name += static_cast<char>(c);
      continue;
    }
    // A list written on Windows ends its lines in CR LF: the CR is the
    // line's end, not the name's (a CR inside a name stays).
    if (!nulls && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    name.clear();
  }
  if (std::ferror(list)) return false;
  if (!name.empty()) names.push_back(std::move(name));
  return true;
}

void AddDemoName(const std::string& name, bool searchFolders,
                 DemoInputs& inputs) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) {
    AddUnreadable(inputs, name, std::strerror(errno));
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    if (searchFolders) {
      SearchFolder(name, inputs);
    } else {
      AddUnreadable(inputs, name, std::strerror(EISDIR));
    }
    return;
  }
  if (const char* reason = ReasonNotReadable(name, info)) {
    AddUnreadable(inputs, name, reason);
    return;
  }
  inputs.push_back({name, ""});
}

}  // namespace scrivel

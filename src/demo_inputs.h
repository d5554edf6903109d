// The demo names of a run, as the command line gives them: names, folders
// searched for demos, and lists of names read from a file or standard input.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "demo_names.h"

namespace scrivel {

// True when the name ends in a demo kind's extension (.dem, .qwd, .dm2,
// .mvd, in any case) and has a stem before it, or is a compressed demo or
// an archive of demos (those of IsKeptArchiveName too).
bool IsDemoOrArchiveName(std::string_view name);

// The reason a Qizmo demo (.qwz) is named and not read.
constexpr const char* kQizmoNotRead =
    "Qizmo's compressed demo, a closed format: not read";

// A demo name of the run; `reason` says why it cannot be read, in the
// words of strerror or our own ("not a regular file", "unknown demo kind"),
// and is empty for a name that can.
struct DemoName {
  std::string name;
  std::string reason;
};

// The names of a run in the order they are read: those that cannot be read
// keep their place, so their console line and log event come where they
// were named or found.
using DemoInputs = std::vector<DemoName>;

// Reads the names of a list: one a line (ended by LF or CR LF), or
// NUL-separated where `nulls`. Empty names are skipped; a name is bytes,
// whatever they are (spaces, invalid UTF-8; with `nulls`, line feeds too).
// False with errno set when the stream cannot be read.
bool ReadNameList(std::FILE* list, bool nulls, std::vector<std::string>& names);

// Adds one name to `inputs`. A folder is searched (`searchFolders`) or
// cannot be read ("Is a directory"); a file must be a regular file,
// readable, with a demo's name.
//
// A folder's search takes every file below it whose name is a demo name
// (IsDemoOrArchiveName), sorted by the whole path in byte order; a symbolic
// link to a file is taken under the link's path, a link to a folder is not
// followed (so no loop is ever walked). A file below the folder that is a demo
// name but cannot be read (a dangling link, a named pipe, one the user may not
// read), and a subfolder that cannot be opened, are names with a reason.
void AddDemoName(const std::string& name, bool searchFolders,
                 DemoInputs& inputs);

}  // namespace scrivel

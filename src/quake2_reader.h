// Quake II ".dm2" demos: length-prefixed blocks of server messages, ended by
// a length of 0xFFFFFFFF or by the end of the file.
#pragma once

#include <cstdio>

#include "output.h"

namespace scrivel {

// How the walk of one Quake II demo ended. Message 19 is an assertion in the
// game's own client; ReadQuake2Demo ends the process on it.
enum class Quake2Outcome { Finished, Assertion };

// The walk itself, which always returns (the fuzz targets call it directly).
Quake2Outcome WalkQuake2Demo(std::FILE* demo, LogStream& log);

// Reads a ".dm2" file; on message 19 writes the assertion line to standard
// error and ends the process with status 1, the log written out and closed.
void ReadQuake2Demo(std::FILE* demo, LogStream& log);

}  // namespace scrivel

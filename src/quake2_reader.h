// Quake II ".dm2" demos: length-prefixed blocks of server messages, ended by
// a length of 0xFFFFFFFF or by the end of the file.
#pragma once

#include <cstdio>

#include "output.h"

namespace scrivel {

void ReadQuake2Demo(std::FILE* demo, LogStream& log);

}  // namespace scrivel

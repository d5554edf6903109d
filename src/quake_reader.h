// Quake ".dem" demos: a leading text line, then blocks of recorded server
// messages.
#pragma once

#include <cstdio>

#include "output.h"

namespace scrivel {

void ReadQuakeDemo(std::FILE* demo, LogStream& log);

}  // namespace scrivel

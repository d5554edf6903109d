// QuakeWorld ".qwd" demos: client commands, server packets and sequence
// blocks, laid back to back.
#pragma once

#include <cstdio>

#include "output.h"

namespace scrivel {

void ReadQuakeWorldDemo(std::FILE* demo, LogStream& log);

}  // namespace scrivel

// Quake II ".dm2" demos: length-prefixed blocks of server messages, ended by
// a length of 0xFFFFFFFF or by the end of the file.
#pragma once

#include "demo_image.h"
#include "output.h"

namespace scrivel {

// Message 19 is an assertion in the game's own client: the walk ends there
// with ReadOutcome::EndRun, and the driver ends the run.
ReadOutcome ReadQuake2Demo(const DemoImage& image, DemoOutput& out);

}  // namespace scrivel

// Quake ".dem" demos: a leading text line, then blocks of recorded server
// messages.
#pragma once

#include "demo_image.h"
#include "output.h"

namespace scrivel {

ReadOutcome ReadQuakeDemo(const DemoImage& image, DemoOutput& out);

}  // namespace scrivel

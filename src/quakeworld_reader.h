// QuakeWorld ".qwd" demos: client commands, server packets and sequence
// blocks, laid back to back.
#pragma once

#include "demo_image.h"
#include "output.h"

namespace scrivel {

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out);

}  // namespace scrivel

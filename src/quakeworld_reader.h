// QuakeWorld ".qwd" demos: client commands, server packets and sequence
// blocks, laid back to back.
#pragma once

#include "demo_image.h"
#include "output.h"
#include "quakeworld_messages.h"

namespace scrivel {

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out);
// The same walk, telling `observer` where each packet's messages ended.
ReadOutcome ReadQuakeWorldDemoObserved(const DemoImage& image, DemoOutput& out,
                                       const QuakeWorldBlockObserver* observer);

}  // namespace scrivel

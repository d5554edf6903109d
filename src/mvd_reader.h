// QuakeWorld multi-view ".mvd" recordings: a server's own recording of a
// match, in blocks of a time byte, a type byte that may name a player, and
// server messages for everyone, for some players or for one.
#pragma once

#include "demo_image.h"
#include "output.h"
#include "quakeworld_messages.h"

namespace scrivel {

ReadOutcome ReadMultiViewDemo(const DemoImage& image, DemoOutput& out);
// The same walk, telling `observer` where each block's messages ended.
ReadOutcome ReadMultiViewDemoObserved(const DemoImage& image, DemoOutput& out,
                                      const QuakeWorldBlockObserver* observer);

}  // namespace scrivel

/*
 * Pairs each demo kind with the function that walks a whole file and the one that walks it in
 * chunks. The pairs stand in a constant table in step with kDemoKinds, so a kind's index there
 * picks its readers here.
 */
#include "demo_kinds.h"

#include <iterator>

#include "mvd_reader.h"
#include "quake2_reader.h"
#include "quake3_reader.h"
#include "quake_reader.h"
#include "quakeworld_reader.h"

namespace scrivel {

namespace {

// In the order of kDemoKinds: .dem, .qwd, .dm2, .mvd, .dm_68, .dm_70, .dm_71.
constexpr DemoReaders kReaders[] = {
    {ReadQuakeDemo, ReadQuakeDemoInChunks},
    {ReadQuakeWorldDemo, ReadQuakeWorldDemoInChunks},
    {ReadQuake2Demo, ReadQuake2DemoInChunks},
    {ReadMultiViewDemo, ReadMultiViewDemoInChunks},
    {ReadQuake3Demo68, ReadQuake3DemoInChunks<ReadQuake3Demo68>},
    {ReadQuake3Demo70, ReadQuake3DemoInChunks<ReadQuake3Demo70>},
    {ReadQuake3Demo71, ReadQuake3DemoInChunks<ReadQuake3Demo71>},
};
static_assert(std::size(kReaders) == kDemoKindCount);
// The size check alone would let two kinds swap places. The .dm_ kinds share one block layout, so
// they are told apart by extension: .dm_70 has to be at index 5, where ReadQuake3Demo70 is.
static_assert(kDemoKinds[0].blocks == BlockLayout::Quake &&
              kDemoKinds[1].blocks == BlockLayout::QuakeWorld &&
              kDemoKinds[2].blocks == BlockLayout::Quake2 &&
              kDemoKinds[3].blocks == BlockLayout::MultiView &&
              kDemoKinds[4].extension == ".dm_68" &&
              kDemoKinds[5].extension == ".dm_70" &&
              kDemoKinds[6].extension == ".dm_71");

}  // namespace

const DemoReaders& ReadersOf(const DemoKind& kind) {
  return kReaders[IndexOf(kind)];
}

}  // namespace scrivel

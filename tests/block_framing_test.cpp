// Each kind's block framing, as the readers step with it and as the tests'
// framing (demo_framing.h) lists it: where the blocks and their messages
// start, and where the blocks of a file end.
#include "block_framing.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "demo_builder.h"
#include "demo_framing.h"

namespace scrivel {
namespace {

using test::Block;
using test::Bytes;
using test::DemoKind;
using test::Msg;

// The view copies nothing, so `bytes` must outlive it. The cast lets the readers see the unsigned
// bytes as characters.
std::string_view View(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Runs the framing over hand-built demos and compares it with offsets worked out by hand. Each
// expected block is {start, messages, end}, counted from the start of the file; where messages
// equals end, the block carries no messages.
TEST(BlockFraming, ListsTheBlocksEachKindsReadersWalk) {
  struct Case {
    const char* name;
    DemoKind kind;
    Bytes demo;
    // Where the walk begins: 3 behind the "-1\n" of a dem, 0 for kinds whose blocks start at once.
    std::uint64_t firstBlock;
    // Only the blocks the walk accepts; a block that is cut off, too long or of unknown type ends
    // the list without an entry.
    std::vector<Block> blocks;
  };
  // In the first case a 16-byte header puts the messages at 3 + 16 = 19, and three message bytes
  // end the block at 22. The third block claims 10 bytes but has 2, so it is not listed. An end
  // marker does get an entry, as {10, 14, 14} in the dm2 case, but nothing behind it does. The
  // 16,385-byte block brings all its bytes, so only the length limit can reject it.
  const Case cases[] = {
      {"dem: a block, an empty block, a block cut off",
       DemoKind::Quake,
       test::QuakeDemo({test::QuakeBlock(Msg().U8(1).U8(2).U8(3)),
                        test::QuakeBlock({}),
                        test::QuakeBlockWithLength(10, Msg().U8(1).U8(2))}),
       3,
       {{3, 19, 22}, {22, 38, 38}}},
      {"dem without a CD track line", DemoKind::Quake, Msg().Raw("-1"), 2, {}},
      {"qwd: command, sequences, packet, out-of-band packet, unknown type",
       DemoKind::QuakeWorld,
       test::QwDemo({test::QwCmdBlock(), test::QwSetBlock(),
                     test::QwReadBlock(Msg().U8(1).U8(2)),
                     test::QwReadBlock(Msg().U8(1).U8(2).U8(3), 0xFFFFFFFF),
                     Msg().U32(0).U8(9).Fill(40)}),
       0,
       {{0, 41, 41}, {41, 54, 54}, {54, 71, 73}, {73, 90, 93}}},
      {"mvd: command, sequences, to all, to some, end type",
       DemoKind::MultiView,
       Bytes(test::Concat({Msg().U8(0).U8(test::kMvdCmd).Fill(36),
                           Msg().U8(0).U8(test::kMvdSet).Fill(8),
                           test::MvdAll(Msg().U8(1).U8(2)),
                           test::MvdMultiple(5, Msg().U8(1)),
                           Msg().U8(0).U8(7).Fill(8)})),
       0,
       {{0, 38, 38}, {38, 48, 48}, {48, 54, 56}, {56, 66, 67}}},
      {"dm2: blocks up to the end marker",
       DemoKind::Quake2,
       test::Q2Demo({test::Q2Block(Msg().U8(1).U8(2)), test::Q2Block({}),
                     test::Q2EndMarker(), test::Q2Block(Msg().U8(1))}),
       0,
       {{0, 4, 6}, {6, 10, 10}, {10, 14, 14}}},
      {"dm2: a block longer than the data",
       DemoKind::Quake2,
       test::Q2Demo({test::Q2Block(Msg().U8(1)),
                     test::Q2BlockWithLength(9, Msg().U8(1))}),
       0,
       {{0, 4, 5}}},
      {"dm_71: sequence and length, up to the end marker",
       DemoKind::Quake3,
       Bytes(test::Concat({Msg().U32(0).U32(2).U8(1).U8(2),
                           Msg().U32(1).U32(0), Msg().U32(2).U32(0xFFFFFFFF),
                           Msg().U32(3).U32(1).U8(1)})),
       0,
       {{0, 8, 10}, {10, 18, 18}, {18, 26, 26}}},
      {"dm_71: a length above 16,384, and a block longer than the data",
       DemoKind::Quake3,
       Bytes(test::Concat({Msg().U32(0).U32(1).U8(1),
                           Msg().U32(1).U32(16385).Fill(16385)})),
       0,
       {{0, 8, 9}}},
      {"dm_71: a block longer than the data",
       DemoKind::Quake3,
       Bytes(test::Concat({Msg().U32(0).U32(1).U8(1),
                           Msg().U32(1).U32(3).U8(1)})),
       0,
       {{0, 8, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Framing framing = test::FramingOf(c.kind, View(c.demo));
    EXPECT_EQ(framing.firstBlock, c.firstBlock);
    // Must be an assertion that returns: the loop below indexes both lists by the expected count.
    // A mismatch also leaves the remaining cases unrun.
    ASSERT_EQ(framing.blocks.size(), c.blocks.size());
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(framing.blocks[i].start, c.blocks[i].start);
      EXPECT_EQ(framing.blocks[i].messages, c.blocks[i].messages);
      EXPECT_EQ(framing.blocks[i].end, c.blocks[i].end);
    }
  }
}

// Reads block by block, passing each block's end as the next one's start, as a walk of the file
// does.
TEST(BlockFraming, QuakeWorldHeadersTellTimeMessagesAndTheEnd) {
  // Three blocks of 19, 17 and 5 bytes. The length field counts the two sequence numbers too,
  // hence 8 + 2 for two message bytes. The times are the bit patterns of 1.0f and 2.0f.
  Bytes demo = test::QwDemo(
      {Msg().U32(0x3F800000).U8(1).U32(8 + 2).U32(1).U32(0).U8(1).U8(2),
       Msg().U32(0x40000000).U8(1).U32(8).U32(0xFFFFFFFF).U32(0),
       Msg().U32(0).U8(9)});
  MessageCursor cursor = CursorOver(demo.data(), demo.size());
  QuakeWorldBlock packet = ReadQuakeWorldBlock(cursor, 0);
  EXPECT_TRUE(packet.walkOn);
  EXPECT_TRUE(packet.setsTime);
  EXPECT_EQ(packet.time, 1.0f);
  EXPECT_TRUE(packet.hasMessages);
  // Time 4, type 1, length 4 and sequences 8 make 17.
  EXPECT_EQ(packet.messages, 17u);
  EXPECT_EQ(packet.end, 19u);
  QuakeWorldBlock outOfBand = ReadQuakeWorldBlock(cursor, packet.end);
  EXPECT_TRUE(outOfBand.walkOn);
  EXPECT_EQ(outOfBand.time, 2.0f);
  // A first sequence of 0xFFFFFFFF marks an out-of-band packet: its time counts and the walk goes
  // on, but its payload is not read as messages.
  EXPECT_FALSE(outOfBand.hasMessages);
  EXPECT_EQ(outOfBand.end, 19u + 17u);
  QuakeWorldBlock unknown = ReadQuakeWorldBlock(cursor, outOfBand.end);
  EXPECT_FALSE(unknown.walkOn);
  EXPECT_TRUE(unknown.unknown);
  // A header cut off by the end of the data: the walk of the file ends.
  QuakeWorldBlock cut = ReadQuakeWorldBlock(cursor, demo.size() - 2);
  // Two bytes are left where time and type need five. `unknown` stays false, which tells a
  // truncated file from a bad type.
  EXPECT_FALSE(cut.walkOn);
  EXPECT_FALSE(cut.unknown);
}

TEST(BlockFraming, MultiViewHeadersTellTypePlayerAndTheirLengths) {
  // Blocks of 7, 12 and 3 bytes, starting at 0, 7 and 19.
  Bytes demo = test::Concat({test::MvdSingle(3, Msg().U8(1), 7),
                             test::MvdMultiple(0x12, Msg().U8(1).U8(2)),
                             Msg().U8(0).U8(test::kMvdAll).U8(1)});
  MessageCursor cursor = CursorOver(demo.data(), demo.size());
  MultiViewBlock single = ReadMultiViewBlock(cursor, 0);
  EXPECT_TRUE(single.complete && single.known && single.whole);
  EXPECT_EQ(single.msec, 7);
  EXPECT_EQ(single.type, test::kMvdSingle);
  EXPECT_EQ(single.player, 3u);
  // One byte of msec, one of type and four of length. The player has no byte of its own; it shares
  // the type byte.
  EXPECT_EQ(single.messages, 6u);
  EXPECT_EQ(single.end, 7u);
  MultiViewBlock multiple = ReadMultiViewBlock(cursor, single.end);
  EXPECT_EQ(multiple.players, 0x12u);
  // The four-byte player mask between type and length makes this header 10 bytes, not 6.
  EXPECT_EQ(multiple.messages, 7u + 10u);
  EXPECT_EQ(multiple.end, 7u + 12u);
  // The length of the last block is cut off.
  MultiViewBlock cut = ReadMultiViewBlock(cursor, multiple.end);
  // The msec and type bytes are there, so the header's start counts as complete; only one of the
  // four length bytes follows, so the block is not whole.
  EXPECT_TRUE(cut.complete);
  EXPECT_FALSE(cut.whole);
}

}  // namespace
}  // namespace scrivel

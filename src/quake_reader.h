// Quake ".dem" demos: a leading text line, then blocks of recorded server
// messages.
#pragma once

#include <cstdint>

#include "block_walk.h"
#include "darkplaces_messages.h"
#include "demo_image.h"
#include "output.h"

namespace scrivel {

ReadOutcome ReadQuakeDemo(const DemoImage& image, DemoOutput& out);

// What carries from block to block: the version, the flags of the last 999
// server info, the protocol that chose the message layout, and the FTE2
// extension bits of the last server info; whether a download ahead of the
// first server info is under way; what DarkPlaces' entity frames keep from
// frame to frame; whether a protocol has been named; and whether keep-going
// has gone on past a stop in this level.
struct QuakeState {
  std::int32_t protocolVersion = 0;
  std::uint32_t protocolFlags = 0;
  std::int32_t layoutProtocol = 0;
  std::uint32_t fte2 = 0;
  bool downloadPreamble = false;
  darkplaces::EntityMemory entities;
  bool protocolNamed = false;
  bool wentOnAfterStop = false;
};

struct ChunkPlan;
// The same walk in chunks on several cores.
ReadOutcome ReadQuakeDemoInChunks(const DemoImage& image, DemoOutput& out,
                                  const ChunkPlan& plan);

// How the messages of the blocks walked whole met their blocks' ends. A
// message that runs past its block's end is read as the protocol lays it
// out, and the walk goes on at the next block; in a real recording that only
// happens where a layout is wrong.
struct BlockEndCheck {
  std::uint64_t blocks = 0;   // walked whole
  std::uint64_t misfits = 0;  // whose last message ran past the block's end
  std::uint64_t firstMisfitEnd = 0;  // the first such block's end
  std::uint64_t firstMisfitAt = 0;   // and where its last message ended
  // Blocks (among `blocks`) that a message only the game's code can read
  // ended; those whose first message is no svc_time (the server's reliable
  // messages); and those whose unread rest may hold a print.
  std::uint64_t gameCodeEnds = 0;
  std::uint64_t gameCodeEndsInReliable = 0;
  std::uint64_t gameCodeEndsBeforePrint = 0;
};

// ReadQuakeDemo, counting into `check` as it walks (for the tests).
ReadOutcome ReadQuakeDemoCheckingBlockEnds(const DemoImage& image,
                                           DemoOutput& out,
                                           BlockEndCheck& check);

}  // namespace scrivel

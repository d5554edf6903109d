// The server messages of QuakeWorld, one table for the ".qwd" and ".mvd"
// walks: the layout that svc_serverdata negotiates, and the walk of one
// block's messages.
#pragma once

#include <cstdint>

#include "demo_image.h"
#include "fte_messages.h"
#include "output.h"

namespace scrivel {

// The field widths that the extension bits of the last svc_serverdata set,
// worked out once there so that a message's width is a lookup. Every
// svc_serverdata negotiates afresh: bits that it does not send are 0.
struct QuakeWorldLayout {
  std::uint32_t fte = 0;   // FTEX bits
  std::uint32_t fte2 = 0;  // FTE2 bits
  std::uint32_t mvd1 = 0;  // MVD1 bits
  bool extended = false;   // any extension pair was sent
  bool multiView = false;  // a ".mvd" recording: the file says so, not this
  std::uint8_t coord = 2;  // [coord]
  std::uint8_t angle = 1;  // [angle]
  // Entity delta origins and the ".qwd" player info origins.
  std::uint8_t entityCoord = 2;
  // The byte ahead of svc_setangle's angles: the player in a ".mvd", the
  // reason with MVD1 0x02.
  std::uint8_t setAnglePrefix = 0;
  // Entity delta fields by the entity word's flags and by the extension
  // bytes that U_EVENMORE announces.
  GatedFieldWidths<2> entityFields;
  GatedFieldWidths<2> entityMoreFields;
  // ".qwd" player info fields after the command, by the three flag bytes.
  GatedFieldWidths<3> playerFields;
  // ".mvd" player info fields after the frame.
  GatedFieldWidths<2> multiViewPlayerFields;
  // FTE's replacement deltas (FTE2 0x08) and their widths.
  FteDeltaLayout replacementDeltas{};
};

QuakeWorldLayout NegotiatedLayout(std::uint32_t fte, std::uint32_t fte2,
                                  std::uint32_t mvd1, bool extended,
                                  bool multiView);

// Told where every block's message walk ended (the tests check that each
// packet's messages end exactly at its end).
struct QuakeWorldBlockObserver {
  void (*blockEnded)(void* context, std::uint64_t messagesEnd,
                     std::uint64_t blockEnd);
  void* context;
};

struct QuakeWorldWalk {
  DemoOutput& out;
  QuakeWorldLayout layout{};
  const QuakeWorldBlockObserver* observer = nullptr;
  PendingLine line{};
  // The first version other than 0 chooses the version-dependent layouts
  // for the rest of the file.
  std::int32_t protocolVersion = 0;
  std::uint64_t blockEnd = 0;
};

// What carries from block to block in a QuakeWorld walk: the layout of the
// last svc_serverdata and the version that chose the layouts (once set, the
// console has named it).
struct QuakeWorldState {
  QuakeWorldLayout layout{};
  std::int32_t protocolVersion = 0;
};

// The layouts are the same where the bits that negotiated them are.
inline bool SameQuakeWorldState(const QuakeWorldState& a,
                                const QuakeWorldState& b) {
  return a.protocolVersion == b.protocolVersion &&
         a.layout.fte == b.layout.fte && a.layout.fte2 == b.layout.fte2 &&
         a.layout.mvd1 == b.layout.mvd1 &&
         a.layout.extended == b.layout.extended &&
         a.layout.multiView == b.layout.multiView;
}

// Walks the messages from the cursor up to `blockEnd` into `walk.line`,
// which it empties first; the caller decides whether the line is logged.
BlockEnd WalkQuakeWorldMessages(MessageCursor& cursor, std::uint64_t blockEnd,
                                QuakeWorldWalk& walk);

// A block of a type the walk does not know: its length is unknown too, so
// the walk of the file ends there with the console message.
RangeEnd StopAtUnknownBlock(QuakeWorldWalk& walk, std::uint64_t blockStart);

// Tells the observer, if any, where a block's walk ended.
inline void ReportBlockEnd(const QuakeWorldWalk& walk,
                           std::uint64_t messagesEnd, std::uint64_t blockEnd) {
  if (walk.observer != nullptr) {
    walk.observer->blockEnded(walk.observer->context, messagesEnd, blockEnd);
  }
}

}  // namespace scrivel

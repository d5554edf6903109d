// FTE's protocol extensions, read the same in Quake and QuakeWorld
// streams: the extension pairs ahead of a server's protocol version, and
// the replacement deltas (entities, baselines, statics) with the one layout
// value that the negotiated bits and the stream's widths make.
#pragma once

#include <cstdint>

#include "block_walk.h"
#include "demo_image.h"
#include "output.h"

namespace scrivel {

// The pairs ahead of the version of a Quake svc_serverinfo or a QuakeWorld
// svc_serverdata, and the version behind them.
struct ExtensionPairs {
  std::uint32_t fte = 0;   // FTEX bits
  std::uint32_t fte2 = 0;  // FTE2 bits
  std::uint32_t mvd1 = 0;  // MVD1 bits
  bool extended = false;   // any of those pairs was sent
  std::int32_t version = 0;
};

// Reads pairs up to the real version; a tag that is not known is stepped
// over with its bits (tags are four ASCII letters or digits, a version is
// not).
ExtensionPairs ReadExtensionPairs(MessageCursor& cursor);

// How a stream lays out replacement deltas and the messages that come with
// them.
struct FteDeltaLayout {
  bool negotiated = false;  // PEXT2_REPLACEMENTDELTAS
  std::uint8_t coord = 2;   // [coord]
  std::uint8_t angle = 1;   // [angle]
  // A predicted entity's angles without PREDINFO.
  std::uint8_t preciseAngle = 2;
  // PREDINFO: a predicted entity carries view angles, not the weapon frame.
  bool viewAngles = false;
  // PEXT2_NEWSIZEENCODING: UF_SOLID starts with an encoding byte.
  bool sizeEncoding = false;
  // svcfte_updateentities' input ack ahead of the time.
  std::uint8_t inputAckBytes = 0;
  // The draw-flags value from which an absolute light byte follows.
  std::uint8_t absoluteLightFrom = 7;
  // The bits of fields that are read where they stand (their widths depend
  // on what they hold); a delta without them is stepped over at once, by
  // the sum of `fixedFields`.
  std::uint32_t fieldsReadInPlace = 0;
  GatedFieldWidths<4> fixedFields{};
};

// A Quake server's layout: its [coord] and [angle] widths, and whether
// angles are floats.
FteDeltaLayout QuakeFteDeltaLayout(std::uint32_t fte2, std::uint8_t coord,
                                   std::uint8_t angle);
// A QuakeWorld server's layout, its widths by FTEX's float coordinates.
FteDeltaLayout QuakeWorldFteDeltaLayout(std::uint32_t fte, std::uint32_t fte2);

// Each returns false, having reported the stop, where the data holds bits
// that no client reads.

// svcfte_updateentities' body; `time` is the server's time it carries.
bool ReadFteEntities(MessageCursor& cursor, const FteDeltaLayout& layout,
                     DemoOutput& out, float& time);
// The same where the time is not wanted (a QuakeWorld stream's blocks carry
// their own).
bool SkipFteEntities(MessageCursor& cursor, const FteDeltaLayout& layout,
                     DemoOutput& out);
// svcfte_spawnbaseline2: an entity number and a delta from nothing.
bool SkipFteBaseline(MessageCursor& cursor, const FteDeltaLayout& layout,
                     DemoOutput& out);
// svcfte_spawnstatic2: a delta from nothing.
bool SkipFteStatic(MessageCursor& cursor, const FteDeltaLayout& layout,
                   DemoOutput& out);

// A Quake svc_sound under replacement deltas, with FTE's and DarkPlaces'
// fields.
void SkipFteSound(MessageCursor& cursor, const FteDeltaLayout& layout);

// svcfte_voicechat: three bytes, then a [short] count of data bytes.
void SkipFteVoiceChat(MessageCursor& cursor);

}  // namespace scrivel

// The bodies of DarkPlaces' messages that Quake's have no shape for: its
// entity updates and entity frames, its temporary entities, and the widths of
// Quake's messages in each protocol of the family. The Quake reader walks the
// blocks and holds the one message table; these read the bodies it sends
// here.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

#include "darkplaces_protocol.h"
#include "message_cursor.h"

namespace scrivel {

// Two of Quake's messages that the protocols of the family (Quake's own and
// DarkPlaces') lay out each their own way, as widths the Quake reader's one
// message table reads.

// svc_clientdata: a [short] of flags, a third flags byte where `extend` is
// set in it (and a fourth where the third sets SU_EXTEND2), the gated fields,
// and the bytes that every message carries.
struct QuakeClientData {
  std::uint32_t extend;
  GatedFieldWidths<4> fields;
  std::uint8_t fixedBytes;
};

// svc_sound: the flags byte, the fields it gates ahead of the channel and
// entity, then the sound number (`number` bytes, the gated fields adding to
// it where the flags widen it) and the position.
struct QuakeSound {
  GatedFieldWidths<1> fields;
  std::uint8_t number;
};

}  // namespace scrivel

namespace scrivel::darkplaces {

// Which entity frames svc_entities carries.
enum class EntityFrames : std::uint8_t {
  Dp1,  // DP1 to DP3: a full list against a delta frame, up to kFrameEnd
  Dp4,  // DP4: changes against a reference frame
  Dp5,  // DP5 and later (and the others DarkPlaces' client reads this way)
};

// What differs between the protocols of the family, beyond what the Quake
// reader's layout holds of them (see quake_reader.cpp). Chosen with the
// version (svc_serverinfo, svc_version); every message asks it, none the
// version.
struct Layout {
  std::uint8_t coord;  // bytes of a [coord]
  std::uint8_t angle;  // bytes of an [angle]
  EntityFrames frames;
  bool frameMoveSequence;  // a DP5 frame carries a [long] after its number
  // DP2's entity fields: [short] origins, the flags byte among the bytes.
  // Else the flags byte comes first and RENDER_LOWPRECISION chooses the
  // origins' width.
  bool shortOrigins;
  QuakeClientData clientData;
  bool precacheIsSound;  // message 54 is a sound with a [short] sound number
  // svc_sound's fields, and those of DP1 to DP3's svc_sound2, whose sound
  // number is a [short] whatever the flags say.
  QuakeSound sound;
  QuakeSound sound2;
  std::uint8_t soundNumber;  // bytes of a sound number in 29 (and 6)
  bool shortModels;  // model numbers in baselines and updates are [short]s
  // Quake-style entity updates: flags bytes three and four by U_EXTEND1 and
  // U_EXTEND2; or else (Nehahra's movie) U_EXTEND1 announces two [float]s
  // of transparency, the first 2 announcing a third.
  bool extendedUpdates;
  std::uint8_t lmpPosition;  // bytes of each of svc_showlmp's x and y
};

// The family's layout of a protocol; null when it is not one of them.
const Layout* LayoutFor(std::int32_t protocol);
// Quake's widths and DarkPlaces' table: for a recording that starts with a
// download (see kDownloadBegin), until its server info.
extern const Layout kDownloadPreambleLayout;

// Whether a text command starts a download into the recording.
bool BeginsDownload(std::string_view command);

// What carries from frame to frame: which entities' origins travel as
// [short]s (DP1, DP3, DP4; set by their flags byte).
struct EntityMemory {
  std::bitset<kMaxEntities> lowPrecision;
};

// The bodies of the family's own shape; the Quake reader's message table
// calls them.

// A Quake-style entity update, its first byte already read.
void SkipEntityUpdate(MessageCursor& cursor, std::uint8_t firstByte,
                      const Layout& layout);
// svc_entities: an entity frame of the protocol's kind.
void SkipEntityFrame(MessageCursor& cursor, const Layout& layout,
                     EntityMemory& entities);
// svc_temp_entity of the engine's own types; false, its type read, for a
// type that only the game's client code reads.
bool SkipTempEntity(MessageCursor& cursor, const Layout& layout);

// Whether the unread rest of a block may hold a print: a print opcode with
// a line of plain text and the end of the string. For the count of the
// text that blocks ended by game code lose.
bool MayHoldPrint(const MessageCursor& cursor, std::uint64_t from,
                  std::uint64_t to);

}  // namespace scrivel::darkplaces

// The message table of DarkPlaces recordings: Quake's messages with the
// widths of the protocol the server info names, DarkPlaces' own messages and
// its entity frames. The Quake reader walks the blocks and owns the level
// starts; this table reads the bodies.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

#include "darkplaces_protocol.h"
#include "message_cursor.h"
#include "output.h"

namespace scrivel::darkplaces {

// Which entity frames svc_entities carries.
enum class EntityFrames : std::uint8_t {
  Dp1,  // DP1 to DP3: a full list against a delta frame, up to kFrameEnd
  Dp4,  // DP4: changes against a reference frame
  Dp5,  // DP5 and later (and the others DarkPlaces' client reads this way)
};

// How a client data message's fields are laid out.
struct ClientDataLayout {
  std::uint8_t punchAngle;   // bytes per SU_PUNCH field
  std::uint8_t punchVector;  // per SU_PUNCHVEC field
  std::uint8_t velocity;     // per SU_VELOCITY field
  bool itemsAlways;          // the items long comes whatever SU_ITEMS says
  // Bytes of each of health, ammunition, four counts and active weapon (0:
  // the protocol sends its stats apart), and of the gated weapon frame,
  // armour and weapon.
  std::uint8_t statusWidth;
  std::uint8_t weaponWidth;
  std::uint8_t viewZoom;  // bytes of the SU_VIEWZOOM field
};

// What differs between the protocols of the family. Chosen with the version
// (svc_serverinfo, svc_version); every message case asks it, none the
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
  ClientDataLayout clientData;
  bool precacheIsSound;  // message 54 is a sound with a [short] sound number
  bool shortSounds;      // sound numbers are [short]s in 6 and 29
  bool shortModels;      // model numbers in baselines and updates are [short]s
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
  bool operator==(const EntityMemory&) const = default;
  std::bitset<kMaxEntities> lowPrecision;
};

// How a message of the table was met.
enum class Step {
  Read,        // read whole (or cut off by the data's end)
  ServerInfo,  // svc_serverinfo: the Quake reader reads it
  Version,     // svc_version: the Quake reader reads it
  GameCode,    // a body only the game's client code knows: the block ends
  Unknown,     // not in the table
};

// Reads one message of the table, its opcode already read.
Step ReadMessage(MessageCursor& cursor, std::uint8_t opcode,
                 const Layout& layout, DemoOutput& out, PendingLine& line,
                 EntityMemory& entities);

// Whether the unread rest of a block may hold a print: a print opcode with
// a line of plain text and the end of the string. For the count of the
// text that blocks ended by game code lose.
bool MayHoldPrint(const MessageCursor& cursor, std::uint64_t from,
                  std::uint64_t to);

}  // namespace scrivel::darkplaces

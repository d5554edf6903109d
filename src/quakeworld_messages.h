// The server messages of QuakeWorld, one table for the ".qwd" and ".mvd"
// walks: the layout that svc_serverdata negotiates, and the walk of one
// block's messages.
#pragma once

#include <array>
#include <cstdint>

#include "block_walk.h"
#include "demo_image.h"
#include "fte_messages.h"
#include "output.h"

namespace scrivel {

// What svc_serverdata negotiates: the bits of each extension pair, and
// whether any pair was sent at all.
struct QuakeWorldExtensions {
  std::uint32_t fte = 0;   // FTEX bits
  std::uint32_t fte2 = 0;  // FTE2 bits
  std::uint32_t mvd1 = 0;  // MVD1 bits
  bool extended = false;   // any extension pair was sent
};

// Every message of QuakeWorld and of its extensions, by its label. A
// layout's table says which of them each opcode carries; an opcode whose
// entry is `unknown` was not negotiated. Where one opcode carries different
// messages by what was negotiated (21 and 66: a QuakeWorld entity word or a
// replacement delta; 83: ezQuake's QiZmo voice where any pair was sent,
// FTE's game packet where CSQC was), the entries differ.
enum class QuakeWorldMessage : std::uint8_t {
  unknown,
  svc_nop,
  svc_disconnect,
  svc_updatestat,
  svc_setview,
  svc_sound,
  svc_print,
  svc_stufftext,
  svc_setangle,
  svc_serverdata,
  svc_lightstyle,
  svc_updatefrags,
  svc_stopsound,
  svc_damage,
  svc_spawnstatic,
  svc_fte_spawnstatic2,  // a QuakeWorld entity word and its fields
  svc_spawnbaseline,
  svc_temp_entity,
  svc_setpause,
  svcfte_splitscreenconfig,
  svc_centerprint,
  svc_killedmonster,
  svc_foundsecret,
  svc_spawnstaticsound,
  svc_intermission,
  svc_finale,
  svc_cdtrack,
  svc_sellscreen,
  svc_smallkick,
  svc_bigkick,
  svc_updateping,
  svc_updateentertime,
  svc_updatestatlong,
  svc_muzzleflash,
  svc_updateuserinfo,
  svc_download,
  svc_playerinfo,
  svc_nails,
  svc_chokecount,
  svc_modellist,
  svc_soundlist,
  svc_packetentities,
  svc_deltapacketentities,
  svc_maxspeed,
  svc_entgravity,
  svc_setinfo,
  svc_serverinfo,
  svc_updatepl,
  svc_nails2,
  svcfte_soundextended,
  svcfte_soundlistshort,
  svcfte_lightstylecol,
  svc_fte_modellistshort,
  svc_fte_spawnbaseline2,  // a QuakeWorld entity word and its fields
  svcfte_choosesplitclient,
  svcfte_csqcentities,
  svcfte_updatestatstring,
  svcfte_updatestatfloat,
  svc_qizmovoice,
  svcfte_cgamepacket,
  svc_fte_voicechat,
  svcfte_setangledelta,
  svcfte_updateentities,
  svcfte_cgamepacket_sized,
  svcfte_temp_entity_sized,
  svcfte_csqcentities_sized,
  // 21 and 66 under replacement deltas: FTE's delta (66's behind its
  // [entity]).
  svcfte_spawnstatic2,
  svcfte_spawnbaseline2,
};

// What each message reads, worked out once from the extension bits of the
// last svc_serverdata, the kind of recording and the protocol version, so
// that a message asks its layout and never an extension bit: which messages
// exist, and their widths. Every
// svc_serverdata negotiates afresh: bits that it does not send are 0.
struct QuakeWorldLayout {
  QuakeWorldExtensions negotiated{};  // what the layout was worked out from
  std::int32_t protocolVersion = 0;   // ... and the version that chose it
  bool multiView = false;  // a ".mvd" recording: the file says so, not this
  // The widths of [coord], [angle] and [entity]; only SkipPosition,
  // SkipAngles and SkipEntity read them.
  std::uint8_t coord = 2;
  std::uint8_t angle = 1;
  bool bigEntities = false;  // [entity] may take a third byte
  // Entity delta origins and the ".qwd" player info origins.
  std::uint8_t entityCoord = 2;
  // The byte ahead of svc_setangle's angles: the player in a ".mvd", the
  // reason with MVD1 0x02.
  std::uint8_t setAnglePrefix = 0;
  // Version-chosen layouts: model and sound lists in indexed parts (from
  // 26), player commands with short movement (from 27).
  bool indexedLists = false;
  bool shortMovement = false;
  // An indexed list part ends at index 256 unless its kind may go past it.
  bool modelListPastByte = false;
  bool soundListPastByte = false;
  // Entity deltas: the extension bytes behind U_EVENMORE, and a removal
  // that carries only the bytes of its number.
  bool entityMoreBytes = false;
  bool removalCarriesNumber = false;
  // ".qwd" player info: the third flags byte behind PF_EXTRA_PFS.
  bool extraPlayerFlags = false;
  bool chunkedDownloads = false;
  // ".mvd": a dem_multiple block to no player holds hidden records.
  bool hiddenRecords = false;
  // What each opcode carries (see QuakeWorldMessage).
  std::array<QuakeWorldMessage, 256> messages{};
  // FTE's temporary entities TE_BULLET ... TEQW_NQGUNSHOT.
  bool bulletTempEntities = false;
  // 92's entity numbers take a third byte as replacement deltas' do.
  bool csqcEntityHighByte = false;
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

QuakeWorldLayout NegotiatedLayout(const QuakeWorldExtensions& extensions,
                                  bool multiView, std::int32_t protocolVersion);

// The widths of the QuakeWorld family, in one place: three coordinates,
// three angles, an entity number.
void SkipPosition(MessageCursor& cursor, const QuakeWorldLayout& layout);
void SkipAngles(MessageCursor& cursor, const QuakeWorldLayout& layout);
void SkipEntity(MessageCursor& cursor, const QuakeWorldLayout& layout);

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
  // for the rest of the file (once set, the console has named it).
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

/*
 * Rebuilds a demo from its coded form in one forward pass. DecodeDzipDemo copies the CD track line
 * and then takes block after block, each a run of messages that are either copied or worked out
 * from differences. Those differences build on DecoderState (player, entities, time, view angles),
 * which lives across blocks, so nothing can be decoded out of order or skipped. Output goes
 * through a Writer that grows the demo's buffer and remembers when it could not. A failure ends
 * the pass, and the blocks finished before it are kept.
 */
#include "dzip_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "darkplaces_protocol.h"
#include "message_cursor.h"
#include "quake_protocol.h"

namespace scrivel {

namespace {

using namespace quake;

// The coder keeps the demo's opcodes (protocol 15's, FitzQuake's 666
// additions and Nehahra's) and gives its own replacements free ones.
constexpr std::uint8_t kCodedLongTime = 35;  // a 4-byte time difference
constexpr std::uint8_t kCodedShowLmp = 38;   // where Nehahra's showlmp goes

// The coder's own message identifiers, tested by the high bits of a byte.
constexpr std::uint8_t kCodedEntityUpdates = 0x30;      // & 0xF8
// This value and the next also fit the kCodedEntityUpdates test, so ApplyEntityForces has to
// consume them straight after a frame, before DecodeMessage would take them for another frame.
constexpr std::uint8_t kCodedEntityForces = 0x31;       // exactly
constexpr std::uint8_t kCodedLargeEntityForces = 0x32;  // exactly
constexpr std::uint8_t kCodedSound = 0x38;              // & 0xF8
// The low four bits are the first bits of the difference mask: 0x43 is client data in which
// velocity2 (0x1) and velocity0 (0x2) changed.
constexpr std::uint8_t kCodedClientData = 0x40;         // & 0xF0
constexpr std::uint8_t kCodedClientDataForces = 0x50;   // & 0xF0
constexpr std::uint8_t kCodedSoundLargeFields = 0x60;   // & 0xE0
constexpr std::uint8_t kRawEntityUpdate = 0x80;         // and above
constexpr std::uint8_t kRawTail =
    0xFF;  // between blocks: bytes kept as they are

// Also the end mark of the entity list, being above every valid index, and the source of an index
// mask (kMaxEntities - 1), so it has to stay a power of two.
constexpr std::size_t kMaxEntities = 32768;
constexpr std::size_t kMaxOldBaselineEntities = 1024;
// The line feed that ends the track line must be among these first bytes, or the input is refused.
constexpr std::uint64_t kMaxCdTrackBytes = 12;

// Client data: the coder's difference bits.
constexpr std::uint64_t kCdVelocity2 = 0x1;
constexpr std::uint64_t kCdVelocity0 = 0x2;
constexpr std::uint64_t kCdVelocity1 = 0x4;
// Says that another mask byte follows. It sits at bit 3 because the upper half of the first byte
// is the identifier; the later continuation bits sit at the top of their bytes.
constexpr std::uint64_t kCdMoreBits = 0x8;
constexpr std::uint64_t kCdWeaponFrame = 0x100;
constexpr std::uint64_t kCdOnGround = 0x200;
constexpr std::uint64_t kCdPunch0 = 0x400;
constexpr std::uint64_t kCdAmmo = 0x800;
constexpr std::uint64_t kCdHealth = 0x1000;
constexpr std::uint64_t kCdItems = 0x2000;
constexpr std::uint64_t kCdArmor = 0x4000;
constexpr std::uint64_t kCdMoreBits1 = 0x8000;
constexpr std::uint64_t kCdIdealPitch = 0x10000;
constexpr std::uint64_t kCdShells = 0x20000;
constexpr std::uint64_t kCdNails = 0x40000;
constexpr std::uint64_t kCdRockets = 0x80000;
constexpr std::uint64_t kCdWeapon = 0x100000;
constexpr std::uint64_t kCdWeaponIndex = 0x200000;
constexpr std::uint64_t kCdInWater = 0x400000;
constexpr std::uint64_t kCdMoreBits2 = 0x800000;
constexpr std::uint64_t kCdViewHeight = 0x1000000;
constexpr std::uint64_t kCdCells = 0x2000000;
constexpr std::uint64_t kCdPunch1 = 0x4000000;
constexpr std::uint64_t kCdPunch2 = 0x8000000;
constexpr std::uint64_t kCdInvBit = 0x10000000;
// Announces a whole two-byte value, where kCdWeaponFrame announces a one-byte difference. The
// ammo, armor, shells, nails, rockets, weapon and cells bits come in the same pairs.
constexpr std::uint64_t kCdWeaponFrame2 = 0x20000000;
constexpr std::uint64_t kCdAmmo2 = 0x40000000;
constexpr std::uint64_t kCdMoreBits3 = 0x80000000;
constexpr std::uint64_t kCdArmor2 = 0x100000000;
constexpr std::uint64_t kCdShells2 = 0x200000000;
constexpr std::uint64_t kCdNails2 = 0x400000000;
constexpr std::uint64_t kCdRockets2 = 0x800000000;
constexpr std::uint64_t kCdWeapon2 = 0x1000000000;
constexpr std::uint64_t kCdCells2 = 0x2000000000;
constexpr std::uint64_t kCdWeaponAlpha = 0x4000000000;

// Client data: the coder's bits that force a field at its default value.
constexpr std::uint32_t kCdForceVelocity0 = 0x1;
constexpr std::uint32_t kCdForceVelocity1 = 0x2;
constexpr std::uint32_t kCdForceVelocity2 = 0x4;
constexpr std::uint32_t kCdForceMoreBits = 0x8;
constexpr std::uint32_t kCdForcePunch0 = 0x100;
constexpr std::uint32_t kCdForcePunch1 = 0x200;
constexpr std::uint32_t kCdForcePunch2 = 0x400;
constexpr std::uint32_t kCdForceViewHeight = 0x800;
constexpr std::uint32_t kCdForceIdealPitch = 0x1000;
constexpr std::uint32_t kCdForceWeaponFrame = 0x2000;
constexpr std::uint32_t kCdForceArmor = 0x4000;
constexpr std::uint32_t kCdForceWeapon = 0x8000;
// Drops the identifier's bits (0x50) and the continuation bit (0x8), which would otherwise be
// toggled into the remembered force bits.
constexpr std::uint32_t kCdForceBits = 0xFF07;

constexpr std::uint8_t kDefaultViewHeight = 22;
constexpr std::int32_t kDefaultItems = 0x4001;

// Baselines: the coder's bits (the FitzQuake baseline's own are B_*).
constexpr std::uint32_t kSbMoreBits = 0x1;
constexpr std::uint32_t kSbFrame = 0x4;
constexpr std::uint32_t kSbColormap = 0x8;
constexpr std::uint32_t kSbSkin = 0x10;
constexpr std::uint32_t kSbOrigin = 0x20;
constexpr std::uint32_t kSbAngle1 = 0x40;
constexpr std::uint32_t kSbAngle0And2 = 0x80;
constexpr std::uint32_t kSbLargeEntity = 0x100;
constexpr std::uint32_t kSbLargeModel = 0x200;
constexpr std::uint32_t kSbLargeFrame = 0x400;
constexpr std::uint32_t kSbAlpha = 0x800;

// Entity updates: the coder's difference bits.
constexpr std::uint32_t kUeOrigin2 = 0x1;
constexpr std::uint32_t kUeOrigin1 = 0x2;
constexpr std::uint32_t kUeOrigin0 = 0x4;
constexpr std::uint32_t kUeAngle0 = 0x8;
constexpr std::uint32_t kUeAngle1 = 0x10;
constexpr std::uint32_t kUeAngle2 = 0x20;
constexpr std::uint32_t kUeFrameStep = 0x40;
// Alone in the first mask byte, this value is kUeRemove instead. More mask bytes are therefore
// read only when another bit of the first byte is set too.
constexpr std::uint32_t kUeMoreBits = 0x80;
constexpr std::uint32_t kUeFrame = 0x100;
constexpr std::uint32_t kUeOrigin0Whole = 0x200;
constexpr std::uint32_t kUeOrigin1Whole = 0x400;
constexpr std::uint32_t kUeOrigin2Whole = 0x800;
constexpr std::uint32_t kUeEffects = 0x1000;
constexpr std::uint32_t kUeModel = 0x2000;
constexpr std::uint32_t kUeNoLerp = 0x4000;
constexpr std::uint32_t kUeMoreBits2 = 0x8000;
constexpr std::uint32_t kUeColormap = 0x10000;
constexpr std::uint32_t kUeSkin = 0x20000;
constexpr std::uint32_t kUeAlpha = 0x40000;       // Nehahra alpha at 15
// At other protocols the same bit announces the entity's scale, and kUeAlpha a one-byte alpha
// instead of a four-byte one.
constexpr std::uint32_t kUeFullbright = 0x80000;  // Nehahra at 15
constexpr std::uint32_t kUeLerpFinish = 0x100000;
constexpr std::uint32_t kUeModel2 = 0x200000;
constexpr std::uint32_t kUeFrame2 = 0x400000;
// A mask byte of the removal bit alone takes the entity out of the frame.
constexpr std::uint8_t kUeRemove = 0x80;

// Entity updates: the coder's bits that force a field into the update.
constexpr std::uint32_t kUeForceOrigin1 = 0x400;
constexpr std::uint32_t kUeForceAngle0 = 0x800;
constexpr std::uint32_t kUeForceAngle1 = 0x1000;
constexpr std::uint32_t kUeForceAngle2 = 0x2000;
constexpr std::uint32_t kUeForceFrame = 0x4000;
constexpr std::uint32_t kUeForceMoreBits = 0x8000;
constexpr std::uint32_t kUeForceOrigin0 = 0x10000;
constexpr std::uint32_t kUeForceOrigin2 = 0x20000;
constexpr std::uint32_t kUeForceModel = 0x40000;
constexpr std::uint32_t kUeForceColormap = 0x80000;
constexpr std::uint32_t kUeForceSkin = 0x100000;
constexpr std::uint32_t kUeForceEffects = 0x200000;
constexpr std::uint32_t kUeForceLongEntity = 0x400000;
constexpr std::uint32_t kUeForceTrans = 0x800000;      // at 15
// Shares its value with kUeForceTrans. The protocol decides which is meant, so each use has to
// test the protocol as well.
constexpr std::uint32_t kUeForceMoreBits2 = 0x800000;  // at 666
constexpr std::uint32_t kUeForceAlpha = 0x1000000;
constexpr std::uint32_t kUeForceScale = 0x2000000;
constexpr std::uint32_t kUeForceLerpFinish = 0x4000000;
constexpr std::uint32_t kUeForceModel2 = 0x8000000;
constexpr std::uint32_t kUeForceFrame2 = 0x10000000;
// In the short form of the force list, these ten bits of an entry are the entity's number, which
// is why the force bits themselves start at 0x400.
constexpr std::uint32_t kOldEntityIndexBits = 0x3FF;

// The sizes of the temporary entities, by type; type 17 carries a string.
constexpr std::uint8_t kTempEntityBytes[] = {8,  8, 8, 8,  8,  16, 16, 8, 8,
                                             16, 8, 8, 10, 16, 8,  8,  14};
constexpr std::uint8_t kTempEntityWithString = 17;
// Counts the opcode, the type and the string's terminator with the other fixed bytes.
// DecodeTempEntity takes the terminator off the string's length for that reason: "ab" measures 3,
// and 3 - 1 + 17 = 19 bytes are copied.
constexpr std::uint64_t kTempEntityStringExtra = 17;

// What the coder remembers of the player between client data messages.
struct PlayerState {
  std::uint8_t viewHeight = kDefaultViewHeight;
  std::uint8_t idealPitch = 0;
  std::uint8_t punch0 = 0, punch1 = 0, punch2 = 0;
  std::uint8_t velocity0 = 0, velocity1 = 0, velocity2 = 0;
  std::int64_t items = kDefaultItems;
  // itemsLeftOut clears only the SU_ITEMS flag of the written message; the four item bytes are
  // written either way.
  bool onGround = false, inWater = false, itemsLeftOut = false;
  std::int16_t weaponFrame = 0, armor = 0, weaponModel = 0;
  std::int32_t health = 0;
  std::int16_t ammo = 0, shells = 0, nails = 0, rockets = 0, cells = 0;
  std::uint8_t activeWeapon = 0;
  // Fields to be written even at their default value. The stream toggles these bits, so one stays
  // in effect until it is named again.
  std::uint32_t force = 0;
  std::uint8_t weaponAlpha = 0;
};

// What the coder remembers of one entity.
struct EntityState {
  std::int16_t model = 0, frame = 0;
  std::uint8_t colormap = 0, skin = 0, effects = 0;
  std::uint8_t angle0 = 0, angle1 = 0, angle2 = 0;
  // active means that the stream holds a mask byte for this entity in each frame. An entity that
  // is not active can still be in the frame's list and is still written out.
  bool noLerp = false, active = false;
  std::uint8_t fullbright = 0;
  std::int32_t origin0 = 0, origin1 = 0, origin2 = 0;
  // How far the origin moved in the last frame. DecodeEntityUpdates adds it again each frame, so
  // steady movement costs no bytes.
  std::int32_t delta0 = 0, delta1 = 0, delta2 = 0;
  std::uint32_t force = 0;
  // Kept as the four bytes read and never computed with, so the value written back is exact to the
  // bit.
  std::uint32_t alphaBits = 0;  // Nehahra's alpha, a float
  std::uint8_t alpha = 0, scale = 0, lerpFinish = 0;
};

// The entity tables. Each thread keeps its tables from one demo to the
// next: every entry at and past `touched` is zero in every table, so a new
// demo clears, and a change of baselines copies, only the entries below.
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

// Zeroed memory for `count` entries; calloc takes a large block straight
// from the kernel's zero pages, so a page is only ever faulted in where a
// demo touches it.
template <typename Entry>
std::unique_ptr<Entry[], FreeMemory> ZeroedEntries(std::size_t count) {
  // The tables are cleared with memset and copied with memcpy, which is valid only for such types.
  static_assert(std::is_trivially_copyable_v<Entry>);
  return std::unique_ptr<Entry[], FreeMemory>(
      static_cast<Entry*>(std::calloc(count, sizeof(Entry))));
}

struct EntityTables {
  // The entities of the current frame, as a list in rising order from entry
  // 0 that ends at kMaxEntities.
  std::unique_ptr<std::uint32_t[], FreeMemory> next;
  // baseline is what the demo's updates are written against, previous is the state after the last
  // frame, which the coded differences build on, and current is the state being worked out.
  std::unique_ptr<EntityState[], FreeMemory> baseline, previous, current;
  // One past the highest entry in use. Code that writes an entry has to call Touch for it, or the
  // entry would keep its value into the next demo.
  std::uint32_t touched = 0;
};
thread_local EntityTables t_tables;

// Hands out this thread's tables in their starting state, allocating them on first use; null means
// that memory ran out. The tables belong to the thread, so one decode at a time can use them.
EntityTables* ClearedTables() {
  EntityTables& tables = t_tables;
  if (!tables.next) {
    // Zero bytes are the state every entity starts in.
    tables.next = ZeroedEntries<std::uint32_t>(kMaxEntities);
    tables.baseline = ZeroedEntries<EntityState>(kMaxEntities);
    tables.previous = ZeroedEntries<EntityState>(kMaxEntities);
    tables.current = ZeroedEntries<EntityState>(kMaxEntities);
    if (!tables.next || !tables.baseline || !tables.previous ||
        !tables.current) {
      // Drops whichever tables were allocated, so that the next call tries all four again and does
      // not take a half-filled set for a complete one.
      tables = EntityTables{};
      return nullptr;
    }
  }
  std::size_t used = tables.touched;
  std::memset(tables.next.get(), 0, used * sizeof(std::uint32_t));
  std::memset(static_cast<void*>(tables.baseline.get()), 0,
              used * sizeof(EntityState));
  std::memset(static_cast<void*>(tables.previous.get()), 0,
              used * sizeof(EntityState));
  std::memset(static_cast<void*>(tables.current.get()), 0,
              used * sizeof(EntityState));
  tables.touched = 0;
  // Entry 0 is the head of the list and not a member of it; pointing it at the end mark makes the
  // list empty.
  tables.next[0] = kMaxEntities;
  return &tables;
}

struct DecoderState {
  std::uint32_t protocol = PROTOCOL_NETQUAKE;
  std::uint32_t camera[3] = {};
  std::uint32_t time = 0;
  std::uint32_t lastBaseline = 0;
  // Set by a baseline message and acted on at the end of the block, where DecodeBlock copies the
  // baselines over the entities' states.
  bool baselinesChanged = false;
  PlayerState player;
  EntityTables* tables = nullptr;
};

void Touch(DecoderState& state, std::size_t entity) {
  if (entity >= state.tables->touched) {
    state.tables->touched = static_cast<std::uint32_t>(entity + 1);
  }
}

// The demo being written; a write past its capacity marks it overrun.
struct Writer {
  DecodedDemo& demo;
  bool overrun = false;
};

// Makes room for `count` more bytes; false at the limit, or without memory.
[[gnu::noinline]] bool GrowFor(Writer& out, std::uint64_t count);

inline bool MakeRoom(Writer& out, std::uint64_t count) {
  // length never passes capacity, so the subtraction cannot wrap, whereas length + count could for
  // a huge count.
  return out.demo.capacity - out.demo.length >= count || GrowFor(out, count);
}

bool GrowFor(Writer& out, std::uint64_t count) {
  DecodedDemo& demo = out.demo;
  if (demo.capacity - demo.length >= count) return true;
  // Checked before the doubling, so that cutting the capacity down to the limit below still leaves
  // room for count bytes.
  if (demo.limit - demo.length < count) return false;
  // Doubling keeps the number of copies low. With a capacity of 65536, a length of 65000 and 1000
  // more bytes to come, one doubling to 131072 is enough.
  std::uint64_t capacity = demo.capacity ? demo.capacity : 64 * 1024;
  while (capacity - demo.length < count) capacity *= 2;
  if (capacity > demo.limit) capacity = demo.limit;
  if (capacity > SIZE_MAX) return false;
  void* grown = std::realloc(demo.bytes, static_cast<std::size_t>(capacity));
  // A failed realloc leaves the old block alive and demo.bytes still pointing at it, so what was
  // written so far is kept.
  if (grown == nullptr) return false;
  demo.bytes = static_cast<std::uint8_t*>(grown);
  demo.capacity = capacity;
  return true;
}

// Several bytes at once, as a message's fields are written.
void PutBytes(Writer& out, const std::uint8_t* bytes, std::size_t count) {
  // All or nothing: when there is no room, no byte is written and the overrun mark tells
  // DecodeBlock to give up.
  if (!MakeRoom(out, count)) {
    out.overrun = true;
    return;
  }
  std::memcpy(out.demo.bytes + out.demo.length, bytes, count);
  out.demo.length += count;
}

inline void PutByte(Writer& out, std::uint32_t value) {
  if (out.demo.length >= out.demo.capacity && !MakeRoom(out, 1)) {
    out.overrun = true;
    return;
  }
  out.demo.bytes[out.demo.length++] = static_cast<std::uint8_t>(value);
}
void PutShort(Writer& out, std::uint32_t value) {
  // The low byte goes first, and PutByte cuts the value to eight bits, so no masking is needed
  // here or in PutLong.
  PutByte(out, value);
  PutByte(out, value >> 8);
}
void PutLong(Writer& out, std::uint32_t value) {
  PutShort(out, value);
  PutShort(out, value >> 16);
}

// Copies `count` bytes from the cursor into the demo.
void CopyBytes(MessageCursor& in, Writer& out, std::uint64_t count) {
  if (Overran(in) || Remaining(in) < count) {
    // The skip is made although it must fail: it leaves the cursor marked as overrun, which is
    // what callers test, as nothing is returned here.
    Skip(in, count);  // overruns
    return;
  }
  if (!MakeRoom(out, count)) {
    out.overrun = true;
    return;
  }
  std::span<const std::uint8_t> bytes =
      ViewBytes(in, Position(in), Position(in) + count);
  std::memcpy(out.demo.bytes + out.demo.length, bytes.data(), count);
  out.demo.length += count;
  Skip(in, count);
}

// The length of the zero-terminated string at `from` bytes past the cursor,
// its terminator included; 0 where the stream ends first.
std::uint64_t StringBytesAt(const MessageCursor& in, std::uint64_t from) {
  // 0 is free to mean failure, because even an empty string measures 1 with its terminator.
  if (Overran(in) || Remaining(in) <= from) return 0;
  std::span<const std::uint8_t> rest =
      ViewBytes(in, Position(in) + from, Limit(in));
  const std::uint8_t* start = rest.data();
  const void* zero = std::memchr(start, 0, rest.size());
  if (zero == nullptr) return 0;
  return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) -
                                    start) +
         1;
}

std::int32_t SignedByte(std::uint8_t value) {
  // Turns 0xFF into -1 and 0x80 into -128, so one byte can step a value down as well as up.
  return static_cast<std::int8_t>(value);
}
std::int16_t ReadSignedShort(MessageCursor& in) {
  return static_cast<std::int16_t>(ReadShort(in));
}
// A difference byte added to a value, in the coder's int arithmetic.
std::int32_t AddDifference(std::uint8_t difference, std::int32_t value) {
  // The sum is made unsigned because signed overflow is undefined in C++, and damaged input can
  // reach it. A difference of 0xFE added to 10 gives 8.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(value) +
      static_cast<std::uint32_t>(SignedByte(difference)));
}
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                   static_cast<std::uint32_t>(b));
}
std::int32_t WrappingSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                   static_cast<std::uint32_t>(b));
}

// A message that the coder kept as it is: opcode and all.
bool CopyMessage(MessageCursor& in, Writer& out, std::uint64_t bytes) {
  // Success is reported even if the stream was too short; DecodeBlock tests both the cursor and
  // the writer after each message.
  CopyBytes(in, out, bytes);
  return true;
}

// The opcode, `skip` bytes more, then a zero-terminated string.
bool CopyStringMessage(MessageCursor& in, Writer& out, std::uint64_t skip) {
  // The cursor still stands on the opcode, hence the 1. For svc_lightstyle, skip is 1 as well, so
  // the text is looked for two bytes on.
  std::uint64_t text = StringBytesAt(in, 1 + skip);
  if (text == 0) return false;
  CopyBytes(in, out, 1 + skip + text);
  return true;
}

bool DecodeServerInfo(MessageCursor& in, Writer& out, DecoderState& state) {
  // opcode, protocol, maxclients, game type, the level's name, then the
  // model and sound lists, each ending with an empty string.
  std::uint64_t header = 1 + 4 + 1 + 1;
  // The whole message is measured before a byte of it is copied, so one whose strings have no end
  // fails without any output.
  if (Remaining(in) < header) return false;
  std::uint64_t at = header;
  std::uint64_t name = StringBytesAt(in, at);
  if (name == 0) return false;
  at += name;
  for (int list = 0; list < 2; ++list) {
    for (;;) {
      std::uint64_t entry = StringBytesAt(in, at);
      if (entry == 0) return false;
      at += entry;
      // A length of 1 is a lone terminator, the empty string that closes a list. It has already
      // been added to the total, so it is copied too.
      if (entry == 1) break;
    }
  }
  MessageCursor look = in;
  Skip(look, 1);
  // Read through a copy of the cursor, which leaves `in` at the opcode for the copy below. From
  // here on, the protocol decides how entity messages are laid out.
  state.protocol = static_cast<std::uint32_t>(ReadLong(look));
  CopyBytes(in, out, at);
  // Baseline numbers are coded as steps from the one before, and a new level counts from 0 again.
  state.lastBaseline = 0;
  return true;
}

bool DecodeTime(MessageCursor& in, Writer& out, DecoderState& state,
                bool longDifference) {
  Skip(in, 1);
  std::uint32_t difference =
      longDifference ? static_cast<std::uint32_t>(ReadLong(in)) : ReadShort(in);
  if (Overran(in)) return false;
  // Unsigned and free to wrap: the sum reproduces the four bytes of the demo's time field,
  // whatever number they stand for.
  state.time += difference;
  PutByte(out, svc_time);
  PutLong(out, state.time);
  return true;
}

bool DecodeSound(MessageCursor& in, Writer& out, const DecoderState& state) {
  std::uint8_t first = ReadByte(in);
  std::uint8_t flags;
  // A larger first byte is one of the coder's sound identifiers. 0x39, for example, leaves 0x01 as
  // its low flags and has both large-field bits set, so neither large-field flag is added.
  if (first > svc_sound) {
    // The coder's identifier carries the flags; the two large-field flags
    // are kept inverted.
    flags = first & 0x07;
    if (!(first & SND_LARGEENTITY)) flags |= SND_LARGEENTITY;
    if (!(first & SND_LARGESOUND)) flags |= SND_LARGESOUND;
  } else {
    flags = ReadByte(in);
  }
  PutByte(out, svc_sound);
  PutByte(out, flags);
  if (flags & SND_VOLUME) CopyBytes(in, out, 1);
  if (flags & SND_ATTENUATION) CopyBytes(in, out, 1);
  std::uint32_t entity;
  if (flags & SND_LARGEENTITY) {
    // The sign is widened first, so a negative number becomes a huge unsigned one and fails the
    // range test below. 0xFFFF becomes 4294967295, yet PutShort still writes 0xFFFF.
    entity = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(ReadSignedShort(in)));
    PutShort(out, entity);
    CopyBytes(in, out, 1);  // the channel
  } else {
    // The channel, in the low three bits, is kept as 2 minus itself.
    std::uint32_t value = ReadShort(in);
    std::uint32_t channel = value & 7;
    // Example: 0x002A holds 2 in its low bits and becomes 0x0028, channel 0 of entity 5. Where the
    // channel is above 2, the subtraction wraps and the mask brings it back to three bits: 3
    // becomes 7.
    value = (value & 0xFFF8) | ((2 - channel) & 7);
    entity = value >> 3;
    PutShort(out, value);
  }
  CopyBytes(in, out, (flags & SND_LARGESOUND) ? 2 : 1);
  // The position is kept relative to the entity's; the coder leaves it
  // where there is no such entity, and so does the decoder (the bytes are
  // read as the next messages).
  if (entity < kMaxEntities) {
    // Taken from the entity's state at this point of the stream, so a sound before a frame of
    // updates is placed by the older position.
    const EntityState& at = state.tables->current[entity];
    PutShort(out, static_cast<std::uint32_t>(
                      WrappingAdd(ReadSignedShort(in), at.origin0)));
    PutShort(out, static_cast<std::uint32_t>(
                      WrappingAdd(ReadSignedShort(in), at.origin1)));
    PutShort(out, static_cast<std::uint32_t>(
                      WrappingAdd(ReadSignedShort(in), at.origin2)));
  }
  return !Overran(in);
}

// A player field sent as a difference of one signed byte.
void ApplyByteDifference(MessageCursor& in, std::uint64_t mask,
                         std::uint64_t bit, std::uint8_t& field,
                         std::uint8_t previous) {
  if (mask & bit) {
    field = static_cast<std::uint8_t>(AddDifference(ReadByte(in), previous));
  }
}

// A player field of two bytes: a whole value where `wholeBit` is set, else
// a difference of one signed byte where `bit` is, which keeps within a byte
// while the value had no high byte.
void ApplyShortDifference(MessageCursor& in, std::uint64_t mask,
                          std::uint64_t bit, std::uint64_t wholeBit,
                          std::int16_t& field, std::int16_t previous) {
  // The whole value wins if both bits are set, and in that case no difference byte is read.
  if (mask & wholeBit) {
    field = ReadSignedShort(in);
  } else if (mask & bit) {
    std::int32_t value = AddDifference(ReadByte(in), previous);
    // Example: from 250, a difference of 10 gives 260, kept as 4 because 250 fits in one byte.
    // From 300, which has a high byte, it gives 310.
    field = (previous & 0xFF00)
                ? static_cast<std::int16_t>(value)
                : static_cast<std::int16_t>(static_cast<std::uint8_t>(value));
  }
}

// The client data message of the demo, from the remembered state.
void WriteClientData(Writer& out, PlayerState& player,
                     const PlayerState& previous) {
  // The longest message fills 32 of these bytes: 8 optional ones up to the velocities, 4 for the
  // items, 11 up to the active weapon, 8 high bytes and the weapon alpha.
  std::uint8_t fields[64];
  std::size_t used = 0;
  std::uint32_t mask = player.itemsLeftOut ? 0 : SU_ITEMS;
  auto add = [&](std::uint32_t value, std::uint32_t def, std::uint32_t bit,
                 std::uint32_t forceBit) {
    // Looks at the low byte only. A weapon model of 0x100 has the low byte 0, so SU_WEAPON stays
    // off unless forced, and addHigh later sends the 1 under SU_WEAPON2.
    if ((value & 0xFF) != def || (player.force & forceBit)) {
      mask |= bit;
      fields[used++] = static_cast<std::uint8_t>(value);
    }
  };
  auto addHigh = [&](std::int16_t value, std::uint32_t bit) {
    if ((value >> 8) != 0) {
      mask |= bit;
      fields[used++] = static_cast<std::uint8_t>(value >> 8);
    }
  };
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      fields[used++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  // The calls from here on are in the order of the fields within the message. The mask carries no
  // order of its own, so moving a call would make a reader of the demo take one field for another.
  add(player.viewHeight, kDefaultViewHeight, SU_VIEWHEIGHT, kCdForceViewHeight);
  add(player.idealPitch, 0, SU_IDEALPITCH, kCdForceIdealPitch);
  add(player.punch0, 0, SU_PUNCH1, kCdForcePunch0);
  add(player.velocity0, 0, SU_VELOCITY1, kCdForceVelocity0);
  add(player.punch1, 0, SU_PUNCH2, kCdForcePunch1);
  add(player.velocity1, 0, SU_VELOCITY2, kCdForceVelocity1);
  add(player.punch2, 0, SU_PUNCH3, kCdForcePunch2);
  add(player.velocity2, 0, SU_VELOCITY3, kCdForceVelocity2);
  put(static_cast<std::uint32_t>(player.items), 4);
  if (player.onGround) mask |= SU_ONGROUND;
  if (player.inWater) mask |= SU_INWATER;
  add(static_cast<std::uint16_t>(player.weaponFrame), 0, SU_WEAPONFRAME,
      kCdForceWeaponFrame);
  add(static_cast<std::uint16_t>(player.armor), 0, SU_ARMOR, kCdForceArmor);
  add(static_cast<std::uint16_t>(player.weaponModel), 0, SU_WEAPON,
      kCdForceWeapon);
  put(static_cast<std::uint32_t>(player.health), 2);
  put(static_cast<std::uint16_t>(player.ammo), 1);
  put(static_cast<std::uint16_t>(player.shells), 1);
  put(static_cast<std::uint16_t>(player.nails), 1);
  put(static_cast<std::uint16_t>(player.rockets), 1);
  put(static_cast<std::uint16_t>(player.cells), 1);
  put(player.activeWeapon, 1);
  addHigh(player.weaponModel, SU_WEAPON2);
  addHigh(player.armor, SU_ARMOR2);
  addHigh(player.ammo, SU_AMMO2);
  addHigh(player.shells, SU_SHELLS2);
  addHigh(player.nails, SU_NAILS2);
  addHigh(player.rockets, SU_ROCKETS2);
  addHigh(player.cells, SU_CELLS2);
  addHigh(player.weaponFrame, SU_WEAPONFRAME2);
  // Compared with the state before this message and not with a default, so the field appears just
  // when the alpha changes.
  if (player.weaponAlpha != previous.weaponAlpha) {
    mask |= SU_WEAPONALPHA;
    fields[used++] = player.weaponAlpha;
  }
  // A bit in the top byte passes both tests, so a fourth mask byte never appears without the
  // third.
  if (mask & 0xFF000000) mask |= SU_EXTEND2;
  if (mask & 0xFFFF0000) mask |= SU_EXTEND1;
  std::uint8_t head[5] = {svc_clientdata, static_cast<std::uint8_t>(mask),
                          static_cast<std::uint8_t>(mask >> 8)};
  std::size_t headBytes = 3;
  if (mask & SU_EXTEND1)
    head[headBytes++] = static_cast<std::uint8_t>(mask >> 16);
  if (mask & SU_EXTEND2)
    head[headBytes++] = static_cast<std::uint8_t>(mask >> 24);
  PutBytes(out, head, headBytes);
  PutBytes(out, fields, used);
}

bool DecodeClientData(MessageCursor& in, Writer& out, DecoderState& state) {
  // The first byte is both the identifier and the first mask byte.
  std::uint64_t mask = ReadByte(in);
  if (mask & kCdMoreBits) mask += std::uint64_t{ReadByte(in)} << 8;
  if (mask & kCdMoreBits1) mask += std::uint64_t{ReadByte(in)} << 16;
  if (mask & kCdMoreBits2) mask += std::uint64_t{ReadByte(in)} << 24;
  if (mask & kCdMoreBits3) mask += std::uint64_t{ReadByte(in)} << 32;
  // A copy, because `now` is the state itself: the differences are taken from the values before
  // the message, and WriteClientData needs the old weapon alpha.
  const PlayerState old = state.player;
  PlayerState& now = state.player;
  // The reads below follow the order of the bytes in the stream, so they cannot be regrouped by
  // kind of field.
  ApplyByteDifference(in, mask, kCdVelocity2, now.velocity2, old.velocity2);
  ApplyByteDifference(in, mask, kCdVelocity0, now.velocity0, old.velocity0);
  ApplyByteDifference(in, mask, kCdVelocity1, now.velocity1, old.velocity1);
  ApplyShortDifference(in, mask, kCdWeaponFrame, kCdWeaponFrame2,
                       now.weaponFrame, old.weaponFrame);
  if (mask & kCdOnGround) now.onGround = !old.onGround;
  ApplyByteDifference(in, mask, kCdPunch0, now.punch0, old.punch0);
  ApplyShortDifference(in, mask, kCdAmmo, kCdAmmo2, now.ammo, old.ammo);
  if (mask & kCdHealth)
    now.health = WrappingAdd(now.health, ReadSignedShort(in));
  // The four bytes hold the item bits that flipped; those that stayed are zero in them.
  if (mask & kCdItems) now.items ^= ReadLong(in);
  ApplyShortDifference(in, mask, kCdArmor, kCdArmor2, now.armor, old.armor);
  ApplyByteDifference(in, mask, kCdIdealPitch, now.idealPitch, old.idealPitch);
  ApplyShortDifference(in, mask, kCdShells, kCdShells2, now.shells, old.shells);
  ApplyShortDifference(in, mask, kCdNails, kCdNails2, now.nails, old.nails);
  ApplyShortDifference(in, mask, kCdRockets, kCdRockets2, now.rockets,
                       old.rockets);
  ApplyShortDifference(in, mask, kCdWeapon, kCdWeapon2, now.weaponModel,
                       old.weaponModel);
  ApplyByteDifference(in, mask, kCdWeaponIndex, now.activeWeapon,
                      old.activeWeapon);
  if (mask & kCdInWater) now.inWater = !old.inWater;
  ApplyByteDifference(in, mask, kCdViewHeight, now.viewHeight, old.viewHeight);
  ApplyShortDifference(in, mask, kCdCells, kCdCells2, now.cells, old.cells);
  ApplyByteDifference(in, mask, kCdPunch1, now.punch1, old.punch1);
  ApplyByteDifference(in, mask, kCdPunch2, now.punch2, old.punch2);
  if (mask & kCdInvBit) now.itemsLeftOut = !old.itemsLeftOut;
  ApplyByteDifference(in, mask, kCdWeaponAlpha, now.weaponAlpha,
                      old.weaponAlpha);
  // The force bits are an optional message right behind this one. They have to be taken in before
  // the client data is written, because they decide which default fields go into it.
  int next = PeekByte(in);
  if (next >= 0 && (next & 0xF0) == kCodedClientDataForces) {
    std::uint32_t force = ReadByte(in);
    if (force & kCdForceMoreBits) force |= std::uint32_t{ReadByte(in)} << 8;
    now.force ^= force & kCdForceBits;
  }
  if (Overran(in)) return false;
  WriteClientData(out, now, old);
  return true;
}

bool DecodeSpawnBaseline(MessageCursor& in, Writer& out, DecoderState& state) {
  std::uint8_t opcode = ReadByte(in);
  std::uint32_t mask;
  std::uint8_t bits = 0;
  std::int32_t index;
  if (opcode == svc_spawnbaseline2) {
    index = ReadSignedShort(in);
    mask = ReadByte(in);
    if (mask & kSbMoreBits) mask |= std::uint32_t{ReadByte(in)} << 8;
    if (mask & kSbLargeModel) bits |= B_LARGEMODEL;
    if (mask & kSbLargeFrame) bits |= B_LARGEFRAME;
    if (mask & kSbAlpha) bits |= B_ALPHA;
  } else {
    // The entity as a step from the previous baseline's, and the mask in
    // the high byte (as a signed value, as the coder shifts it).
    std::int32_t word = ReadSignedShort(in);
    state.lastBaseline =
        (state.lastBaseline + (word & 1023)) % kMaxOldBaselineEntities;
    index = static_cast<std::int32_t>(state.lastBaseline);
    // The low ten bits are the step and the field bits start above them: 0x0405 is a step of 5
    // with mask 0x4, a frame. A set top bit also fills the mask's high bits, which changes nothing
    // here, as `bits` stays 0 and the opcode is already svc_spawnbaseline.
    mask = static_cast<std::uint32_t>(word >> 8);
  }
  // A negative number can come only from the two-byte form. The largest short, 32767, is still
  // inside the tables.
  if (index < 0) return false;
  // Starts from zero and not from the entity's earlier baseline, so a field without its mask bit
  // is 0.
  EntityState entity;
  entity.model =
      (bits & B_LARGEMODEL) ? ReadSignedShort(in) : std::int16_t{ReadByte(in)};
  if (mask & kSbFrame) {
    entity.frame = (bits & B_LARGEFRAME) ? ReadSignedShort(in)
                                         : std::int16_t{ReadByte(in)};
  }
  if (mask & kSbColormap) entity.colormap = ReadByte(in);
  if (mask & kSbSkin) entity.skin = ReadByte(in);
  if (mask & kSbOrigin) {
    entity.origin0 = ReadSignedShort(in);
    entity.origin1 = ReadSignedShort(in);
    entity.origin2 = ReadSignedShort(in);
  }
  if (mask & kSbAngle1) entity.angle1 = ReadByte(in);
  if (mask & kSbAngle0And2) {
    entity.angle0 = ReadByte(in);
    entity.angle2 = ReadByte(in);
  }
  if (bits & B_ALPHA) entity.alpha = ReadByte(in);
  if (Overran(in)) return false;
  // A large entity number alone made the coder use the FitzQuake message.
  if (mask & kSbLargeEntity) opcode = svc_spawnbaseline;
  // Unlike the coded message, the demo's baseline has all its fields, so the zeros that were left
  // out are written here.
  PutByte(out, opcode);
  PutShort(out, static_cast<std::uint32_t>(index));
  if (opcode == svc_spawnbaseline2) PutByte(out, bits);
  auto model = static_cast<std::uint32_t>(entity.model);
  auto frame = static_cast<std::uint32_t>(entity.frame);
  if (bits & B_LARGEMODEL) {
    PutShort(out, model);
  } else {
    PutByte(out, model);
  }
  if (bits & B_LARGEFRAME) {
    PutShort(out, frame);
  } else {
    PutByte(out, frame);
  }
  PutByte(out, entity.colormap);
  PutByte(out, entity.skin);
  PutShort(out, static_cast<std::uint32_t>(entity.origin0));
  PutByte(out, entity.angle0);
  PutShort(out, static_cast<std::uint32_t>(entity.origin1));
  PutByte(out, entity.angle1);
  PutShort(out, static_cast<std::uint32_t>(entity.origin2));
  PutByte(out, entity.angle2);
  if (bits & B_ALPHA) PutByte(out, entity.alpha);
  // Has to come with the store below: ClearedTables and the copy at the end of the block reach
  // only entries below `touched`.
  Touch(state, static_cast<std::size_t>(index));
  state.tables->baseline[static_cast<std::size_t>(index)] = entity;
  state.baselinesChanged = true;
  return true;
}

bool DecodeTempEntity(MessageCursor& in, Writer& out) {
  MessageCursor look = in;
  Skip(look, 1);
  std::uint8_t type = ReadByte(look);
  if (Overran(look)) return false;
  if (type == kTempEntityWithString) {
    std::uint64_t text = StringBytesAt(in, 2);
    if (text == 0) return false;
    CopyBytes(in, out, text - 1 + kTempEntityStringExtra);
    return true;
  }
  if (type >= sizeof kTempEntityBytes) return false;
  // The table's sizes include the opcode and the type byte, because the cursor has not moved past
  // them yet.
  CopyBytes(in, out, kTempEntityBytes[type]);
  return true;
}

bool DecodeSpawnStatic2(MessageCursor& in, Writer& out) {
  MessageCursor look = in;
  Skip(look, 1);
  std::uint8_t bits = ReadByte(look);
  if (Overran(look)) return false;
  // The opcode, the flag byte and the fields at their narrowest. Each flag adds one byte, for a
  // value that is wider or extra.
  std::uint64_t bytes = 15;
  if (bits & B_LARGEMODEL) ++bytes;
  if (bits & B_LARGEFRAME) ++bytes;
  if (bits & B_ALPHA) ++bytes;
  CopyBytes(in, out, bytes);
  return true;
}

// Nehahra's showlmp: two strings and two bytes, under the coder's opcode.
bool DecodeShowLmp(MessageCursor& in, Writer& out) {
  std::uint64_t first = StringBytesAt(in, 1);
  if (first == 0) return false;
  std::uint64_t second = StringBytesAt(in, 1 + first);
  if (second == 0) return false;
  // The coder's opcode is dropped and the demo's own put in its place; the two strings and the two
  // bytes after them are copied unchanged.
  Skip(in, 1);
  PutByte(out, darkplaces::svc_showlmp);
  CopyBytes(in, out, first + second + 2);
  return true;
}

// An entity update the coder kept as it is (one out of the frame's order):
// its length from its own field bits.
bool CopyEntityUpdate(MessageCursor& in, Writer& out,
                      const DecoderState& state) {
  MessageCursor look = in;
  // The top bit only marks the byte as an entity update, so it is cleared before the field bits
  // are counted.
  std::uint32_t mask = ReadByte(look) & 0x7F;
  std::uint64_t bytes = 1;
  if (mask & U_MOREBITS) {
    mask |= std::uint32_t{ReadByte(look)} << 8;
    ++bytes;
    if (state.protocol == PROTOCOL_NETQUAKE && (mask & U_TRANS)) return false;
  }
  // The coder counts the extension byte but keeps the mask to 16 bits: the
  // extended fields are not part of the copy.
  if (state.protocol != PROTOCOL_NETQUAKE && (mask & U_EXTEND1)) ++bytes;
  if (Overran(look)) return false;
  constexpr std::uint32_t kOneByteFields[] = {U_LONGENTITY, U_MODEL,  U_FRAME,
                                              U_COLORMAP,   U_SKIN,   U_EFFECTS,
                                              U_ANGLE1,     U_ANGLE2, U_ANGLE3};
  constexpr std::uint32_t kTwoByteFields[] = {U_ORIGIN1, U_ORIGIN2, U_ORIGIN3};
  for (std::uint32_t bit : kOneByteFields) {
    if (mask & bit) bytes += 1;
  }
  for (std::uint32_t bit : kTwoByteFields) {
    if (mask & bit) bytes += 2;
  }
  // `bytes` holds the mask bytes and the fields so far. For 0x82, that is 1 for the mask and 2 for
  // the origin, and the entity's number makes 4. The entity tables are not changed by such an
  // update.
  CopyBytes(in, out, bytes + 1);  // and the entity number
  return !Overran(in);
}

// The entities named in a frame's list join the frame.
bool ActivateEntities(MessageCursor& in, DecoderState& state) {
  // A step is counted from base and not from the entity before. Since 0xFF is the mark that raises
  // base by 254, the bytes FF 2E name entity 254 + 46 = 300, and a 0 ends the list.
  std::uint32_t base = 0;
  std::uint32_t last = 0;
  for (;;) {
    std::uint8_t step = ReadByte(in);
    if (Overran(in)) return false;
    if (step == 0) return true;
    if (step == 0xFF) {
      base += 0xFE;
      if (base >= kMaxEntities) return false;
      continue;
    }
    std::uint32_t entity = base + step;
    if (entity >= kMaxEntities) return false;
    Touch(state, entity);
    state.tables->current[entity].active = true;
    while (state.tables->next[last] <= entity) last = state.tables->next[last];
    if (last < entity) {
      state.tables->next[entity] = state.tables->next[last];
      state.tables->next[last] = entity;
    }
  }
}

// One entity's differences from the previous frame.
bool ApplyEntityDifferences(MessageCursor& in, std::uint32_t mask,
                            EntityState& now, const EntityState& old,
                            std::uint32_t protocol) {
  if (mask & kUeMoreBits) mask += std::uint32_t{ReadByte(in)} << 8;
  if (mask & kUeMoreBits2) mask += std::uint32_t{ReadByte(in)} << 16;
  // Worked out on a copy whose origin DecodeEntityUpdates has already moved on, so fields without
  // a bit keep that state.
  EntityState n = now;
  auto origin = [&](std::uint32_t stepBit, std::uint32_t wholeBit,
                    std::int32_t& value, std::int32_t& delta,
                    std::int32_t oldValue, std::int32_t oldDelta) {
    if (mask & stepBit) {
      // The byte changes the speed, not the place. From origin 100 and a last step of 8, a byte of
      // 2 gives a step of 10 and origin 110; with no byte at all the entity would be at 108.
      delta = AddDifference(ReadByte(in), oldDelta);
      value = WrappingAdd(oldValue, delta);
    }
    if (mask & wholeBit) {
      value = ReadSignedShort(in);
      // The step is worked out again from the jump, since the next frame will add it.
      delta = WrappingSubtract(value, oldValue);
    }
  };
  origin(kUeOrigin2, kUeOrigin2Whole, n.origin2, n.delta2, old.origin2,
         old.delta2);
  origin(kUeOrigin1, kUeOrigin1Whole, n.origin1, n.delta1, old.origin1,
         old.delta1);
  origin(kUeOrigin0, kUeOrigin0Whole, n.origin0, n.delta0, old.origin0,
         old.delta0);
  auto angle = [&](std::uint32_t bit, std::uint8_t& value, std::uint8_t was) {
    if (mask & bit) {
      value = static_cast<std::uint8_t>(AddDifference(ReadByte(in), was));
    }
  };
  angle(kUeAngle0, n.angle0, old.angle0);
  angle(kUeAngle1, n.angle1, old.angle1);
  angle(kUeAngle2, n.angle2, old.angle2);
  if (mask & kUeFrameStep) n.frame = static_cast<std::int16_t>(old.frame + 1);
  if (mask & kUeFrame) {
    std::int32_t frame = AddDifference(ReadByte(in), old.frame);
    // The sum wraps within a byte while the old frame had no high byte, as in
    // ApplyShortDifference; a whole frame number read below replaces it.
    n.frame = (old.frame & 0xFF00)
                  ? static_cast<std::int16_t>(frame)
                  : static_cast<std::int16_t>(static_cast<std::uint8_t>(frame));
  }
  if (mask & kUeFrame2) n.frame = ReadSignedShort(in);
  if (mask & kUeEffects) n.effects = ReadByte(in);
  if (mask & kUeModel) {
    // Each model bit replaces one byte and keeps the other: 0x0105 with a byte of 0x07 becomes
    // 0x0107.
    n.model = static_cast<std::int16_t>((n.model & 0xFF00) | ReadByte(in));
  }
  if (mask & kUeModel2) {
    n.model = static_cast<std::int16_t>((n.model & 0x00FF) |
                                        (std::uint32_t{ReadByte(in)} << 8));
  }
  if (mask & kUeNoLerp) n.noLerp = !old.noLerp;
  if (mask & kUeColormap) n.colormap = ReadByte(in);
  if (mask & kUeSkin) n.skin = ReadByte(in);
  // The same two mask bits have different meanings and sizes by protocol, so the wrong branch
  // would put the cursor out of step for the rest of the stream.
  if (protocol == PROTOCOL_NETQUAKE) {
    if (mask & kUeAlpha) n.alphaBits = static_cast<std::uint32_t>(ReadLong(in));
    if (mask & kUeFullbright) n.fullbright = ReadByte(in);
  } else {
    if (mask & kUeAlpha) n.alpha = ReadByte(in);
    if (mask & kUeFullbright) n.scale = ReadByte(in);
  }
  if (mask & kUeLerpFinish) n.lerpFinish = ReadByte(in);
  now = n;
  return !Overran(in);
}

// The lists of force bits that follow a frame, for entities below 1024 and
// for any entity.
void ApplyEntityForces(MessageCursor& in, DecoderState& state) {
  if (PeekByte(in) == kCodedEntityForces) {
    Skip(in, 1);
    while (!Overran(in)) {
      // An entry is two to four bytes: the entity in the low ten bits, force bits above them, and
      // the top bit of the second byte asking for a third. A zero entry ends the list.
      std::uint64_t mask = ReadShort(in);
      if (mask == 0) break;
      if (mask & kUeForceMoreBits) mask |= std::uint64_t{ReadByte(in)} << 16;
      if (state.protocol != PROTOCOL_NETQUAKE && (mask & kUeForceMoreBits2)) {
        mask |= std::uint64_t{ReadByte(in)} << 24;
      }
      Touch(state, mask & kOldEntityIndexBits);
      // Toggled and not set, so an entity has to be named again to drop a forced field.
      state.tables->current[mask & kOldEntityIndexBits].force ^=
          static_cast<std::uint32_t>(mask & 0xFFFFFC00);
    }
  }
  if (PeekByte(in) == kCodedLargeEntityForces) {
    Skip(in, 1);
    while (!Overran(in)) {
      std::uint64_t mask = ReadShort(in);
      if (mask == 0) break;
      // Here the entity takes 15 bits and the force bits lie 8 places higher than their constants,
      // so a third byte is always there. Bit 0x40000 shifted down by 8 is 0x400, kUeForceOrigin1.
      mask |= std::uint64_t{ReadByte(in)} << 16;
      if (mask & (std::uint64_t{kUeForceMoreBits} << 8)) {
        mask |= std::uint64_t{ReadByte(in)} << 24;
      }
      if (state.protocol != PROTOCOL_NETQUAKE &&
          (mask & (std::uint64_t{kUeForceMoreBits2} << 8))) {
        // A fifth byte goes past 32 bits, which is why the mask is 64 bits wide until the shift
        // below brings the force bits back into place.
        mask |= std::uint64_t{ReadByte(in)} << 32;
      }
      Touch(state, mask & (kMaxEntities - 1));
      state.tables->current[mask & (kMaxEntities - 1)].force ^=
          static_cast<std::uint32_t>(
              (mask & ~std::uint64_t{kMaxEntities - 1}) >> 8);
    }
  }
}

// The demo's update of one entity of the frame, from its baseline.
void WriteEntityUpdate(Writer& out, std::uint32_t index, const EntityState& n,
                       const EntityState& b, std::uint32_t protocol) {
  std::uint8_t fields[40];
  std::size_t used = 0;
  std::uint32_t mask = U_SIGNAL_BIT;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      fields[used++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  // The number takes two bytes above 255, or when forced, for a demo that used the long form
  // without needing it.
  if (index > 0xFF || (n.force & kUeForceLongEntity)) {
    put(index, 2);
    mask |= U_LONGENTITY;
  } else {
    put(index, 1);
  }
  auto differs = [&](std::int32_t now, std::int32_t base, std::uint32_t bit,
                     std::uint32_t forceBit) {
    // Measured against the baseline and not the previous frame, so each written update gives the
    // entity's full state without the updates before it.
    if (now != base || (n.force & forceBit)) {
      put(static_cast<std::uint32_t>(now), 1);
      mask |= bit;
    }
  };
  auto differsFromZero = [&](std::int32_t now, std::int32_t base,
                             std::uint32_t bit, std::uint32_t forceBit) {
    // A high byte of 0 is left out even where the baseline's is not 0, unless it is forced.
    if ((now != base && now != 0) || (n.force & forceBit)) {
      put(static_cast<std::uint32_t>(now), 1);
      mask |= bit;
    }
  };
  auto origin = [&](std::int32_t now, std::int32_t base, std::uint32_t bit,
                    std::uint32_t forceBit) {
    if (now != base || (n.force & forceBit)) {
      mask |= bit;
      put(static_cast<std::uint32_t>(now), 2);
    }
  };
  // As in WriteClientData, the order of the calls is the order of the bytes in the message.
  differs(n.model & 0xFF, b.model & 0xFF, U_MODEL, kUeForceModel);
  differs(n.frame & 0xFF, b.frame & 0xFF, U_FRAME, kUeForceFrame);
  differs(n.colormap, b.colormap, U_COLORMAP, kUeForceColormap);
  differs(n.skin, b.skin, U_SKIN, kUeForceSkin);
  differs(n.effects, b.effects, U_EFFECTS, kUeForceEffects);
  origin(n.origin0, b.origin0, U_ORIGIN1, kUeForceOrigin0);
  differs(n.angle0, b.angle0, U_ANGLE1, kUeForceAngle0);
  origin(n.origin1, b.origin1, U_ORIGIN2, kUeForceOrigin1);
  differs(n.angle1, b.angle1, U_ANGLE2, kUeForceAngle1);
  origin(n.origin2, b.origin2, U_ORIGIN3, kUeForceOrigin2);
  differs(n.angle2, b.angle2, U_ANGLE3, kUeForceAngle2);
  if (protocol == PROTOCOL_NETQUAKE && (n.force & kUeForceTrans)) {
    // Nehahra: a float 1 (or 2 with a fullbright value), the alpha, and
    // the fullbright value less one as a float.
    constexpr std::uint32_t kFloatOne = 0x3F800000;
    constexpr std::uint32_t kFloatTwo = 0x40000000;
    put(n.fullbright ? kFloatTwo : kFloatOne, 4);
    put(n.alphaBits, 4);
    if (n.fullbright) {
      // Goes through a signed byte, so a stored 1 gives 0.0 and a stored 0 means that there is no
      // such value.
      float value = static_cast<float>(static_cast<signed char>(
          static_cast<std::uint8_t>(n.fullbright - 1)));
      std::uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      put(bits, 4);
    }
    mask |= U_TRANS;
  }
  if (protocol != PROTOCOL_NETQUAKE) {
    differs(n.alpha, b.alpha, U_ALPHA, kUeForceAlpha);
  }
  differs(n.scale, b.scale, U_SCALE, kUeForceScale);
  differsFromZero(n.frame >> 8, b.frame >> 8, U_FRAME2, kUeForceFrame2);
  differsFromZero(n.model >> 8, b.model >> 8, U_MODEL2, kUeForceModel2);
  differs(n.lerpFinish, b.lerpFinish, U_LERPFINISH, kUeForceLerpFinish);
  if (n.noLerp) mask |= U_STEP;
  int maskBytes = 1;
  // Made after the last field, when the mask is complete. A bit in the third byte passes both
  // tests, so the second byte is then written too.
  if (mask & 0xFFFF00) {
    mask |= U_MOREBITS;
    maskBytes = 2;
  }
  if (mask & 0xFF0000) {
    mask |= U_EXTEND1;
    maskBytes = 3;
  }
  std::uint8_t message[3 + sizeof fields];
  for (int i = 0; i < maskBytes; ++i) {
    message[i] = static_cast<std::uint8_t>(mask >> (8 * i));
  }
  std::memcpy(message + maskBytes, fields, used);
  PutBytes(out, message, static_cast<std::size_t>(maskBytes) + used);
}

// A frame of entity updates: which entities join it, each one's
// differences, the force bits, then the demo's update of every entity in it.
bool DecodeEntityUpdates(MessageCursor& in, Writer& out, DecoderState& state) {
  Skip(in, 1);
  if (!ActivateEntities(in, state)) return false;
  // The last entity that stays in the list, needed to unlink one that leaves.
  std::uint32_t before = 0;
  for (std::uint32_t i = state.tables->next[0]; i < kMaxEntities;
       i = state.tables->next[i]) {
    EntityState& now = state.tables->current[i];
    // Moves the whole list on, entities without a mask byte included, before the differences are
    // read.
    now.origin0 = WrappingAdd(now.origin0, now.delta0);
    now.origin1 = WrappingAdd(now.origin1, now.delta1);
    now.origin2 = WrappingAdd(now.origin2, now.delta2);
    if (!now.active) {
      before = i;
      continue;
    }
    std::uint8_t mask = ReadByte(in);
    if (Overran(in)) return false;
    if (mask == kUeRemove) {
      // Going back to the baseline also clears the step, the active mark and the force bits.
      // next[i] itself is left alone, so the loop can still step on from the removed entity.
      state.tables->previous[i] = now = state.tables->baseline[i];
      state.tables->next[before] = state.tables->next[i];
      continue;
    }
    before = i;
    if (mask == 0) {
      // A zero byte means no change, and the entity gets no more mask bytes until a frame names it
      // again. It stays in the list.
      now.active = false;
      continue;
    }
    if (!ApplyEntityDifferences(in, mask, now, state.tables->previous[i],
                                state.protocol)) {
      return false;
    }
  }
  ApplyEntityForces(in, state);
  if (Overran(in)) return false;
  // A second walk, because the force bits come after all the differences and decide what is
  // written. It covers the entities that are not active as well, and the state written becomes the
  // base for the next frame.
  for (std::uint32_t i = state.tables->next[0]; i < kMaxEntities;
       i = state.tables->next[i]) {
    WriteEntityUpdate(out, i, state.tables->current[i],
                      state.tables->baseline[i], state.protocol);
    state.tables->previous[i] = state.tables->current[i];
  }
  return true;
}

bool DecodeMessage(MessageCursor& in, Writer& out, DecoderState& state,
                   std::uint8_t opcode) {
  if ((opcode & 0xF8) == kCodedEntityUpdates) {
    return DecodeEntityUpdates(in, out, state);
  }
  switch (opcode) {
    // The numbers are whole message lengths with the opcode: 6 for svc_updatestat is the opcode
    // and five bytes more.
    case svc_nop: return CopyMessage(in, out, 1);
    case svc_disconnect: return CopyMessage(in, out, 1);
    case svc_updatestat: return CopyMessage(in, out, 6);
    case svc_version: return CopyMessage(in, out, 5);
    case svc_setview: return CopyMessage(in, out, 3);
    case svc_sound: return DecodeSound(in, out, state);
    case svc_time: return DecodeTime(in, out, state, false);
    case svc_print: return CopyStringMessage(in, out, 0);
    case svc_stufftext: return CopyStringMessage(in, out, 0);
    case svc_setangle: return CopyMessage(in, out, 4);
    case svc_serverinfo: return DecodeServerInfo(in, out, state);
    case svc_lightstyle: return CopyStringMessage(in, out, 1);
    case svc_updatename: return CopyStringMessage(in, out, 1);
    case svc_updatefrags: return CopyMessage(in, out, 4);
    case svc_clientdata: return DecodeClientData(in, out, state);
    case svc_stopsound: return CopyMessage(in, out, 3);
    case svc_updatecolors: return CopyMessage(in, out, 3);
    case svc_particle: return CopyMessage(in, out, 12);
    case svc_damage: return CopyMessage(in, out, 9);
    case svc_spawnstatic: return CopyMessage(in, out, 14);
    case svc_spawnbinary: return CopyMessage(in, out, 1);
    case svc_spawnbaseline: return DecodeSpawnBaseline(in, out, state);
    case svc_temp_entity: return DecodeTempEntity(in, out);
    case svc_setpause: return CopyMessage(in, out, 2);
    case svc_signonnum: return CopyMessage(in, out, 2);
    case svc_centerprint: return CopyStringMessage(in, out, 0);
    case svc_killedmonster: return CopyMessage(in, out, 1);
    case svc_foundsecret: return CopyMessage(in, out, 1);
    case svc_spawnstaticsound: return CopyMessage(in, out, 10);
    case svc_intermission: return CopyMessage(in, out, 1);
    case svc_finale: return CopyStringMessage(in, out, 0);
    case svc_cdtrack: return CopyMessage(in, out, 3);
    case svc_sellscreen: return CopyMessage(in, out, 1);
    case svc_cutscene: return CopyStringMessage(in, out, 0);
    case kCodedLongTime: return DecodeTime(in, out, state, true);
    case darkplaces::svc_hidelmp: return CopyStringMessage(in, out, 0);
    case svc_skybox: return CopyStringMessage(in, out, 0);
    case kCodedShowLmp: return DecodeShowLmp(in, out);
    case svc_fog: return CopyMessage(in, out, 6);
    case svc_spawnbaseline2: return DecodeSpawnBaseline(in, out, state);
    case svc_spawnstatic2: return DecodeSpawnStatic2(in, out);
    case svc_spawnstaticsound2: return CopyMessage(in, out, 11);
    default: break;
  }
  if ((opcode & 0xF0) == kCodedClientData) {
    return DecodeClientData(in, out, state);
  }
  if ((opcode & 0xF8) == kCodedSound ||
      (opcode & 0xE0) == kCodedSoundLargeFields) {
    return DecodeSound(in, out, state);
  }
  // Within a block, 0xFF is an entity update as well; it has the meaning of kRawTail only between
  // blocks, where DecodeDzipDemo looks for it.
  if (opcode >= kRawEntityUpdate) return CopyEntityUpdate(in, out, state);
  return false;
}

// One block: which view angles changed, then its messages up to a zero
// byte. The demo's block is its length, the three angles, the messages.
bool DecodeBlock(MessageCursor& in, Writer& out, DecoderState& state) {
  std::uint8_t changed = ReadByte(in);
  for (int axis = 0; axis < 3; ++axis) {
    if (changed & (1u << axis)) {
      // The angles are kept as the four bytes of the demo's field, and an unsigned wrap gives back
      // exactly those bytes.
      state.camera[axis] += static_cast<std::uint32_t>(ReadLong(in));
    }
  }
  if (Overran(in)) return false;
  // An offset and not a pointer, because growing the buffer may move it before the length is
  // filled in.
  std::uint64_t start = out.demo.length;
  PutLong(out, 0);
  for (std::uint32_t angle : state.camera) PutLong(out, angle);
  for (;;) {
    int opcode = PeekByte(in);
    if (opcode < 0) return false;
    if (opcode == 0) break;
    if (!DecodeMessage(in, out, state, static_cast<std::uint8_t>(opcode)) ||
        Overran(in) || out.overrun) {
      return false;
    }
  }
  Skip(in, 1);
  // Needed for a block without messages, where the loop makes no such test. If the header did not
  // fit, the subtraction below would wrap.
  if (out.overrun) return false;
  // The 16 bytes are the length field and three angles of 4 bytes each, which the stored length
  // does not count.
  std::uint64_t messages = out.demo.length - start - 16;
  if (messages > UINT32_MAX) return false;
  for (int i = 0; i < 4; ++i) {
    out.demo.bytes[start + static_cast<std::uint64_t>(i)] =
        static_cast<std::uint8_t>(messages >> (8 * i));
  }
  // Waits for the end of the block, so sounds and updates after a baseline in the same block still
  // work from the entities as they were.
  if (state.baselinesChanged) {
    state.baselinesChanged = false;
    std::size_t used = state.tables->touched;
    std::memcpy(static_cast<void*>(state.tables->previous.get()),
                state.tables->baseline.get(), sizeof(EntityState) * used);
    std::memcpy(static_cast<void*>(state.tables->current.get()),
                state.tables->baseline.get(), sizeof(EntityState) * used);
  }
  return true;
}

}  // namespace

bool DecodeDzipDemo(std::span<const std::uint8_t> coded, DecodedDemo& demo) {
  // Only the length is reset; a buffer the caller passes in keeps its capacity and is written
  // over.
  demo.length = 0;
  MessageCursor in = CursorOver(coded.data(), coded.size());
  Writer out{demo};
  // A coded demo is a fifth to a third of the demo, as a rule.
  MakeRoom(out, std::min<std::uint64_t>(demo.limit, coded.size() * 4));
  // The CD track line, up to its line feed, as it is.
  std::uint64_t line = 0;
  std::span<const std::uint8_t> head = ViewBytes(in, 0, kMaxCdTrackBytes);
  while (line < kMaxCdTrackBytes && line < Limit(in) && head[line] != '\n') {
    ++line;
  }
  // Either there was no line feed within the limit, or the input ended before one.
  if (line == kMaxCdTrackBytes || line == Limit(in)) return false;
  CopyBytes(in, out, line + 1);
  if (out.overrun) {
    demo.length = 0;
    return false;
  }
  EntityTables* tables = ClearedTables();
  if (tables == nullptr) return false;
  DecoderState state;
  state.tables = tables;
  while (!AtEnd(in)) {
    // Marks the end of the last whole block, to which a failure cuts the demo back.
    std::uint64_t whole = demo.length;
    bool decoded;
    if (PeekByte(in) == kRawTail) {
      Skip(in, 1);
      // A four-byte count and then that many bytes, copied without touching the decoder's state.
      auto bytes = static_cast<std::uint32_t>(ReadLong(in));
      CopyBytes(in, out, bytes);
      decoded = !Overran(in) && !out.overrun;
    } else {
      decoded = DecodeBlock(in, out, state);
    }
    if (!decoded) {
      // Removes the half-written block, whose length field may still be zero. False with a length
      // above 0 therefore means that the demo is good up to that point.
      demo.length = whole;
      return false;
    }
  }
  return true;
}

}  // namespace scrivel

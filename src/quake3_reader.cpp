#include "quake3_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block_framing.h"
#include "block_walk.h"
#include "demo_image.h"
#include "info_string.h"
#include "quake3_bits.h"
#include "quake3_protocol.h"

namespace scrivel {

namespace {

using namespace q3;

constexpr LevelStyle kLevelStyle{"Q3 v%d\n", 2, false};

constexpr double kMillisecondsPerSecond = 1000;

// The fields of an entity state that an obituary is read from; the rest
// are read and passed over.
struct EventEntity {
  int number = 0;
  std::uint32_t type = 0;       // eType
  std::uint32_t parameter = 0;  // eventParm: the means of death
  std::uint32_t other = 0;      // otherEntityNum: the victim
  std::uint32_t other2 = 0;     // otherEntityNum2: the killer
};

// A snapshot kept for the deltas of the snapshots after it.
struct KeptSnapshot {
  bool valid = false;
  std::int32_t messageNum = 0;
  std::vector<EventEntity> entities;  // by number
};

struct Quake3Reader {
  DemoOutput& out;
  const Quake3WalkSettings& settings;
  PendingLine line{};
  std::int32_t protocolVersion = 0;
  // The last server command executed: a command is sent again until the
  // client acknowledges it, and only a later sequence number is new.
  std::int32_t commandSequence = 0;
  std::int32_t messageSequence = 0;  // of the block being read
  std::string text{};                // the string being read
  std::string command{};             // the server command being run
  std::string tokens{};              // its arguments, each ended by a 0
  std::vector<std::uint32_t> tokenStarts{};
  std::string bigConfig{};  // a configstring sent in pieces (bcs0 .. bcs2)
  std::string chat{};
  std::vector<std::string> centerPrints{};  // of the block being read
  std::string userinfo{};
  std::string title{};
  std::string mapModel{};
  std::array<std::string, MAX_CLIENTS> playerNames{};
  // The deaths: the baselines, the snapshots kept, the last one read.
  std::array<EventEntity, MAX_GENTITIES> baselines{};
  std::array<KeptSnapshot, PACKET_BACKUP> snapshots{};
  KeptSnapshot current{};
  KeptSnapshot last{};
};

// Damage that the engine meets with an error (a count or an index out of
// its range) ends the walk as a message read past its end does.
void MarkDamaged(Quake3Bits& bits) { bits.overrun = true; }

// Cmd_TokenizeString: blanks and control characters split, a quoted
// argument runs to the next quote, "//" ends the line and "/* */" is
// skipped.
void Tokenize(Quake3Reader& reader, std::string_view text) {
  constexpr std::size_t kMostTokens = MAX_STRING_CHARS;
  reader.tokens.clear();
  reader.tokenStarts.clear();
  std::size_t at = 0;
  auto more = [&](std::size_t ahead) { return at + ahead < text.size(); };
  auto is = [&](std::size_t ahead, char c) {
    return more(ahead) && text[at + ahead] == c;
  };
  auto blank = [&] { return static_cast<unsigned char>(text[at]) <= ' '; };
  while (reader.tokenStarts.size() < kMostTokens) {
    for (;;) {
      while (more(0) && blank()) ++at;
      if (!more(0) || (is(0, '/') && is(1, '/'))) return;
      if (!(is(0, '/') && is(1, '*'))) break;
      while (more(0) && !(is(0, '*') && is(1, '/'))) ++at;
      if (!more(0)) return;
      at += 2;
    }
    reader.tokenStarts.push_back(
        static_cast<std::uint32_t>(reader.tokens.size()));
    if (is(0, '"')) {
      ++at;
      while (more(0) && text[at] != '"') reader.tokens.push_back(text[at++]);
      reader.tokens.push_back('\0');
      if (!more(0)) return;
      ++at;
      continue;
    }
    while (more(0) && !blank() && !is(0, '"') && !(is(0, '/') && is(1, '/')) &&
           !(is(0, '/') && is(1, '*'))) {
      reader.tokens.push_back(text[at++]);
    }
    reader.tokens.push_back('\0');
    if (!more(0)) return;
  }
}

std::string_view Argument(const Quake3Reader& reader, std::size_t index) {
  if (index >= reader.tokenStarts.size()) return {};
  return std::string_view(reader.tokens.data() + reader.tokenStarts[index]);
}

int ArgumentNumber(const Quake3Reader& reader, std::size_t index) {
  std::string_view text = Argument(reader, index);
  // atoi: an optional sign, then digits.
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int>(negative ? -value : value);
}

// A player's info string ("\\n\\name\\t\\team..."), passed on in the
// form of QuakeWorld's user info, which names the name and team keys.
void ReportPlayerInfo(Quake3Reader& reader, int slot, std::string_view info) {
  std::string& userinfo = reader.userinfo;
  userinfo.assign("\\name\\");
  userinfo.append(InfoValue(info, "n"));
  userinfo.append("\\team\\");
  userinfo.append(InfoValue(info, "t"));
  ReportPlayer(reader.out, {PlayerUpdateKind::Userinfo, slot, 0, {}, userinfo});
}

// A configstring changed during the level: the players' names are news.
void ChangeConfigString(Quake3Reader& reader, int index,
                        std::string_view value) {
  if (index >= CS_PLAYERS && index < CS_PLAYERS + MAX_CLIENTS) {
    ReportPlayerInfo(reader, index - CS_PLAYERS, value);
  }
}

// The scoreboard: "scores N red blue", then per player the client number,
// the score and twelve more values; OpenArena's game code puts one more
// value behind the team scores and thirteen behind each score. The count
// of arguments tells the two apart.
struct ScoresLayout {
  std::size_t firstPlayer;
  std::size_t valuesPerPlayer;
};
constexpr ScoresLayout kScoresLayouts[] = {{4, 14}, {5, 15}};

void ReadScores(Quake3Reader& reader) {
  int players = ArgumentNumber(reader, 1);
  if (players < 0 || players > MAX_CLIENTS) return;
  for (const ScoresLayout& layout : kScoresLayouts) {
    if (reader.tokenStarts.size() !=
        layout.firstPlayer + layout.valuesPerPlayer * std::size_t(players)) {
      continue;
    }
    for (int i = 0; i < players; ++i) {
      std::size_t at =
          layout.firstPlayer + layout.valuesPerPlayer * std::size_t(i);
      int client = ArgumentNumber(reader, at);
      if (client < 0 || client >= MAX_CLIENTS) continue;
      ReportPlayer(reader.out, {PlayerUpdateKind::Frags,
                                client,
                                ArgumentNumber(reader, at + 1),
                                {},
                                {}});
    }
    return;
  }
}

// Chat as the game's client shows it: cut to MAX_SAY_TEXT - 1 characters,
// the escapes around the speaker's name removed, on a line of its own.
void ShowChat(Quake3Reader& reader, std::string_view said) {
  if (said.size() > MAX_SAY_TEXT - 1) said = said.substr(0, MAX_SAY_TEXT - 1);
  reader.chat.clear();
  for (char c : said) {
    if (c != kChatEscape) reader.chat.push_back(c);
  }
  reader.chat.push_back('\n');
  AppendPrint(reader.line, reader.chat, kChatPrintLevel);
}

// A centre print is no console text, and the readable formats show it
// apart. It waits for the end of the block, which the snapshot behind the
// block's commands gives its time.
void ShowCenterPrint(Quake3Reader& reader, std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty()) reader.centerPrints.emplace_back(text);
}

void SendCenterPrints(Quake3Reader& reader) {
  for (const std::string& text : reader.centerPrints) {
    LogCenterPrint(reader.out, text);
  }
  reader.centerPrints.clear();
}

// What the client and its game code do with a new server command, as far
// as the log is concerned.
void RunServerCommand(Quake3Reader& reader, std::string_view commandText) {
  Tokenize(reader, commandText);
  std::string_view name = Argument(reader, 0);
  if (name == "print") {
    std::string_view text = Argument(reader, 1);
    if (!text.empty()) AppendPrint(reader.line, text, kNoPrintLevel);
  } else if (name == "chat" || name == "tchat") {
    ShowChat(reader, Argument(reader, 1));
  } else if (name == "cp") {
    ShowCenterPrint(reader, Argument(reader, 1));
  } else if (name == "cs") {
    ChangeConfigString(reader, ArgumentNumber(reader, 1), Argument(reader, 2));
  } else if (name == "bcs0") {
    reader.bigConfig.assign("cs ");
    reader.bigConfig.append(Argument(reader, 1));
    reader.bigConfig.append(" \"");
    reader.bigConfig.append(Argument(reader, 2));
  } else if (name == "bcs1" || name == "bcs2") {
    std::string_view piece = Argument(reader, 2);
    if (reader.bigConfig.size() + piece.size() >= BIG_INFO_STRING) return;
    reader.bigConfig.append(piece);
    if (name == "bcs2") {
      reader.bigConfig.push_back('"');
      std::string whole;
      whole.swap(reader.bigConfig);
      RunServerCommand(reader, whole);
    }
  } else if (name == "scores") {
    ReadScores(reader);
  }
}

void ReadServerCommand(Quake3Bits& bits, Quake3Reader& reader) {
  std::int32_t sequence = ReadBitsLong(bits);
  ReadBitsString(bits, reader.command, MAX_STRING_CHARS);
  if (bits.overrun || reader.commandSequence >= sequence) return;
  reader.commandSequence = sequence;
  RunServerCommand(reader, reader.command);
}

// A float field: 0, a 13-bit small integer, or all 32 bits.
void SkipEntityFloat(Quake3Bits& bits) {
  if (ReadBits(bits, 1) == 0) return;
  ReadBits(bits, ReadBits(bits, 1) == 0 ? FLOAT_INT_BITS : 32);
}

void KeepEventField(EventEntity& entity, int field, std::uint32_t value) {
  switch (field) {
    case ES_ETYPE: entity.type = value; break;
    case ES_EVENTPARM: entity.parameter = value; break;
    case ES_OTHERENTITYNUM: entity.other = value; break;
    case ES_OTHERENTITYNUM2: entity.other2 = value; break;
    default: break;
  }
}

// MSG_ReadDeltaEntity after the number: `entity` holds the state the delta
// starts from and gets the new one. False when the delta removes the
// entity.
bool ReadEntityDelta(Quake3Bits& bits, EventEntity& entity) {
  if (ReadBits(bits, 1) == 1) return false;  // removed
  if (ReadBits(bits, 1) == 0) return true;   // unchanged
  int changed = ReadBitsByte(bits);
  if (changed > kEntityFieldCount) {
    MarkDamaged(bits);
    return false;
  }
  for (int field = 0; field < changed && !bits.overrun; ++field) {
    if (ReadBits(bits, 1) == 0) continue;  // as before
    int width = kEntityFieldBits[field];
    if (width == 0) {
      SkipEntityFloat(bits);
      continue;
    }
    std::uint32_t value = ReadBits(bits, 1) == 0 ? 0 : ReadBits(bits, width);
    KeepEventField(entity, field, value);
  }
  return !bits.overrun;
}

// MSG_ReadDeltaPlayerstate: the fields, then the four arrays behind their
// masks.
void SkipPlayerState(Quake3Bits& bits) {
  int changed = ReadBitsByte(bits);
  if (changed > kPlayerFieldCount) {
    MarkDamaged(bits);
    return;
  }
  for (int field = 0; field < changed && !bits.overrun; ++field) {
    if (ReadBits(bits, 1) == 0) continue;
    int width = kPlayerFieldBits[field];
    if (width == 0) width = ReadBits(bits, 1) == 0 ? FLOAT_INT_BITS : 32;
    ReadBits(bits, width);
  }
  if (ReadBits(bits, 1) == 0) return;
  // The stats, the persistant values and the ammo in 16 bits, the powerups
  // in 32.
  constexpr int kArrayValueBits[] = {16, 16, 16, 32};
  for (int valueBits : kArrayValueBits) {
    if (ReadBits(bits, 1) == 0) continue;
    std::uint32_t mask = ReadBits(bits, kPlayerArrayMaskBits) &
                         ((1u << kPlayerArrayMaskBits) - 1);
    for (; mask != 0 && !bits.overrun; mask &= mask - 1) {
      ReadBits(bits, valueBits);
    }
  }
}

// An entity number takes ten bits, but the code's marker of a byte not yet
// sent reads as 256 in its Huffman byte: the engine meets a number past
// its entities with an error.
bool EntityNumberFits(Quake3Bits& bits, int number) {
  if (number < MAX_GENTITIES) return true;
  MarkDamaged(bits);
  return false;
}

void ReadBaseline(Quake3Bits& bits, Quake3Reader& reader) {
  int number = static_cast<int>(ReadBits(bits, GENTITYNUM_BITS));
  if (!EntityNumberFits(bits, number)) return;
  EventEntity entity;
  entity.number = number;
  if (ReadEntityDelta(bits, entity)) {
    reader.baselines[static_cast<std::size_t>(number)] = entity;
  }
}

void ReportLevel(Quake3Reader& reader) {
  StartLevel(reader.out, reader.protocolVersion, reader.settings.protocol,
             reader.title, kLevelStyle);
  ReportMap(reader.out, reader.mapModel);
  for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
    std::string& info = reader.playerNames[static_cast<std::size_t>(slot)];
    if (!info.empty()) ReportPlayerInfo(reader, slot, info);
  }
}

// The configstrings the log needs: the map, the title and the players.
void KeepConfigString(Quake3Reader& reader, int index) {
  const std::string& value = reader.text;
  if (index == CS_SERVERINFO) {
    reader.mapModel.assign("maps/");
    reader.mapModel.append(InfoValue(value, "mapname"));
    reader.mapModel.append(".bsp");
  } else if (index == CS_MESSAGE) {
    reader.title = value;
  } else if (index >= CS_PLAYERS && index < CS_PLAYERS + MAX_CLIENTS) {
    reader.playerNames[static_cast<std::size_t>(index - CS_PLAYERS)] = value;
  }
}

// A game state starts a level: every configstring and baseline, up to
// svc_EOF, then the client number and the checksum feed. The level is
// reported once the message has been read whole.
void ReadGameState(Quake3Bits& bits, Quake3Reader& reader) {
  reader.commandSequence = ReadBitsLong(bits);
  reader.title.clear();
  reader.mapModel.clear();
  for (std::string& name : reader.playerNames) name.clear();
  reader.baselines.fill({});
  for (KeptSnapshot& snapshot : reader.snapshots) snapshot.valid = false;
  reader.last = {};
  for (;;) {
    std::uint8_t opcode = ReadBitsByte(bits);
    if (bits.overrun || opcode == svc_EOF) break;
    if (opcode == svc_configstring) {
      int index = ReadBitsShort(bits);
      ReadBitsString(bits, reader.text, BIG_INFO_STRING);
      if (index < 0 || index >= MAX_CONFIGSTRINGS) MarkDamaged(bits);
      if (!bits.overrun) KeepConfigString(reader, index);
    } else if (opcode == svc_baseline) {
      ReadBaseline(bits, reader);
    } else {
      MarkDamaged(bits);  // the engine's "bad command byte"
    }
  }
  ReadBitsLong(bits);  // client number
  ReadBitsLong(bits);  // checksum feed
  if (!bits.overrun) ReportLevel(reader);
}

void SkipDownload(Quake3Bits& bits, Quake3Reader& reader) {
  std::uint16_t block = static_cast<std::uint16_t>(ReadBitsShort(bits));
  if (block == 0) {
    // The first block announces the file's size; a negative size is
    // followed by the server's reason.
    if (ReadBitsLong(bits) < 0) {
      ReadBitsString(bits, reader.text, MAX_STRING_CHARS);
      return;
    }
  }
  int size = ReadBitsShort(bits);
  if (size < 0 || size > static_cast<int>(MAX_MSGLEN)) {
    MarkDamaged(bits);
    return;
  }
  SkipBitsBytes(bits, static_cast<std::uint32_t>(size));
}

// Voice chat; the builds that hid it behind svc_EOF sent no flag bits.
void SkipVoip(Quake3Bits& bits, bool withFlags) {
  int sender = ReadBitsShort(bits);
  ReadBitsByte(bits);  // generation
  ReadBitsLong(bits);  // sequence
  ReadBitsByte(bits);  // frames
  int packetBytes = ReadBitsShort(bits);
  if (withFlags) ReadBits(bits, kVoipFlagBits);
  if (sender < 0 || packetBytes < 0) return;  // the client reads no more
  SkipBitsBytes(bits, static_cast<std::uint32_t>(packetBytes));
}

// An obituary is a temporary entity that the game code acts on when it
// first appears: in this snapshot, and not in the one before.
bool IsNewObituary(const EventEntity& entity, const KeptSnapshot& before,
                   std::size_t& searchFrom) {
  if (entity.type != static_cast<std::uint32_t>(ET_EVENTS + EV_OBITUARY)) {
    return false;
  }
  if (!before.valid) return true;
  const auto& old = before.entities;
  while (searchFrom < old.size() && old[searchFrom].number < entity.number) {
    ++searchFrom;
  }
  return searchFrom >= old.size() || old[searchFrom].number != entity.number;
}

// CG_Obituary: the victim must be a player; a killer that is none is the
// world. The block's text stands ahead of the deaths, as the game's client
// runs the server commands before the snapshot's events.
void ReportObituary(Quake3Reader& reader, const EventEntity& obituary) {
  if (obituary.other >= MAX_CLIENTS) return;
  if (reader.settings.counts != nullptr) ++reader.settings.counts->obituaries;
  SendCenterPrints(reader);
  FlushPendingLine(reader.out, reader.line);
  int killer = obituary.other2 < MAX_CLIENTS ? int(obituary.other2) : -1;
  const char* means = obituary.parameter < std::size(kMeansOfDeath)
                          ? kMeansOfDeath[obituary.parameter]
                          : kMeansOfDeath[0];
  ReportPlayer(
      reader.out,
      {PlayerUpdateKind::Death, int(obituary.other), killer, {}, means});
}

void ReportObituaries(Quake3Reader& reader) {
  std::size_t searchFrom = 0;
  for (const EventEntity& entity : reader.current.entities) {
    if (IsNewObituary(entity, reader.last, searchFrom)) {
      ReportObituary(reader, entity);
    }
  }
}

// CL_ParsePacketEntities: the entities in number order, each a delta from
// the same entity in the snapshot the delta names, or from its baseline;
// the old snapshot's entities not named are carried over.
void ReadPacketEntities(Quake3Bits& bits, Quake3Reader& reader,
                        const KeptSnapshot* old) {
  constexpr int kNoOldEntity = 99999;
  std::vector<EventEntity>& into = reader.current.entities;
  into.clear();
  std::size_t oldIndex = 0;
  auto oldNumber = [&] {
    return old != nullptr && oldIndex < old->entities.size()
               ? old->entities[oldIndex].number
               : kNoOldEntity;
  };
  for (;;) {
    int number = static_cast<int>(ReadBits(bits, GENTITYNUM_BITS));
    if (bits.overrun || number == kEndOfEntities) break;
    if (!EntityNumberFits(bits, number)) break;
    while (oldNumber() < number) into.push_back(old->entities[oldIndex++]);
    EventEntity entity =
        oldNumber() == number
            ? old->entities[oldIndex++]
            : reader.baselines[static_cast<std::size_t>(number)];
    entity.number = number;
    if (ReadEntityDelta(bits, entity)) into.push_back(entity);
  }
  while (oldNumber() != kNoOldEntity) into.push_back(old->entities[oldIndex++]);
}

// The snapshot whose delta this one is, where it is kept; none for a
// snapshot sent whole. `valid` tells whether the delta can be rebuilt.
const KeptSnapshot* DeltaSource(Quake3Reader& reader, int deltaNum,
                                bool& valid) {
  valid = true;
  // A delta that names no message after the first is a snapshot sent
  // whole, as the engine takes it.
  std::int64_t source = std::int64_t{reader.messageSequence} - deltaNum;
  if (deltaNum == 0 || source <= 0) return nullptr;
  const KeptSnapshot& kept =
      reader.snapshots[static_cast<std::size_t>(source) & (PACKET_BACKUP - 1)];
  valid = kept.valid && kept.messageNum == source;
  return &kept;
}

// The server time is the demo time of the block's text, which the server
// commands ahead of the snapshot carry. Without deaths asked for, the rest
// of the snapshot (and of its message) is passed over: false.
bool ReadSnapshot(Quake3Bits& bits, Quake3Reader& reader) {
  std::int32_t serverTime = ReadBitsLong(bits);
  if (bits.overrun) return true;
  SetDemoTime(reader.out, serverTime / kMillisecondsPerSecond);
  if (reader.settings.counts != nullptr) ++reader.settings.counts->snapshots;
  if (!reader.settings.snapshotsInFull) return false;
  int deltaNum = ReadBitsByte(bits);
  ReadBitsByte(bits);  // snapshot flags
  int areaBytes = ReadBitsByte(bits);
  if (areaBytes > kMaxAreaMaskBytes) {
    MarkDamaged(bits);
    return true;
  }
  SkipBitsBytes(bits, static_cast<std::uint32_t>(areaBytes));
  SkipPlayerState(bits);
  bool valid = false;
  const KeptSnapshot* old = DeltaSource(reader, deltaNum, valid);
  ReadPacketEntities(bits, reader, old);
  if (bits.overrun || !valid) return true;
  reader.current.valid = true;
  reader.current.messageNum = reader.messageSequence;
  ReportObituaries(reader);
  // The snapshots between the last and this one were lost to the client.
  std::int64_t now = reader.messageSequence;
  std::int64_t lost = std::int64_t{reader.last.messageNum} + 1;
  if (now - lost >= PACKET_BACKUP) lost = now - (PACKET_BACKUP - 1);
  for (; lost < now; ++lost) {
    reader.snapshots[static_cast<std::size_t>(lost) & (PACKET_BACKUP - 1)]
        .valid = false;
  }
  reader.snapshots[static_cast<std::size_t>(reader.messageSequence) &
                   (PACKET_BACKUP - 1)] = reader.current;
  reader.last = reader.current;
  return true;
}

enum class MessageEnd {
  EndOfMessage,  // svc_EOF
  PassedOver,    // the rest of the message was not wanted
  Damaged,       // a read passed the block's end, or a value out of range
  Stopped,       // an unknown opcode
};

// The builds that hid voice chat behind svc_EOF put svc_extension there;
// where it stands, the message goes on at the opcode behind it.
bool HiddenMessageFollows(Quake3Bits& bits) {
  Quake3Bits ahead = bits;
  if (ReadBitsByte(ahead) != svc_extension || ahead.overrun) return false;
  Quake3Bits opcode = ahead;
  if (ReadBitsByte(opcode) != svc_voip || opcode.overrun) return false;
  bits = opcode;
  return true;
}

MessageEnd ReachEnd(const Quake3Bits& bits, Quake3Reader& reader) {
  if (reader.settings.counts != nullptr &&
      (bits.bit >> 3) + 1 == bits.bytes.size()) {
    ++reader.settings.counts->endedOnLastByte;
  }
  return MessageEnd::EndOfMessage;
}

// CL_ParseServerMessage: the reliable acknowledge, then messages up to
// svc_EOF.
MessageEnd ReadMessages(Quake3Bits& bits, Quake3Reader& reader,
                        std::uint64_t messagesAt) {
  ReadBitsLong(bits);  // reliable acknowledge
  for (;;) {
    std::uint8_t opcode = ReadBitsByte(bits);
    if (bits.overrun) return MessageEnd::Damaged;
    switch (opcode) {
      case svc_nop: break;
      case svc_gamestate: ReadGameState(bits, reader); break;
      case svc_serverCommand: ReadServerCommand(bits, reader); break;
      case svc_download: SkipDownload(bits, reader); break;
      case svc_snapshot:
        if (!ReadSnapshot(bits, reader)) return MessageEnd::PassedOver;
        break;
      case svc_EOF:
        if (HiddenMessageFollows(bits)) {
          SkipVoip(bits, false);
          break;
        }
        return ReachEnd(bits, reader);
      case svc_voipSpeex:
      case svc_voipOpus: SkipVoip(bits, true); break;
      default:
        StopOnUnknownMessageAt(reader.out, opcode,
                               messagesAt + (bits.bit >> 3));
        return MessageEnd::Stopped;
    }
    if (bits.overrun) return MessageEnd::Damaged;
  }
}

}  // namespace

ReadOutcome WalkQuake3Demo(const DemoImage& image, DemoOutput& out,
                           const Quake3WalkSettings& settings) {
  MessageCursor cursor = CursorOver(image);
  Quake3Reader reader{out, settings};
  std::uint64_t blockStart = 0;
  Quake3Block block;
  while (NextQuake3Block(cursor, blockStart, block)) {
    reader.messageSequence = block.sequence;
    Quake3Bits bits =
        BitsOver(ViewBytes(cursor, block.extent.messages, block.extent.end));
    EmptyPendingLine(reader.line);
    reader.centerPrints.clear();
    if (settings.counts != nullptr) ++settings.counts->blocks;
    MessageEnd end = ReadMessages(bits, reader, block.extent.messages);
    if (end == MessageEnd::Stopped) {
      // With keep-going the block's text before the stop is kept.
      if (out.skipRestOfBlock) SendCenterPrints(reader);
      if (EndStoppedBlock(out, reader.line) == BlockEnd::Stopped) {
        return ReadOutcome::Stopped;
      }
    } else {
      SendCenterPrints(reader);
      FlushPendingLine(out, reader.line);
      if (end == MessageEnd::Damaged) return ReadOutcome::Finished;
    }
    blockStart = block.extent.end;
  }
  return ReadOutcome::Finished;
}

namespace {

ReadOutcome ReadQuake3Demo(const DemoImage& image, DemoOutput& out,
                           std::int32_t protocol) {
  Quake3WalkSettings settings;
  settings.protocol = protocol;
  settings.snapshotsInFull = out.readsDeaths;
  return WalkQuake3Demo(image, out, settings);
}

}  // namespace

ReadOutcome ReadQuake3Demo68(const DemoImage& image, DemoOutput& out) {
  return ReadQuake3Demo(image, out, 68);
}
ReadOutcome ReadQuake3Demo70(const DemoImage& image, DemoOutput& out) {
  return ReadQuake3Demo(image, out, 70);
}
ReadOutcome ReadQuake3Demo71(const DemoImage& image, DemoOutput& out) {
  return ReadQuake3Demo(image, out, 71);
}

}  // namespace scrivel

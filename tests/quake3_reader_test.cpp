/*
 * Checks the Quake III demo reader on recordings encoded here and on real ones. Message writes
 * fields in the game's bit layout, GameState and Commands turn them into framed blocks, and the
 * joined string is run through the program. Writer and reader share one Huffman table, so a test
 * of its own checks that table, and the real recordings confirm it against data made elsewhere. A
 * demo starts with GameState, and the Commands blocks behind it need rising command sequences, or
 * their commands count as repeats. Expected results cover the plain log, the text format and JSON
 * Lines.
 */
#include "quake3_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "block_framing.h"
#include "demo_builder.h"
#include "quake3_huffman.h"
#include "quake3_protocol.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel {
namespace {

using namespace q3;

using test::CrLf;
using test::Separator;

// A message as the engine's MSG_WriteBits lays it out: a field's low
// `count & 7` bits raw, then its bytes in the message coder's code. The
// length is the engine's too: the bytes begun, plus one.
struct Message {
  // Grows when the first bit of a new byte is written, so it can be one byte shorter than the
  // finished message.
  std::string bytes;
  // The number of bits written, which is also the position of the next one.
  std::uint64_t bit = 0;

  // Bits fill a byte from the lowest upwards. A new byte starts as zero because bits are only
  // or'ed in. Just the lowest bit of the value counts, so callers can pass a shifted value without
  // masking it.
  void PutBit(unsigned value) {
    if (bit % 8 == 0) bytes.push_back('\0');
    bytes.back() = static_cast<char>(bytes.back() | (value & 1) << (bit % 8));
    ++bit;
  }
  Message& Bits(std::uint32_t value, int count) {
    // A 10-bit entity number gives 2 raw bits and one coded byte, a 32-bit value four coded bytes,
    // and a single flag one raw bit with no code at all.
    int raw = count & 7;
    for (int i = 0; i < raw; ++i) PutBit(value >> i);
    const Quake3HuffmanCode& code = Quake3Huffman();
    // The low byte goes first, and each code is sent from its lowest bit, the order in which the
    // lookup table is indexed.
    for (int shift = raw; shift < count; shift += 8) {
      std::uint8_t byte = static_cast<std::uint8_t>(value >> shift);
      for (int i = 0; i < code.codeBits[byte]; ++i)
        PutBit(code.code[byte] >> i);
    }
    return *this;
  }
  // The code's marker of a byte not yet sent, which reads as 256.
  Message& NotYetSent() {
    // The code array is indexed by byte value, so the marker has to be looked up in the reader's
    // table. The index where it is found holds its code in the low bits, and as many of them are
    // written as the entry says.
    const Quake3HuffmanCode& code = Quake3Huffman();
    for (std::uint32_t index = 0; index < code.lookup.size(); ++index) {
      if (code.lookup[index].symbol != 256) continue;
      for (int i = 0; i < code.lookup[index].bits; ++i) PutBit(index >> i);
      break;
    }
    return *this;
  }
  Message& Byte(std::uint32_t value) { return Bits(value, 8); }
  Message& Short(std::uint32_t value) { return Bits(value, 16); }
  Message& Long(std::uint32_t value) { return Bits(value, 32); }
  // Each character is a coded 8-bit field. The cast keeps characters above 127 within 0 to 255,
  // and the closing 0 ends the string for the reader.
  Message& String(std::string_view text) {
    for (char c : text) Byte(static_cast<std::uint8_t>(c));
    return Byte(0);
  }
  // With 17 bits written the message has 3 bytes, as many as were begun; with 16 bits it also has
  // 3, one more than was begun. The work is done on a copy, so the bit count can still be used for
  // expected offsets afterwards.
  std::string Finish() const {
    std::string whole = bytes;
    whole.resize(bit / 8 + 1, '\0');
    return whole;
  }
};

// Shifting fixes the byte order whatever the machine. The block framing uses these plain bytes,
// while the fields inside a message go through Message.
std::string Le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<char>(value >> 8 * i));
  return bytes;
}

// A block: the server message sequence number, the length, the message.
std::string Block(std::int32_t sequence, const std::string& message) {
  // The length counts the message alone, without the 8 bytes of sequence and length ahead of it.
  return Le32(static_cast<std::uint32_t>(sequence)) +
         Le32(static_cast<std::uint32_t>(message.size())) + message;
}
// A block header with no message behind it: the marker stands in the place of the length.
std::string EndMarker() { return Le32(0) + Le32(kQuake3EndMarker); }

struct Player {
  // Added to CS_PLAYERS to pick the player's config string, and the slot number that JSON Lines
  // shows.
  int slot;
  std::string info;  // "n\\name\\t\\team"
};

// The recorder's first block: the game state with the map, the title and
// the players, the sequence of the last server command.
std::string GameState(std::string_view title,
                      const std::vector<Player>& players = {},
                      std::int32_t commandSequence = 0) {
  // The command sequence names the last command already run. Blocks that follow must start above
  // it, so after 7 a command 7 is ignored and 8 is run.
  Message message;
  message.Long(0).Byte(svc_gamestate).Long(commandSequence);
  // The map name comes from the server info and the title from CS_MESSAGE. The text format shows
  // both in its level line, the log only the title.
  message.Byte(svc_configstring)
      .Short(CS_SERVERINFO)
      .String("\\mapname\\q3dm17\\g_gametype\\0");
  message.Byte(svc_configstring).Short(CS_MESSAGE).String(title);
  for (const Player& player : players) {
    message.Byte(svc_configstring)
        .Short(static_cast<std::uint32_t>(CS_PLAYERS + player.slot))
        .String(player.info);
  }
  // The first svc_EOF ends the list of config strings, two more numbers follow, and the second
  // svc_EOF ends the message.
  message.Byte(svc_EOF).Long(0).Long(0).Byte(svc_EOF);
  return Block(0, message.Finish());
}

// The sequence is the command's own number, separate from that of the block. It is what tells a
// command sent again from a new one.
struct Command {
  std::int32_t sequence;
  std::string text;
};

// An entity of a snapshot, sent whole against its baseline: the fields of
// an obituary (eType, eventParm, otherEntityNum, otherEntityNum2).
struct Entity {
  int number;
  int victim;
  int killer;
  // A number for the cause of death; 10 comes out as MOD_RAILGUN.
  int means;
};

void PutEntity(Message& message, const Entity& entity) {
  message.Bits(static_cast<std::uint32_t>(entity.number), GENTITYNUM_BITS);
  message.Bits(0, 1).Bits(1, 1);  // not removed, changed
  // The message says how many fields it covers. Later fields are not sent and keep their baseline
  // values.
  constexpr int kFields = ES_OTHERENTITYNUM2 + 1;
  message.Byte(kFields);
  // Fields carry no index and are read in order, so each one up to the last needs at least its
  // "changed" bit, even if it stays as it was.
  for (int field = 0; field < kFields; ++field) {
    std::uint32_t value = 0;
    if (field == ES_ETYPE) value = ET_EVENTS + EV_OBITUARY;
    if (field == ES_EVENTPARM) value = static_cast<std::uint32_t>(entity.means);
    if (field == ES_OTHERENTITYNUM)
      value = static_cast<std::uint32_t>(entity.victim);
    if (field == ES_OTHERENTITYNUM2)
      value = static_cast<std::uint32_t>(entity.killer);
    // Zero is sent as "not changed". That works because GameState sends no baselines, so the value
    // to keep is 0; it is also how slot 0 gets across as the killer.
    if (value == 0) {
      message.Bits(0, 1);
      continue;
    }
    // One bit for "changed", one for "not zero", then the value in the width of its field.
    message.Bits(1, 1).Bits(1, 1).Bits(value, kEntityFieldBits[field]);
  }
}

// A message of server commands, then a snapshot at `serverTime` (sent
// whole, its player state unchanged) with the entities given.
std::string Commands(std::int32_t sequence, std::int32_t serverTime,
                     const std::vector<Command>& commands,
                     const std::vector<Entity>& entities = {}) {
  // The commands stand ahead of the snapshot but are shown at its time: with serverTime 5000, "a"
  // comes out at 00:05. The sequence given for the block is separate from those of the commands.
  Message message;
  message.Long(0);
  for (const Command& command : commands) {
    message.Byte(svc_serverCommand)
        .Long(static_cast<std::uint32_t>(command.sequence))
        .String(command.text);
  }
  message.Byte(svc_snapshot).Long(static_cast<std::uint32_t>(serverTime));
  message.Byte(0).Byte(0).Byte(0);  // no delta, flags, no area mask
  message.Byte(0).Bits(0, 1);       // the player state: no field, no array
  for (const Entity& entity : entities) PutEntity(message, entity);
  // The entity list has no count. This reserved number closes it and is needed even if no entity
  // was sent.
  message.Bits(kEndOfEntities, GENTITYNUM_BITS);
  message.Byte(svc_EOF);
  return Block(sequence, message.Finish());
}

std::string Title(std::string_view title) {
  return Separator(2) + "\x02" + std::string(title) + "\n";
}

// Guards the table that both the reader and the Message writer depend on, since a fault in it
// would go unnoticed where the two agree.
TEST(Quake3Huffman, EveryByteHasACodeOfTwoToElevenBitsThatTheTableReadsBack) {
  const Quake3HuffmanCode& code = Quake3Huffman();
  // A code of n bits fills 1/2^n of the code tree, so a 2-bit code takes a quarter of it. The
  // terms are powers of two, which a double adds up exactly.
  double kraft = 0;
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    int bits = code.codeBits[byte];
    EXPECT_GE(bits, 2);
    // A longer code would not fit into an index of the lookup table.
    EXPECT_LE(bits, kQuake3HuffmanLookupBits);
    kraft += 1.0 / (1 << bits);
    // Whatever bits follow the code, the table gives the byte.
    for (std::uint32_t rest : {0u, 0x7FFu}) {
      // The code lies in the low bits and the bits of whatever comes next above it; all zeros and
      // all ones are the two extremes tried. The mask removes what a long code pushes out of the
      // index. A 2-bit code owns 512 of the 2048 entries.
      std::uint32_t index = (code.code[byte] | rest << bits) &
                            ((1u << kQuake3HuffmanLookupBits) - 1);
      EXPECT_EQ(code.lookup[index].symbol, byte);
      EXPECT_EQ(code.lookup[index].bits, bits);
    }
  }
  // With the marker of a byte not yet sent (an 11-bit leaf of its own), the
  // codes fill the tree: no bits decode to nothing.
  EXPECT_DOUBLE_EQ(kraft + 1.0 / (1 << kQuake3HuffmanLookupBits), 1.0);
  // The most counted byte, 0, has the shortest code.
  EXPECT_EQ(code.codeBits[0], 2);
}

// The demo is read under a .dm_71 name, which is why the expected console text begins with "Q3
// v71".
struct WalkCase {
  const char* name;
  std::string demo;
  std::string console;  // after the file's name
  std::string log;      // before the CR LF translation
};

TEST(Quake3Reader, WalksBlocksAndLogsWhatTheGameShows) {
  const std::string start = GameState("Lost Fortress");
  const std::string level = Title("Lost Fortress");
  const std::string longChat(170, 'x');
  // Kept apart because the row with the unknown opcode needs the size of this block to work out
  // its offset.
  const std::string first = Commands(1, 5000, {{1, "print a"}});
  // The offset behind an opcode is that of the byte its last bit lies in.
  Message unknown;
  // The message breaks off after opcode 11, with no snapshot and no svc_EOF.
  unknown.Long(0).Byte(svc_serverCommand).Long(2).String("print b").Byte(11);
  // Prints of a block are joined and closed by one line feed, while chat makes lines of its own.
  // In the argument row only the first argument counts: "a  b" keeps both spaces, comments are
  // skipped, and a quote ends the unquoted word. The oversized length has 20,000 bytes behind it,
  // so the limit ends the walk and not a lack of data. A message read past its end keeps its text,
  // where an unknown opcode drops it.
  const WalkCase cases[] = {
      {"the game state starts the level; prints are the block's text",
       start +
           Commands(1, 5000,
                    {{1, "print \"Major connected\n\""},
                     {2, "print \"Major entered the game\n\""}}) +
           EndMarker(),
       "Q3 v71\n", level + "Major connected\nMajor entered the game\n"},
      {"a command sent again is run once, an older one never",
       start + Commands(1, 5000, {{1, "print one"}, {2, "print two"}}) +
           Commands(2, 5050,
                    {{2, "print two"}, {1, "print one"}, {3, "print three"}}) +
           EndMarker(),
       "Q3 v71\n", level + "onetwo\nthree\n"},
      {"the game state's sequence is the last command run",
       GameState("Lost Fortress", {}, 7) +
           Commands(1, 5000, {{7, "print old"}, {8, "print new"}}) +
           EndMarker(),
       "Q3 v71\n", level + "new\n"},
      {"chat: a line of its own, the escapes out, cut to 149 characters",
       start +
           Commands(1, 5000,
                    {{1, "chat \"Major^7\x19: gg\""},
                     {2, "tchat \"(Major^7\x19)\x19: go\""},
                     {3, "chat \"" + longChat + "\""}}) +
           EndMarker(),
       "Q3 v71\n",
       level + "Major^7: gg\n(Major^7): go\n" + longChat.substr(0, 149) + "\n"},
      {"arguments as the engine splits them",
       start +
           Commands(1, 5000,
                    {{1, "print \"a  b\" c"},
                     {2, "print /* skipped */ \"kept\""},
                     {3, "print // \"a comment\""},
                     {4, "print unquoted\"quoted\""}}) +
           EndMarker(),
       "Q3 v71\n", level + "a  bkeptunquoted\n"},
      {"a string's '%' and bytes above 127 read as '.'",
       start + Commands(1, 5000, {{1, "print \"100% \xE9t\xE9\""}}) +
           EndMarker(),
       "Q3 v71\n", level + "100. .t.\n"},
      {"a centre print is no console text",
       start + Commands(1, 5000, {{1, "cp \"FIGHT!\n\""}, {2, "print x"}}) +
           EndMarker(),
       "Q3 v71\n", level + "x\n"},
      {"the end marker ends the file",
       start + Commands(1, 5000, {{1, "print a"}}) + EndMarker() +
           Commands(2, 5050, {{2, "print b"}}),
       "Q3 v71\n", level + "a\n"},
      {"a length above 16,384 is damage: the walk ends there",
       start + Commands(1, 5000, {{1, "print a"}}) + Le32(2) +
           Le32(kQuake3MostMessageBytes + 1) + std::string(20000, '\0'),
       "Q3 v71\n", level + "a\n"},
      {"a block cut off by the end of the file is not read",
       start + Commands(1, 5000, {{1, "print a"}}) +
           Commands(2, 5050, {{2, "print b"}}).substr(0, 12),
       "Q3 v71\n", level + "a\n"},
      {"a message read past its end ends the walk, its text kept",
       start + Commands(1, 5000, {{1, "print a"}}) +
           Block(2, Message()
                        .Long(0)
                        .Byte(svc_serverCommand)
                        .Long(2)
                        .String("print b")
                        .Byte(svc_snapshot)
                        .Finish()) +
           Commands(3, 5100, {{3, "print c"}}),
       "Q3 v71\n", level + "a\nb\n"},
      {"an unknown opcode stops the file and drops its block's text",
       start + first + Block(2, unknown.Finish()) +
           Commands(3, 5100, {{3, "print c"}}),
       "Q3 v71\nunknown game msg = 0x0B @ " +
           test::Hex(start.size() + first.size() + kQuake3BlockHeaderBytes +
                     unknown.bit / 8) +
           "\n",
       level + "a\n"},
  };
  // Each row is a run of its own, so no command sequence or waiting text carries over to the next.
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoRun run =
        test::RunDemo("demo.dm_71", test::Bytes(c.demo.begin(), c.demo.end()));
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.out, "demo.dm_71: " + c.console);
    EXPECT_EQ(run.log, CrLf(c.log));
  }
}

// With -k an unknown opcode drops the rest of its block only: the block's
// text before it stays, and the walk goes on at the next block.
TEST(Quake3Reader, KeepGoingSkipsTheRestOfTheBlock) {
  const std::string start = GameState("Lost Fortress");
  const std::string first = Commands(1, 5000, {{1, "print a"}});
  Message unknown;
  unknown.Long(0).Byte(svc_serverCommand).Long(2).String("print b");
  // The centre print follows "print b" in the message but precedes it in the output, because print
  // text waits until its block is left.
  unknown.Byte(svc_serverCommand).Long(3).String("cp \"seen\"").Byte(11);
  // Command 3 has been run in the damaged block, so the next one carries 4; with 3 it would be
  // taken for a repeat and "c" would be missing.
  std::string demo = start + first + Block(2, unknown.Finish()) +
                     Commands(3, 5100, {{4, "print c"}}) + EndMarker();
  test::ScratchDir dir;
  test::WriteFileBytes(dir.Path("demo.dm_71"), demo);
  test::RunResult run =
      test::RunScrivel({"-k", "-f", "text", "-o", "-", "demo.dm_71"}, dir.path);
  // The same text is expected three times: on its own on standard error, in the error line that
  // names the file, and behind "**" in the text output.
  std::string stop = "unknown game msg = 0x0B @ " +
                     test::Hex(start.size() + first.size() +
                               kQuake3BlockHeaderBytes + unknown.bit / 8) +
                     ", rest of block skipped";
  // A demo not read whole, with options: standard error says so, status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "demo.dm_71: Q3 v71\n" + stop +
                         "\nscrivel: demo.dm_71: " + stop + "\n");
  // The broken block never reaches a snapshot, so its text is shown at the last time known, 5
  // seconds.
  EXPECT_EQ(run.out,
            "== demo: demo.dm_71\n-- level: q3dm17 \"Lost Fortress\"\n"
            "[00:05] a\n[00:05] seen\n[00:05] b\n** " +
                stop + "\n[00:05] c\n");
}

TEST(Quake3Reader, TheExtensionNamesTheProtocolInAnyCase) {
  const std::string demo = GameState("Lost Fortress") + EndMarker();
  for (const char* name : {"a.dm_68", "b.DM_70", "c.Dm_71"}) {
    SCOPED_TRACE(name);
    test::DemoRun run =
        test::RunDemo(name, test::Bytes(demo.begin(), demo.end()));
    // The last two characters of the name. The three files hold the same bytes, so the version
    // shown can come only from the name.
    std::string protocol(name + std::string_view(name).size() - 2);
    EXPECT_EQ(run.run.out, std::string(name) + ": Q3 v" + protocol + "\n");
  }
  // The same bytes once more, turned away because of the extension alone.
  test::DemoRun later =
      test::RunDemo("d.dm_73", test::Bytes(demo.begin(), demo.end()));
  EXPECT_EQ(later.run.out, "d.dm_73: Unknown demo type\n");
}

// The readable formats: speakers, centre prints, and a death for each
// obituary event that enters a snapshot (the same event in the next
// snapshot is the same death).
TEST(Quake3Reader, ReadsSpeakersCentrePrintsAndDeathsForJsonLines) {
  // In a player's config string, n is the name and t the team. Slots 0 and 2 are both on team 1,
  // which makes the third death a team kill; slot 1 is on team 2.
  std::vector<Player> players = {
      {0, "n\\^1Major\\t\\1"}, {1, "n\\Liz\\t\\2"}, {2, "n\\Tony\\t\\1"}};
  // Entity 200 is sent in the first and again in the second snapshot, so three deaths are expected
  // although four obituaries are sent.
  Entity railed{200, 1, 0, 10};
  // The world as killer comes out as no killer, and the death counts as a suicide.
  Entity lava{201, 2, ENTITYNUM_WORLD, 16};
  Entity teamKill{202, 2, 0, 6};
  std::string demo =
      GameState("Lost Fortress", players) +
      Commands(1, 5000,
               {{1, "chat \"^1Major^7\x19: hi\""},
                {2, "tchat \"(Liz^7\x19) (Red Base)\x19: ^5on it\""},
                {3, "cp \"^3FIGHT!\n\""}},
               {railed}) +
      Commands(2, 5050, {}, {railed, lava}) +
      Commands(3, 5100, {}, {teamKill}) + EndMarker();
  test::ScratchDir dir;
  test::WriteFileBytes(dir.Path("demo.dm_71"), demo);
  test::RunResult run =
      test::RunScrivel({"-f", "jsonl", "-o", "-", "demo.dm_71"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "demo.dm_71: Q3 v71\n");
  std::vector<std::string> lines;
  // Takes only lines closed by a line feed; text behind the last one would be left out.
  for (std::size_t at = 0, end;
       (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(run.out.substr(at, end - at));
  }
  // Returns positions and not lines, so that the order of two events can be compared. The lines
  // are captured by reference, and the second run further down is searched with the same lambda
  // once they have been refilled.
  auto find = [&](std::string_view event, std::string_view part) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("\"event\":\"" + std::string(event) + "\"") !=
              std::string::npos &&
          lines[i].find(part) != std::string::npos)
        found.push_back(i);
    }
    return found;
  };
  EXPECT_EQ(find("level", "\"map\":\"q3dm17\"").size(), 1u);
  // In "text" both the colour codes and the 0x19 bytes are gone, while "raw" loses only the 0x19
  // bytes.
  EXPECT_EQ(find("print",
                 "\"text\":\"Major: hi\",\"raw\":\"^1Major^7: hi\\n\","
                 "\"speaker\":{\"slot\":0,\"name\":\"Major\"},"
                 "\"team\":false")
                .size(),
            1u);
  // For team chat the speaker's name has to be found inside the first brackets, and the place in
  // the second pair is no part of it.
  EXPECT_EQ(find("print",
                 "\"text\":\"(Liz) (Red Base): on it\",\"raw\":"
                 "\"(Liz^7) (Red Base): ^5on it\\n\",\"speaker\":"
                 "{\"slot\":1,\"name\":\"Liz\"},\"team\":true")
                .size(),
            1u);
  // Snapshot times are milliseconds and the output gives seconds, so 5000 becomes 5.
  EXPECT_EQ(find("centerprint", "\"time\":5,").size(), 1u);
  EXPECT_EQ(find("centerprint", "\"text\":\"FIGHT!\"").size(), 1u);
  std::vector<std::size_t> frags = find("frag", "");
  // Stops the test if the count is wrong, because the checks below index all three deaths.
  ASSERT_EQ(frags.size(), 3u);
  EXPECT_NE(
      lines[frags[0]].find(
          "\"time\":5,\"elapsed\":0,\"killer\":\"Major\",\"killer_slot\":0,"
          "\"victim\":\"Liz\",\"victim_slot\":1,\"means\":\"MOD_RAILGUN\","
          "\"suicide\":false,\"teamkill\":false"),
      std::string::npos)
      << lines[frags[0]];
  // Elapsed time counts from the first snapshot: 5.05 less 5 gives 0.05.
  EXPECT_NE(
      lines[frags[1]].find(
          "\"time\":5.05,\"elapsed\":0.05,\"killer\":null,\"killer_slot\":"
          "null,\"victim\":\"Tony\",\"victim_slot\":2,\"means\":\"MOD_LAVA\","
          "\"suicide\":true,\"teamkill\":false"),
      std::string::npos)
      << lines[frags[1]];
  EXPECT_NE(lines[frags[2]].find("\"killer\":\"Major\",\"killer_slot\":0,"
                                 "\"victim\":\"Tony\",\"victim_slot\":2,"
                                 "\"means\":\"MOD_ROCKET\",\"suicide\":false,"
                                 "\"teamkill\":true"),
            std::string::npos)
      << lines[frags[2]];
  // The chat stands ahead of the death of its block.
  EXPECT_LT(find("print", "Major: hi")[0], frags[0]);

  // --player keeps the player's chat and the deaths the player was in.
  test::RunResult liz = test::RunScrivel(
      {"-f", "jsonl", "--player", "Liz", "-o", "-", "demo.dm_71"}, dir.path);
  // The lambda looks at this same vector, so the lines of the first run have to go before the new
  // ones are searched.
  lines.clear();
  for (std::size_t at = 0, end;
       (end = liz.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(liz.out.substr(at, end - at));
  }
  EXPECT_EQ(find("print", "").size(), 1u);
  EXPECT_EQ(find("print", "\"name\":\"Liz\"").size(), 1u);
  // Of the three deaths only the railgun one involves this player; the other two have slot 2 as
  // their victim.
  ASSERT_EQ(find("frag", "").size(), 1u);
  EXPECT_EQ(find("frag", "\"victim\":\"Liz\"").size(), 1u);
}

// An entity number whose Huffman byte is the code's marker reads past the
// entities: the full walk ends there, quietly, the blocks before logged.
TEST(Quake3Reader, AnEntityNumberPastTheEntitiesEndsTheFullWalk) {
  Message broken;
  broken.Long(0).Byte(svc_serverCommand).Long(2).String("print b\n");
  // Up to here the snapshot is an ordinary one: the time, single bytes for delta, flags and area
  // mask, then a player state with no changes.
  broken.Byte(svc_snapshot)
      .Long(5050)
      .Byte(0)
      .Byte(0)
      .Byte(0)
      .Byte(0)
      .Bits(0, 1);
  // The raw bits give 3 and the coded byte reads as 256, which makes 1027, while a 10-bit number
  // ends at 1023.
  broken.Bits(3, GENTITYNUM_BITS & 7).NotYetSent();  // 3 | 256 << 2
  // The rest is well formed: an entity neither removed nor changed, then the end of the list. So
  // nothing but the number itself can end the walk here.
  broken.Bits(0, 1).Bits(0, 1).Bits(kEndOfEntities, GENTITYNUM_BITS);
  broken.Byte(svc_EOF);
  std::string demo = GameState("Lost Fortress") +
                     Commands(1, 5000, {{1, "print \"a\n\""}}) +
                     Block(2, broken.Finish()) +
                     Commands(3, 5100, {{3, "print c"}}) + EndMarker();
  test::ScratchDir dir;
  test::WriteFileBytes(dir.Path("demo.dm_71"), demo);
  test::RunResult run =
      test::RunScrivel({"-f", "text", "-o", "-", "demo.dm_71"}, dir.path);
  // The stop is silent: no message on standard error, and the status stays 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "demo.dm_71: Q3 v71\n");
  // "b" was sent ahead of the snapshot in the same message and is kept. "c" lies in the block
  // behind it, which is not reached.
  EXPECT_EQ(run.out,
            "== demo: demo.dm_71\n-- level: q3dm17 \"Lost Fortress\"\n"
            "[00:05] a\n[00:05] b\n");
}

// Real recordings: every message decoded to its svc_EOF in its last byte,
// every obituary event one death, and lines each holds.
struct CorpusCase {
  const char* file;
  // Also sets the expected number of snapshots, one fewer, as the first block holds the game
  // state.
  std::uint64_t blocks;
  // Compared twice: with the count from the walk and with the number of frag lines in JSON Lines.
  std::uint64_t obituaries;
  std::uint64_t chatLines;  // chat and team chat, each once
  const char* title;
  // Whole lines with their time, searched one by one, so their order in a row does not matter.
  std::vector<const char*> textLines;  // in the text format
  // A part of the first frag line. With nullptr, for a recording without deaths, the check of the
  // last death is left out as well.
  const char* firstDeath;              // in JSON Lines
  const char* lastDeath;
};

// The rows hold vectors, so the table is a local static built at the first call, and the reference
// stays valid afterwards.
const std::vector<CorpusCase>& CorpusCases() {
  static const std::vector<CorpusCase> cases = {
      {"demo088-test1.dm_71",
       3389,
       77,
       46,
       "The Strange House",
       {"[02:24] Assassin: Ooooh.... that's the spot!",
        "[02:28] Test Player is on a killing spree with 10 kills"},
       "\"killer\":null,\"killer_slot\":null,\"victim\":\"Jenna\"",
       "\"killer\":\"Test Player\",\"killer_slot\":0,\"victim\":\"Merman\""},
      {"flyby_compromise.dm_70",
       1410,
       0,
       0,
       "Foul Compromise",
       {},
       nullptr,
       nullptr},
      {"flyby_oaspirit.dm_70",
       813,
       0,
       0,
       "Where Fears Collide",
       {"[00:47] unknown cmd stop"},
       nullptr,
       nullptr},
      {"q3_ctf_a.dm_71",
       3439,
       50,
       6,
       "Platform Hell",
       {"[00:07] Recorder joined the red team.",
        "[00:17] Recorder: hello, recording a capture the flag game",
        "[00:27] (Recorder) (red rocket): red team, defend the base",
        "[01:13] (Kyonshi) (red railgun): I shall defend the Red Flag."},
       "\"victim\":\"Merman\",\"victim_slot\":3,\"means\":\"MOD_TRIGGER_HURT\"",
       "\"victim\":\"Sergei\",\"victim_slot\":5,\"means\":\"MOD_TRIGGER_"
       "HURT\""},
      {"q3_ffa_a.dm_71",
       2971,
       33,
       16,
       "The Bad Place (converted from q1)",
       {"[00:06] Recorder: hello everyone, this is the recorder",
        "[00:28] Angelyss: At least it's warm here",
        "[00:49] Recorder joined the spectators.",
        "[02:29] Recorder: good game"},
       "\"killer\":\"Ayumi\",\"killer_slot\":3,\"victim\":\"Angelyss\","
       "\"victim_slot\":1,\"means\":\"MOD_SHOTGUN\"",
       "\"killer\":\"Ayumi\",\"killer_slot\":3,\"victim\":\"Gargoyle\","
       "\"victim_slot\":4,\"means\":\"MOD_LAVA\""},
      {"q3_restart_a.dm_71",
       1943,
       12,
       13,
       "Place of Two Deaths (converted from q1 sources)",
       {"[00:13] Recorder: first part, oa_dm1",
        "[01:01] Recorder: after the map_restart",
        "[00:32] Liz: Beret gave me necrotising faceitus."},
       "\"killer\":\"Liz\",\"killer_slot\":2,\"victim\":\"Tony\"",
       "\"killer\":\"Recorder\",\"killer_slot\":0,\"victim\":\"Recorder\","
       "\"victim_slot\":0,\"means\":\"MOD_SUICIDE\",\"suicide\":true"},
      {"stress_q3dm6ishv2.dm_70",
       827,
       175,
       0,
       "q3dm6ish by aardappel",
       {},
       "\"killer\":\"Kyonshi\",\"killer_slot\":",
       "\"killer\":\"Beret\",\"killer_slot\":"},
      {"stress_sago.dm_70",
       544,
       50,
       0,
       "Sago's Castle 2",
       {},
       "\"killer_slot\":11,\"victim\":\"Kyonshi\",\"victim_slot\":15,"
       "\"means\":\"MOD_RAILGUN\"",
       "\"means\":\"MOD_PLASMA\""},
  };
  return cases;
}

// Calls the walk directly, because its counts are not among what the program prints. If the file
// cannot be opened or loaded, the counts come back as they were created. The check inside is an
// EXPECT, since googletest's ASSERT cannot leave a function that returns a value.
Quake3WalkCounts WalkWhole(const std::string& path) {
  Quake3WalkCounts counts;
  FileHandle demo(std::fopen(path.c_str(), "rb"));
  if (!demo) return counts;
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  if (!image) return counts;
  // The log and the output below are given pointers to these two strings, so the strings are
  // declared first and outlive both.
  std::string logBytes;
  std::string console;
  LogStream log;
  AttachMemoryLog(log, &logBytes);
  {
    // The inner braces end the life of this object before the log it was given is closed.
    DemoLog output(log, OutputSettings{}, &console);
    Quake3WalkSettings settings;
    // The .dm_70 recordings are walked with 71 too, and the table's counts hold for them as well.
    settings.protocol = 71;
    // Obituaries are entities inside snapshots, so counting them needs each snapshot decoded to
    // its end.
    settings.snapshotsInFull = true;
    settings.counts = &counts;
    EXPECT_EQ(WalkQuake3Demo(*image, output.out, settings),
              ReadOutcome::Finished);
  }
  CloseLog(log);
  return counts;
}

// A last line without a line feed is left out, which suits output whose lines are all closed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end;
       (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

TEST(Quake3Reader, ReadsTheRealRecordingsToTheirEnds) {
  std::string dir = test::CorpusDir();
  // The folder for this game is tested as well, since a corpus may hold only recordings of other
  // games. Once it is there, the table's files are expected in it.
  if (dir.empty() || !std::filesystem::is_directory(dir + "/q3"))
    GTEST_SKIP() << "no q3 recordings in the corpus folder";
  for (const CorpusCase& c : CorpusCases()) {
    SCOPED_TRACE(c.file);
    std::string path = dir + "/q3/" + c.file;
    Quake3WalkCounts counts = WalkWhole(path);
    EXPECT_EQ(counts.blocks, c.blocks);
    // A field read in the wrong width shifts everything behind it in the message, and this count
    // brings that to light even if no text changes.
    EXPECT_EQ(counts.endedOnLastByte, c.blocks);
    EXPECT_EQ(counts.snapshots, c.blocks - 1);  // all but the game state's
    EXPECT_EQ(counts.obituaries, c.obituaries);

    test::ScratchDir scratch;
    // Run without options, the program writes the plain log, as in the walk tests above.
    test::RunResult raw = test::RunScrivel({path, "out.log"}, scratch.path);
    EXPECT_EQ(raw.status, 0);
    // The last two characters of the file name are the protocol, so a .dm_70 recording must be
    // shown as v70.
    EXPECT_EQ(
        raw.out,
        path + ": Q3 v" + std::string(c.file + std::strlen(c.file) - 2) + "\n");
    EXPECT_EQ(test::ReadFileBytes(scratch.Path("out.log"))
                  .rfind(CrLf(Title(c.title)), 0),
              0u);

    test::RunResult text =
        test::RunScrivel({"-f", "text", "-o", "-", path}, scratch.path);
    std::vector<std::string> shown = Lines(text.out);
    for (const char* line : c.textLines) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end())
          << line;
    }

    test::RunResult json =
        test::RunScrivel({"-f", "jsonl", "-o", "-", path}, scratch.path);
    std::vector<std::string> frags;
    std::uint64_t chatLines = 0;
    for (const std::string& line : Lines(json.out)) {
      if (line.find("\"event\":\"frag\"") != std::string::npos)
        frags.push_back(line);
      // Server messages are print events too; only those marked as chat are counted.
      if (line.find("\"event\":\"print\"") != std::string::npos &&
          line.find("\"chat\":true") != std::string::npos)
        ++chatLines;
    }
    EXPECT_EQ(chatLines, c.chatLines);
    // The first and last elements are taken below, which needs a list that is not empty. Rows that
    // name a first death have more than 0 obituaries, so a matching count is enough.
    ASSERT_EQ(frags.size(), c.obituaries);
    if (c.firstDeath != nullptr) {
      EXPECT_NE(frags.front().find(c.firstDeath), std::string::npos)
          << frags.front();
      EXPECT_NE(frags.back().find(c.lastDeath), std::string::npos)
          << frags.back();
    }
  }
}

}  // namespace
}  // namespace scrivel

// The readable log formats end to end: the built program on builder-made
// demos of each kind, `-f text` compared byte for byte and `-f jsonl` parsed
// by a real JSON parser and compared event by event; then the real
// recordings and damaged demos, whose every jsonl line must parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "demo_names.h"
#include "demo_log.h"
#include "readable_text.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

using nlohmann::json;

// Quake messages.
Bytes Print(std::string_view text) { return Msg().U8(8).Str(text); }
// The float travels as its raw 32 bits, so NaN, negative and huge values reach the program
// unchanged; the case with garbled times depends on this.
Bytes Time(float seconds) {
  return Msg().U8(7).U32(std::bit_cast<std::uint32_t>(seconds));
}
// The 15 written here is the protocol number the cases expect back, as "DEM v15" on the console
// and as "protocol":15 in the level event. The title comes back as that event's raw text.
Bytes ServerInfo(std::string_view title) {
  return Msg().U8(11).I32(15).U8(8).U8(1).Str(title).Str("").Str("");
}
// The value shows up in the expected stop message, "unknown game msg = 0x40", so changing it means
// changing the expected texts in Cases() as well.
constexpr unsigned kUnknownOpcode = 0x40;
Bytes Unknown() { return Msg().U8(kUnknownOpcode); }

// QuakeWorld: a packet block at a demo time, its messages.
Bytes QwPrint(unsigned level, std::string_view text) {
  // Unlike the Quake print above, a level byte stands between the opcode and the text. The cases
  // treat level 3 as chat, and --min-level medium drops level 0 but keeps 1 and 2.
  return Msg().U8(8).U8(level).Str(text);
}
Bytes QwServerData(std::string_view title) {
  // The 28 is the protocol number expected back as "QWD v28" and "protocol":28.
  return Msg().U8(11).I32(28).U32(1).Str("qw").U8(0).Str(title).Fill(40);
}
// Type 99 makes the program stop with "CL_ParseTEnt: bad type". That message carries no offset, so
// cases using it need no computed position.
Bytes QwBadTempEntity() { return Msg().U8(23).U8(99); }

// Quake II.
Bytes Q2Print(unsigned level, std::string_view text) {
  // The opcode here is 10, because the same numbers mean different things per game: 8 is a print
  // in the two builders above and a reconnect in Quake II.
  return Msg().U8(10).U8(level).Str(text);
}
Bytes Q2ServerData(std::string_view levelName) {
  // The level name comes back as the title in later events, and 34 as the protocol number in "DM2
  // v34".
  return Msg().U8(12).I32(34).U32(7).U8(0).Str("baseq2").U16(1).Str(levelName);
}
Bytes Q2Frame(std::int32_t frame) {
  // The frame number serves as the clock, at ten frames a second: frame 123 is expected as time
  // 12.3 and shown as [00:12], frame 130 as 13 and [00:13].
  return Msg().U8(20).I32(frame).I32(0).U8(0).U8(0);
}
Bytes Q2Disconnect() { return Msg().U8(7); }
Bytes Q2Reconnect() { return Msg().U8(8); }
// This message ends the whole run and not just its demo, so it has a test of its own instead of a
// row in Cases().
Bytes Q2Assertion() { return Msg().U8(19); }

// Messages follow each other with no separator or length, so a reader that meets an unknown opcode
// cannot tell where the next message begins. That is why a stop costs at least the rest of its
// block.
Bytes Messages(std::initializer_list<Bytes> parts) { return Concat(parts); }

// The Quake demo's CD track line and a block header: where an offset in a
// one-block demo starts counting.
constexpr std::uint64_t kQuakeFirstMessage = 3 + 16;

// What one run of the program left behind: its console output, standard error and exit status in
// run, and the bytes of its log file in log.
struct FormatRun {
  RunResult run;
  std::string log;
};

// Writes the demo into a scratch directory and runs the program there, so the demo is named by its
// bare file name and the expected texts can say "a.dem" with no path. The options are taken by
// value because the format, log and demo arguments are appended to them; the caller's case stays
// unchanged for its second run.
FormatRun RunFormat(const std::string& format, const std::string& name,
                    const Bytes& demo, std::vector<std::string> options) {
  ScratchDir dir;
  WriteFileBytes(dir.Path(name), demo);
  options.insert(options.end(), {"-f", format, "-o", "out.log", name});
  FormatRun result{RunScrivel(options, dir.path), ""};
  // The log exists only once the program has run, so it is read in a separate step after
  // RunScrivel returns.
  result.log = ReadFileBytes(dir.Path("out.log"));
  return result;
}

// Splits the log at line feeds and parses each piece by itself, keeping the order, so event i
// belongs to line i. An empty log gives no events. Problems are recorded as test failures and the
// splitting goes on.
std::vector<json> ParseLines(const std::string& log) {
  std::vector<json> events;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line has no line feed";
    // An unfinished last line is still parsed: taking the log's size as its end makes start pass
    // that size below, which ends the loop.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    // The false turns parse exceptions off, so a bad line yields a discarded value that the next
    // check can report together with the line's text.
    json event = json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
    events.push_back(event);
    start = end + 1;
  }
  return events;
}

// The bytes a "raw" value stands for: each code point is one byte.
std::string BytesOfRaw(const json& raw) {
  std::string bytes;
  std::u32string points;
  std::string utf8 = raw.get<std::string>();
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // Below 0x80 a UTF-8 sequence is a single byte equal to its code point.
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
      i += 1;
    } else {
      // Code points 0x80 to 0xFF are exactly those whose two-byte form starts with 0xC2 or 0xC3,
      // so any other lead means the value could not have been one byte of the demo.
      EXPECT_TRUE(lead == 0xC2 || lead == 0xC3) << "a code point above 0xFF";
      auto next = static_cast<unsigned char>(utf8[i + 1]);
      // Five bits of the lead and six of the next byte make the code point. For 0xC3 0x87 that is
      // 3 << 6 | 7 = 0xC7, the gold letter G.
      bytes += static_cast<char>((lead & 0x1F) << 6 | (next & 0x3F));
      i += 2;
    }
  }
  return bytes;
}

// Only printable ASCII and line feeds: readable, and UTF-8 whatever the demo.
bool IsPlainText(const std::string& text) {
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they are below
    // 0x20, as positive ones above 0x7E. Tabs and carriage returns fail too.
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// One demo, the options to run it with, and what the program must write for it. The same console
// text is expected from both formats, while text and jsonl describe the same events in each
// format's own shape.
struct FormatCase {
  const char* name;
  // The extension matters: it goes with the kind of demo built, and the damaged-demo test takes
  // its last three characters to name the copies.
  const char* file;
  Bytes demo;
  std::vector<std::string> options;
  // May end without a line feed, as in "a.dem: " where the demo names no protocol; the test adds
  // the missing one before comparing.
  std::string console;
  // Compared byte for byte, and also the source of the expected standard error: StopReport looks
  // for its "** " lines.
  std::string text;
  std::vector<std::string> jsonl;  // one JSON text per event
};

std::string Gold(std::string_view plain) {
  std::string gold;
  for (char c : plain) gold += static_cast<char>(c | 0x80);
  return gold;
}

// Builds the table anew on each call. The format test compares against it and the damaged-demo
// test uses its demos as seeds, so a new case joins both. Its demo must not be empty, since the
// damage picks a position modulo the size.
std::vector<FormatCase> Cases() {
  // Printed twice with a line feed only after the second, so the two prints must come out joined
  // as one line of 3,000 characters.
  const std::string x1500(1500, 'x');
  // Kept apart from the rest of its block because its size is needed to work out the offset in the
  // stop message.
  Bytes stopBlockStart = Messages({ServerInfo("Start"), Print("before\n")});
  // The reported offset is the one just past the unknown opcode, hence the + 1. If the start of
  // the block took 24 bytes, the opcode would sit at 19 + 24 = 43 and the message would name 44,
  // or 0x2c in hexadecimal.
  std::string stopAt = Hex(kQuakeFirstMessage + stopBlockStart.size() + 1);
  // Shared by two cases that differ only in --keep-going. Without it even "before" is missing from
  // the log, though the level line stays; with it "before" and "next block" appear and only
  // "after" is lost.
  Bytes stopDemo = QuakeDemo(
      {QuakeBlock(Messages({stopBlockStart, Unknown(), Print("after\n")})),
       QuakeBlock(Print("next block\n"))});
  // Some values need working out. Quake times are used as recorded: 754.5 seconds is shown as
  // [12:34], the fraction dropped. QuakeWorld times count from the first block: 100.5 - 90.25 =
  // 10.25, shown as [00:10]. 3e12f is expected as 3000000053248, the nearest float. String
  // literals are split after some hex escapes, such as "\x01" before "d", because the escape would
  // otherwise swallow the following letter as another hex digit.
  return {
      {"gold letters read as plain ones",
       "a.dem",
       QuakeDemo({QuakeBlock(
           Messages({ServerInfo(Gold("Gold") + " title"),
                     Print(Gold("The match") + " has begun!\n")}))}),
       {},
       "a.dem: DEM v15\n",
       "== demo: a.dem\n-- level: Gold title\n[00:00] The match has begun!\n",
       {R"({"event":"level","demo":"a.dem","title":"Gold title","time":0,
            "protocol":15,"raw":"\u00c7\u00ef\u00ec\u00e4 title"})",
        R"({"event":"print","demo":"a.dem","title":"Gold title","time":0,
            "chat":false,"text":"The match has begun!",
            "raw":"\u00d4\u00e8\u00e5\u00a0\u00ed\u00e1\u00f4\u00e3\u00e8 has begun!\n"})"}},
      {"every special glyph, plain and gold",
       "a.dem",
       QuakeDemo({QuakeBlock(Print(
           "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f "
           "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f"
           "\n"))}),
       {},
       "a.dem: ",
       "== demo: a.dem\n[00:00] []0123456789.--- []0123456789.---\n",
       {R"({"event":"print","demo":"a.dem","title":null,"time":0,"chat":false,
            "text":"[]0123456789.--- []0123456789.---",
            "raw":"\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f \u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009a\u009b\u009c\u009d\u009e\u009f\n"})"}},
      {"bytes that are not UTF-8",
       "a.dem",
       QuakeDemo({QuakeBlock(Print("\xff\xfe\x80"
                                   "abc\xc3(\n"))}),
       {},
       "a.dem: ",
       "== demo: a.dem\n[00:00]  ~ abcC(\n",
       {R"({"event":"print","demo":"a.dem","title":null,"time":0,"chat":false,
            "text":" ~ abcC(","raw":"\u00ff\u00fe\u0080abc\u00c3(\n"})"}},
      {"control characters and the markers",
       "a.dem",
       QuakeDemo({QuakeBlock(Print("a\tb\rc\x01"
                                   "d\x02"
                                   "e\x7f\x03\x0b\"\\\n")),
                  QuakeBlock(Print("\x01Wolf: gg\r\n"))}),
       {},
       "a.dem: ",
       "== demo: a.dem\n[00:00] a bcde   \"\\\n[00:00] Wolf: gg\n",
       {R"({"event":"print","demo":"a.dem","title":null,"time":0,"chat":false,
            "text":"a bcde   \"\\",
            "raw":"a\u0009b\u000dc\u0001d\u0002e\u007f\u0003\u000b\"\\\n"})",
        R"({"event":"print","demo":"a.dem","title":null,"time":0,"chat":true,
            "text":"Wolf: gg","raw":"\u0001Wolf: gg\r\n"})"}},
      {"a 3,000-character print and a block of two lines",
       "a.dem",
       QuakeDemo({QuakeBlock(Messages({Print(x1500), Print(x1500 + "\n")})),
                  QuakeBlock(Print("one\ntwo"))}),
       {},
       "a.dem: ",
       "== demo: a.dem\n[00:00] " + x1500 + x1500 +
           "\n[00:00] one\n[00:00] two\n",
       {std::string(R"({"event":"print","demo":"a.dem","title":null,"time":0,
                 "chat":false,"text":")" +
                    x1500 + x1500 + R"(","raw":")" + x1500 + x1500 + R"(\n"})"),
        R"({"event":"print","demo":"a.dem","title":null,"time":0,
            "chat":false,"text":"one","raw":"one\n"})",
        R"({"event":"print","demo":"a.dem","title":null,"time":0,
            "chat":false,"text":"two","raw":"two"})"}},
      {"a level change and the demo time",
       "a.dem",
       QuakeDemo({QuakeBlock(Messages(
                      {ServerInfo("One\n"), Time(5.25f), Print("in one\n")})),
                  QuakeBlock(Messages(
                      {Time(754.5f), ServerInfo("Two"), Print("in two\n")}))}),
       {},
       "a.dem: DEM v15\n",
       "== demo: a.dem\n-- level: One\n[00:05] in one\n-- level: Two\n"
       "[12:34] in two\n",
       {R"({"event":"level","demo":"a.dem","title":"One","time":0,
            "protocol":15,"raw":"One\n"})",
        R"({"event":"print","demo":"a.dem","title":"One","time":5.25,
            "chat":false,"text":"in one","raw":"in one\n"})",
        R"({"event":"level","demo":"a.dem","title":"Two","time":754.5,
            "protocol":15,"raw":"Two"})",
        R"({"event":"print","demo":"a.dem","title":"Two","time":754.5,
            "chat":false,"text":"in two","raw":"in two\n"})"}},
      {"times the recording garbled",
       "a.dem",
       QuakeDemo({QuakeBlock(Messages({Time(-1.5f), Print("negative\n")})),
                  QuakeBlock(Messages({Time(std::nanf("")), Print("nan\n")})),
                  QuakeBlock(Messages({Time(3e12f), Print("huge\n")}))}),
       {},
       "a.dem: ",
       "== demo: a.dem\n[--:--] negative\n[--:--] nan\n[--:--] huge\n",
       {R"({"event":"print","demo":"a.dem","title":null,"time":-1.5,
            "chat":false,"text":"negative","raw":"negative\n"})",
        R"({"event":"print","demo":"a.dem","title":null,"time":null,
            "chat":false,"text":"nan","raw":"nan\n"})",
        R"({"event":"print","demo":"a.dem","title":null,"time":3000000053248,
            "chat":false,"text":"huge","raw":"huge\n"})"}},
      {"a stop drops the block and the rest of the file",
       "a.dem",
       stopDemo,
       {},
       "a.dem: DEM v15\nunknown game msg = 0x40 @ " + stopAt + "\n",
       "== demo: a.dem\n-- level: Start\n** unknown game msg = 0x40 @ " +
           stopAt + "\n",
       {R"({"event":"level","demo":"a.dem","title":"Start","time":0,
            "protocol":15,"raw":"Start"})",
        std::string(R"({"event":"stop","demo":"a.dem","title":"Start","time":0,
                 "message":"unknown game msg = 0x40 @ )" +
                    stopAt + R"(","went_on":false})")}},
      {"keep-going drops the rest of the block only",
       "a.dem",
       stopDemo,
       {"--keep-going"},
       "a.dem: DEM v15\nunknown game msg = 0x40 @ " + stopAt +
           ", rest of block skipped\n",
       "== demo: a.dem\n-- level: Start\n[00:00] before\n** unknown game msg "
       "= 0x40 @ " +
           stopAt + ", rest of block skipped\n[00:00] next block\n",
       {R"({"event":"level","demo":"a.dem","title":"Start","time":0,
            "protocol":15,"raw":"Start"})",
        R"({"event":"print","demo":"a.dem","title":"Start","time":0,
            "chat":false,"text":"before","raw":"before\n"})",
        std::string(R"({"event":"stop","demo":"a.dem","title":"Start","time":0,
                 "message":"unknown game msg = 0x40 @ )" +
                    stopAt + R"(","went_on":true})"),
        R"({"event":"print","demo":"a.dem","title":"Start","time":0,
            "chat":false,"text":"next block","raw":"next block\n"})"}},
      {"QuakeWorld print levels, each line its own, and the time counted "
       "from the first block (the recording client's clock)",
       "b.qwd",
       QwDemo({QwTimedBlock(90.25f,
                            Messages({QwServerData("Dm6"),
                                      QwPrint(1, "Wolf was gibbed\nby Ranger "),
                                      QwPrint(3, "Wolf: gg\n")})),
               QwTimedBlock(100.5f, QwPrint(2, "later\n"))}),
       {},
       "b.qwd: QWD v28\n",
       "== demo: b.qwd\n-- level: Dm6\n[00:00] Wolf was gibbed\n[00:00] by "
       "Ranger Wolf: gg\n[00:10] later\n",
       {R"({"event":"level","demo":"b.qwd","title":"Dm6","time":0,
            "elapsed":0,"protocol":28,"raw":"Dm6"})",
        R"({"event":"print","demo":"b.qwd","title":"Dm6","time":0,
            "level":1,"chat":false,"text":"Wolf was gibbed",
            "raw":"Wolf was gibbed\n"})",
        R"({"event":"print","demo":"b.qwd","title":"Dm6","time":0,
            "level":1,"chat":false,"text":"by Ranger Wolf: gg",
            "raw":"by Ranger Wolf: gg\n"})",
        R"({"event":"print","demo":"b.qwd","title":"Dm6","time":10.25,
            "elapsed":10.25,"level":2,"chat":false,"text":"later",
            "raw":"later\n"})"}},
      {"chat only",
       "b.qwd",
       QwDemo({QwTimedBlock(1, Messages({QwPrint(2, "Wolf died\n"),
                                         QwPrint(3, "Wolf: gg\n")}))}),
       {"--chat-only"},
       "b.qwd: ",
       "== demo: b.qwd\n[00:00] Wolf: gg\n",
       {R"({"event":"print","demo":"b.qwd","title":null,"time":0,"level":3,
            "chat":true,"text":"Wolf: gg","raw":"Wolf: gg\n"})"}},
      {"a print-level floor",
       "b.qwd",
       QwDemo({QwTimedBlock(1, Messages({QwPrint(0, "You got armor\n"),
                                         QwPrint(1, "Wolf died\n"),
                                         QwPrint(2, "Match over\n")}))}),
       {"--min-level", "medium"},
       "b.qwd: ",
       "== demo: b.qwd\n[00:00] Wolf died\n[00:00] Match over\n",
       {R"({"event":"print","demo":"b.qwd","title":null,"time":0,"level":1,
            "chat":false,"text":"Wolf died","raw":"Wolf died\n"})",
        R"({"event":"frag","demo":"b.qwd","title":null,"time":0,
            "killer":null,"victim":"Wolf","means":"died","suicide":true,
            "teamkill":false})",
        R"({"event":"print","demo":"b.qwd","title":null,"time":0,"level":2,
            "chat":false,"text":"Match over","raw":"Match over\n"})"}},
      {"QuakeWorld keep-going past a bad temporary entity",
       "b.qwd",
       QwDemo(
           {QwTimedBlock(2, Messages({QwPrint(2, "kept\n"), QwBadTempEntity(),
                                      QwPrint(2, "dropped\n")})),
            QwTimedBlock(3, QwPrint(2, "next\n"))}),
       {"-k"},
       "b.qwd: CL_ParseTEnt: bad type, rest of block skipped\n",
       "== demo: b.qwd\n[00:00] kept\n** CL_ParseTEnt: bad type, rest of "
       "block skipped\n[00:01] next\n",
       {R"({"event":"print","demo":"b.qwd","title":null,"time":0,"level":2,
            "chat":false,"text":"kept","raw":"kept\n"})",
        R"({"event":"stop","demo":"b.qwd","title":null,"time":0,
            "message":"CL_ParseTEnt: bad type","went_on":true})",
        R"({"event":"print","demo":"b.qwd","title":null,"time":1,"level":2,
            "chat":false,"text":"next","raw":"next\n"})"}},
      {"a QuakeWorld block of unknown type ends the file even with -k",
       "b.qwd",
       QwDemo({Msg().U32(0).U8(7)}),
       {"-k"},
       "b.qwd: unknown block at 0x0\n",
       "== demo: b.qwd\n** unknown block at 0x0\n",
       {R"({"event":"stop","demo":"b.qwd","title":null,"time":0,
            "message":"unknown block at 0x0","went_on":false})"}},
      {"Quake II frame time, chat level and a disconnect",
       "c.dm2",
       Q2Demo({Q2Block(Messages({Q2ServerData("base1"), Q2Frame(123),
                                 Q2Print(3, "Tom: hi\n")})),
               Q2Block(Messages({Q2Frame(130), Q2Disconnect()})),
               Q2EndMarker()}),
       {},
       "c.dm2: DM2 v34\n",
       "== demo: c.dm2\n-- level: base1\n[00:12] Tom: hi\n[00:13] Server "
       "disconnected\n",
       {R"({"event":"level","demo":"c.dm2","title":"base1","time":0,
            "protocol":34,"raw":"base1"})",
        R"({"event":"print","demo":"c.dm2","title":"base1","time":12.3,
            "level":3,"chat":true,"text":"Tom: hi","raw":"Tom: hi\n"})",
        R"({"event":"disconnect","demo":"c.dm2","title":"base1","time":13,
            "text":"Server disconnected"})"}},
      {"a Quake II reconnect is no disconnect",
       "c.dm2",
       Q2Demo({Q2Block(Messages({Q2ServerData("base1"), Q2Frame(10)})),
               Q2Block(Messages({Q2Frame(20), Q2Reconnect()})),
               Q2Block(Messages({Q2Frame(30), Q2Disconnect()})),
               Q2EndMarker()}),
       {},
       "c.dm2: DM2 v34\n",
       "== demo: c.dm2\n-- level: base1\n[00:02] Server disconnected, "
       "reconnecting\n[00:03] Server disconnected\n",
       {R"({"event":"level","demo":"c.dm2","title":"base1","time":0,
            "protocol":34,"raw":"base1"})",
        R"({"event":"reconnect","demo":"c.dm2","title":"base1","time":2,
            "text":"Server disconnected, reconnecting"})",
        R"({"event":"disconnect","demo":"c.dm2","title":"base1","time":3,
            "text":"Server disconnected"})"}},
  };
}

// The event has the case's fields with the case's values, and the fields
// that every event with a time has: the seconds since the recording began,
// the map of a level start, the speaker of a print.
void ExpectEventHas(const json& event, const json& expected) {
  // Only the fields named by the case are compared, so an event may carry more than the case
  // lists. A case can therefore leave out fields such as "elapsed" or "speaker", which are checked
  // by type below.
  for (const auto& [key, value] : expected.items()) {
    EXPECT_EQ(event[key], value) << key << " of " << event.dump();
  }
  // This must be a number even where "time" is null, as in the case with a NaN time.
  EXPECT_TRUE(event["elapsed"].is_number()) << event.dump();
  std::string kind = event["event"];
  // Only the presence of the field is checked, not its value.
  if (kind == "level") EXPECT_TRUE(event.contains("map")) << event.dump();
  if (kind == "print") {
    EXPECT_TRUE(event["speaker"].is_null() || event["speaker"].is_object());
    EXPECT_TRUE(event["team"].is_boolean());
  }
}

// A demo that stopped was not read whole: standard error names it once,
// with the first stop of the text log (and how many there were).
std::string StopReport(const FormatCase& c) {
  // Derives the expected standard error from the case's text log, so a case states its stop
  // message only once for both. The result is empty when nothing stopped, and the caller takes
  // that to mean exit status 0.
  const std::string mark = "\n** ";
  // The mark includes the line feed before it, so asterisks in the middle of a line are not
  // counted. The added leading line feed lets a stop on the very first line match as well.
  std::string log = "\n" + c.text;
  std::size_t first = log.find(mark);
  if (first == std::string::npos) return "";
  int stops = 0;
  for (std::size_t at = first; at != std::string::npos;
       at = log.find(mark, at + 1)) {
    ++stops;
  }
  // The copy runs from behind the mark to the end of that line, so a suffix such as ", rest of
  // block skipped" is part of the report.
  std::size_t from = first + mark.size();
  std::string report = "scrivel: " + std::string(c.file) + ": " +
                       log.substr(from, log.find('\n', from) - from);
  if (stops > 1) report += " (" + std::to_string(stops) + " stops in all)";
  return report + "\n";
}

// Runs every case twice, once per format, and expects the same console text, standard error and
// exit status from both; only the logs differ. The text log must match exactly, while the jsonl
// events are matched one by one, in order, by the fields each case lists.
TEST(LogFormats, TextAndJsonlOfBuilderDemos) {
  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // With options, a console line is finished even where the demo names
    // no protocol.
    std::string console = c.console;
    if (!console.empty() && console.back() != '\n') console += '\n';
    std::string errors = StopReport(c);
    // One stop is enough for status 1, even when --keep-going let the program read on.
    int status = errors.empty() ? 0 : 1;
    FormatRun text = RunFormat("text", c.file, c.demo, c.options);
    EXPECT_EQ(text.run.out, console);
    EXPECT_EQ(text.run.err, errors);
    EXPECT_EQ(text.run.status, status);
    EXPECT_EQ(text.log, c.text);
    FormatRun jsonl = RunFormat("jsonl", c.file, c.demo, c.options);
    EXPECT_EQ(jsonl.run.out, console);
    EXPECT_EQ(jsonl.run.err, errors);
    EXPECT_EQ(jsonl.run.status, status);
    std::vector<json> events = ParseLines(jsonl.log);
    // Each demo's summary and the run's come last, with the error event of
    // a demo not read whole between them.
    std::size_t closing = errors.empty() ? 2 : 3;
    // The count must be exact, so unexpected events fail the test too: the stop case lists two
    // events and needs 2 + 3 = 5. It is an ASSERT because the lines below index into the events
    // and would read out of range after a mismatch.
    ASSERT_EQ(events.size(), c.jsonl.size() + closing) << jsonl.log;
    EXPECT_EQ(events[events.size() - closing]["event"], "summary");
    if (!errors.empty()) {
      EXPECT_EQ(events[events.size() - 2]["event"], "error");
      // The error event's message holds only the part after the program and file names; with both
      // put back in front it must equal the line on standard error.
      EXPECT_EQ("scrivel: " + std::string(c.file) + ": " +
                    events[events.size() - 2]["message"].get<std::string>() +
                    "\n",
                errors);
    }
    EXPECT_EQ(events.back()["event"], "run_summary");
    for (std::size_t i = 0; i < c.jsonl.size(); ++i) {
      // The expected texts are parsed before comparing, so their line breaks and indentation
      // between fields do not matter.
      ExpectEventHas(events[i], json::parse(c.jsonl[i]));
    }
  }
}

// The console's text and standard error's lines are written once, in front
// of the format, whatever the format: the same bytes from each, a warning
// once per demo, and JSON Lines' own events for the warning and the error
// behind them.
TEST(LogFormats, EveryFormatGetsTheConsoleAndStandardErrorOnce) {
  // Drives the output chain directly, in this process, with memory standing in for the log, the
  // console and standard error. Each format gets the same calls and must leave the same console
  // and error text.
  const struct {
    const char* name;
    FormatMaker format;
  } formats[] = {
      {"raw", MakeRawFormat},
      {"text", MakeTextFormat},
      {"jsonl", MakeJsonlFormat},
      {"summary", MakeSummaryFormat},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    OutputSettings settings;
    settings.format = f.format;
    settings.warnings = true;
    std::string log;
    LogStream stream;
    AttachMemoryLog(stream, &log);
    std::string console;
    std::string errors;
    {
      // The inner scope destroys the chain before the stream is flushed and the strings are
      // examined. The chain is built on the stream and writes to these strings, so they are
      // declared outside and outlive it.
      DemoLog chain(stream, settings, &console);
      // Sends what would go to standard error into a string, so the test can compare it.
      chain.destination.errors = &errors;
      DemoOutput& out = chain.out;
      BeginDemo(out, "a.dem", *DemoKindOf("a.dem"));
      // Leaves the console line open on purpose. The protocol warning comes next and must not land
      // inside it; the later "cut short\n" has to finish the same line.
      ConsoleWrite(out, "a.dem: ");
      ReportUnknownProtocol(out, 3, 15);
      // A second report in the same demo, with another protocol number, must add nothing: the
      // expected error text names protocol 3 only.
      ReportUnknownProtocol(out, 4, 15);
      ConsoleWrite(out, "cut short\n");
      ReportUnreadable(out, "a.dem", "cut short");
      EndDemo(out);
    }
    // The log has to be flushed before ParseLines reads the string behind it.
    FlushLog(stream);
    EXPECT_EQ(console, "a.dem: cut short\n");
    EXPECT_EQ(errors,
              "scrivel: a.dem: protocol 3 is not known; read with protocol "
              "15's layout\nscrivel: a.dem: cut short\n");
    // The formats are told apart by comparing their maker functions. Only JSON Lines has events to
    // look for, so the others are done here.
    if (f.format != MakeJsonlFormat) continue;
    std::vector<std::string> kinds;
    for (const json& event : ParseLines(log)) {
      std::string kind = event["event"];
      // Other kinds, such as the summaries, are ignored; what counts is that there is one notice
      // and one error, in that order.
      if (kind == "notice" || kind == "error") kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"notice", "error"})) << log;
  }
}

// The filters choose lines in the raw log too; its bytes stay the game's.
TEST(LogFormats, RawWithAFilterKeepsTheGamesBytes) {
  // Holds a level start, an ordinary print that --chat-only must drop, and a chat line with a
  // marker byte and gold letters that must pass unchanged.
  Bytes demo = QwDemo(
      {QwTimedBlock(1, Messages({QwServerData("Dm6"), QwPrint(2, "Wolf died\n"),
                                 QwPrint(3, "\x01Wolf: \xe7\xe7\n")}))});
  FormatRun run = RunFormat("raw", "b.qwd", demo, {"--chat-only"});
  EXPECT_EQ(run.run.out, "b.qwd: QWD v28\n");
  // The separator and the level title stay although only chat was asked for. The literal is split
  // after "\x02" because the D of "Dm6" would otherwise be read as part of the hex escape.
  EXPECT_EQ(run.log, CrLf(Separator(2) + "\x02"
                                         "Dm6\n\x01Wolf: \xe7\xe7\n"));
}

// Quake II message 19 ends the run in every format, keep-going or not.
TEST(LogFormats, TheQuake2AssertionStillEndsTheRun) {
  // The second block prints "never", which must not turn up in the log: -k skips past other stops
  // but not past this one.
  Bytes demo =
      Q2Demo({Q2Block(Messages({Q2ServerData("base1"), Q2Assertion()})),
              Q2Block(Q2Print(2, "never\n")), Q2EndMarker()});
  FormatRun run = RunFormat("jsonl", "c.dm2", demo, {"-k"});
  EXPECT_EQ(run.run.out, "c.dm2: DM2 v34\n");
  // The bare message, without the "scrivel: c.dm2: " in front that an ordinary stop gets.
  EXPECT_EQ(run.run.err, "ASSERT at scrivel:1286\n");
  EXPECT_EQ(run.run.status, 1);
  std::vector<json> events = ParseLines(run.log);
  // The four are level, stop, summary and run_summary. There is no error event here, unlike after
  // an ordinary stop, yet both summaries must still be written.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["event"], "stop");
  EXPECT_EQ(events[1]["message"], "ASSERT at scrivel:1286");
  EXPECT_EQ(events[2]["event"], "summary");
  EXPECT_EQ(events[3]["event"], "run_summary");
  EXPECT_EQ(events[3]["demos"], 1);
}

// Every byte's readable form is printable ASCII, and every byte survives
// the raw escaping through a real JSON parser.
TEST(LogFormats, EveryByteIsReadableAndKeptLosslessly) {
  std::string all;
  // Starts at 1 because zero ends a string in a demo and so cannot be part of printed text.
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  std::string readable;
  AppendReadable(readable, all);
  EXPECT_TRUE(IsPlainText(readable));
  // IsPlainText lets line feeds through, so this checks separately that the line feed among the
  // input bytes was replaced or dropped as well.
  EXPECT_EQ(readable.find('\n'), std::string::npos);
  std::string raw;
  AppendJsonRaw(raw, all);
  json value = json::parse(raw);
  // Goes all the way round: 255 bytes are escaped, parsed as JSON, and turned back into bytes by
  // BytesOfRaw.
  EXPECT_EQ(BytesOfRaw(value), all);
}

TEST(LogFormats, FileNamesInJsonAreUtf8) {
  std::string name;
  // Names are treated as UTF-8, not byte by byte like raw text: the valid pair C3 A9 is kept as
  // one letter, while the stray FF becomes the replacement character U+FFFD, whose bytes are EF BF
  // BD.
  AppendJsonName(name, "caf\xc3\xa9 \"x\"\xff.dem");
  json value = json::parse(name);
  EXPECT_EQ(value.get<std::string>(), "caf\xc3\xa9 \"x\"\xef\xbf\xbd.dem");
}

// Checks one jsonl log against the event layout: every line an object with
// the common fields, prints with their kind, text and raw bytes.
void ExpectWellFormedEvents(const std::string& log) {
  // Looks only at shape and types, never at particular values, so it works for recordings and
  // damaged demos whose content is not known beforehand.
  for (const json& event : ParseLines(log)) {
    ASSERT_TRUE(event.is_object());
    ASSERT_TRUE(event["event"].is_string());
    std::string kind = event["event"];
    EXPECT_TRUE(kind == "print" || kind == "level" || kind == "disconnect" ||
                kind == "reconnect" || kind == "stop" || kind == "notice" ||
                kind == "error" || kind == "frag" || kind == "summary" ||
                kind == "run_summary")
        << kind;
    if (kind == "notice" || kind == "error") {
      EXPECT_TRUE(event["message"].is_string());
    }
    if (kind == "run_summary") {
      EXPECT_TRUE(event["players"].is_array());
      // This event covers the whole run and belongs to no single demo, so the per-demo checks
      // below are skipped.
      continue;
    }
    EXPECT_TRUE(event["demo"].is_string());
    if (kind == "summary") {
      EXPECT_TRUE(event["maps"].is_array());
      EXPECT_TRUE(event["players"].is_array());
      // A summary stands for the demo as a whole, so it is not checked for a title or a time.
      continue;
    }
    // Null is allowed because a demo can print before any level has started; the time may be null
    // because NaN has no JSON form.
    EXPECT_TRUE(event["title"].is_string() || event["title"].is_null());
    EXPECT_TRUE(event["time"].is_number() || event["time"].is_null());
    EXPECT_TRUE(event["elapsed"].is_number() || event["elapsed"].is_null());
    if (kind == "frag") {
      EXPECT_TRUE(event["means"].is_string());
      EXPECT_TRUE(event["suicide"].is_boolean());
      EXPECT_TRUE(event["teamkill"].is_boolean());
    }
    if (kind == "print") {
      EXPECT_TRUE(event["chat"].is_boolean());
      EXPECT_TRUE(IsPlainText(event["text"].get<std::string>()));
      // Called for the check inside it, that each code point fits in a byte; the returned bytes
      // are not needed.
      BytesOfRaw(event["raw"]);
    }
  }
}

// Runs the program once per format over all the demos together, then checks the single log they
// share. The names must be usable from workDir, where the program runs.
void ExpectReadableLogs(const std::vector<std::string>& demos,
                        const std::string& workDir) {
  for (const char* format : {"text", "jsonl"}) {
    SCOPED_TRACE(format);
    // With -k the program reads on after a stop, so more of each damaged demo reaches the log and
    // gets checked.
    std::vector<std::string> args{"-f", format, "-k", "-o", "out.log"};
    args.insert(args.end(), demos.begin(), demos.end());
    RunResult run = RunScrivel(args, workDir, 600);
    EXPECT_FALSE(run.timedOut);
    // Status 1 is fine, since demos that stop are expected here; anything else means the program
    // ended in some other way.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
    std::string log = ReadFileBytes(workDir + "/out.log");
    // The std::string is needed for comparing characters; two const char pointers would be
    // compared by address.
    if (std::string(format) == "text") {
      EXPECT_TRUE(IsPlainText(log));
    } else {
      ExpectWellFormedEvents(log);
    }
  }
}

TEST(LogFormats, TheRealRecordingsGiveValidLogs) {
  // Collected only to find out whether there is any corpus at all; the runs below ask for the
  // files again by kind.
  std::vector<std::string> demos;
  for (const char* kind : {"dem", "qwd", "dm2"}) {
    for (const std::string& file : CorpusFiles(kind)) demos.push_back(file);
  }
  if (demos.empty()) GTEST_SKIP() << "no corpus (set SCRIVEL_CORPUS)";
  // Quake II message 19 would end the run early: each kind on its own.
  for (const char* kind : {"dem", "qwd", "dm2"}) {
    SCOPED_TRACE(kind);
    ScratchDir dir;
    ExpectReadableLogs(CorpusFiles(kind), dir.path);
  }
}

// Damaged demos: copies of builder demos with bytes overwritten by a fixed
// pseudo-random sequence, so every run sees the same inputs.
TEST(LogFormats, DamagedDemosGiveValidLogs) {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (const FormatCase& c : Cases()) {
    std::string file = c.file;
    // The last three characters are the extension, "dem" from "a.dem", which tells the program
    // what kind of demo each damaged copy is.
    seeds.emplace_back(file.substr(file.size() - 3), c.demo);
  }
  ScratchDir dir;
  std::vector<std::string> names;
  std::uint32_t state = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps at 32 bits, which gives the same sequence on each platform.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps, so the lowest eight are thrown
    // away and 24 better ones remain.
    return state >> 8;
  };
  for (const auto& [kind, seed] : seeds) {
    for (int copy = 0; copy < 20; ++copy) {
      Bytes damaged = seed;
      // Makes one to four overwrites, depending on the copy: copy 0 gets one, copy 3 four, copy 4
      // one again.
      for (int flip = 0; flip < 1 + copy % 4; ++flip) {
        // The right side of an assignment is evaluated first, so the first number drawn is the new
        // byte and the second its position. Keeping this order fixed keeps the damaged files the
        // same from run to run.
        damaged[next() % damaged.size()] = static_cast<std::uint8_t>(next());
      }
      // The number counts the names kept so far, so a copy that is left out does not use one up,
      // and a following copy of the same kind overwrites its file.
      std::string name = std::to_string(names.size()) + "." + kind;
      WriteFileBytes(dir.Path(name), damaged);
      // A Quake II assertion ends the run, so those copies are left out.
      if (kind != "dm2" ||
          std::find(damaged.begin(), damaged.end(), 19) == damaged.end()) {
        // The search takes any byte of value 19, not only one in an opcode's place. Some harmless
        // copies are lost that way, but no assertion can cut the shared run short.
        names.push_back(name);
      }
    }
  }
  ExpectReadableLogs(names, dir.path);
}

}  // namespace
}  // namespace scrivel::test

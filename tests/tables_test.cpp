// --tables DIR end to end: the six CSV files' headers and quoting, their
// rows against the JSON Lines log of the same run, the one row of a demo
// not read whole, an archive's members, the same tables on any number of
// threads, and the files' safety as outputs of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "demo_builder.h"
#include "jsonl_bytes.h"
#include "scrivel_run.h"
#include "table_files.h"
#include "test_archives.h"

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One CSV file as RFC 4180 has it: records end in CR LF, a field with a
// quote, a comma, a CR or a LF is quoted and its quotes doubled.
struct Csv {
  // The column names of the first record, in file order; At looks a column up by these names, so
  // the tests don't depend on column positions unless they compare whole rows.
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // Finds the column by a linear search of the header. The row index is not checked, so a test
  // must assert the number of rows before it asks for one. An unknown column gives a marker text
  // that no expected value equals, so a misspelt name shows up as a failed comparison; the text is
  // static because a reference to it is returned.
  const std::string& At(std::size_t row, const std::string& column) const {
    for (std::size_t at = 0; at < header.size(); ++at)
      if (header[at] == column) return rows[row][at];
    static const std::string kNone = "(no such column)";
    return kNone;
  }
};

// Walks the text once with one index, field by field, and checks the form as it goes: an unquoted
// field may hold neither a quote nor a line feed, and a field ends at a comma or at CR LF. It is
// strict on purpose of the tests that use it: a bare LF is a failure, not a record end.
Csv ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t at = 0;
  while (at < text.size()) {
    // A field is quoted only if the quote is its first character. Inside, a doubled quote stands
    // for one and any other quote ends the field, so "a ""b""" reads as a "b"; commas, CR and LF
    // are plain content here.
    if (text[at] == '"') {
      for (++at; at < text.size(); ++at) {
        if (text[at] != '"') {
          field += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '"') {
          field += '"';
          ++at;
        } else {
          break;
        }
      }
      // Steps over the closing quote, so that the check below sees the comma or the CR LF after
      // it.
      ++at;
    } else {
      // Takes nothing when the field is empty: for "a," and then CR LF, the second pass stops at
      // the CR at once and an empty second field is stored.
      while (at < text.size() && text[at] != ',' && text[at] != '\r') {
        EXPECT_TRUE(text[at] != '"' && text[at] != '\n')
            << "unquoted quote or line feed at " << at;
        field += text[at++];
      }
    }
    record.push_back(std::move(field));
    // A moved-from string has no specified content, so it is cleared before the next field is
    // gathered in it.
    field.clear();
    if (at < text.size() && text[at] == ',') {
      ++at;
    } else {
      EXPECT_EQ(text.substr(at, 2), "\r\n") << "record not ended at " << at;
      // Moves on even when the check above failed, so that the loop still ends on malformed text.
      at += 2;
      records.push_back(std::move(record));
      record.clear();
    }
  }
  Csv csv;
  // An empty text gives neither header nor rows; front() would not be valid on it.
  if (records.empty()) return csv;
  csv.header = records.front();
  csv.rows.assign(records.begin() + 1, records.end());
  // At indexes a row by the header's column number, so each row must be as wide as the header.
  for (const auto& row : csv.rows) EXPECT_EQ(row.size(), csv.header.size());
  return csv;
}

// The base names of the CSV files. ReadTables uses them as keys, and the thread test joins the
// files in this order.
constexpr const char* kTables[] = {"demos", "levels", "prints",
                                   "frags", "scores", "players"};

std::map<std::string, Csv> ReadTables(const std::string& folder) {
  std::map<std::string, Csv> tables;
  for (const char* table : kTables)
    tables[table] = ParseCsv(ReadFileBytes(folder + "/" + table + ".csv"));
  return tables;
}

// Gives two lower-case digits for each byte, high half first, as the raw_hex columns have them:
// "Bo" is 426f.
std::string Hex(const std::string& bytes) {
  std::string hex;
  // Unsigned, since a byte over 0x7F in a signed char would be negative and give an index outside
  // the digits.
  for (unsigned char c : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// Quake messages of the demos built here.
Bytes Time(float seconds) {
  // The float goes in as its IEEE bit pattern, not as a converted integer: 1.5 is 0x3FC00000.
  return Msg().U8(7).U32(std::bit_cast<std::uint32_t>(seconds));
}
Bytes ServerInfo(std::string_view title) {
  // Message 11 with protocol 15, room for 8 players, the game type and the title, then two lists
  // of names, models and sounds, each ended by an empty string. The first model is the map's own
  // file, from which the tests expect the map name e1m1; the last empty string is a sound list
  // with nothing in it.
  return Msg()
      .U8(11)
      .I32(15)
      .U8(8)
      .U8(1)
      .Str(title)
      .Str("maps/e1m1.bsp")
      .Str("")
      .Str("");
}
Bytes Name(unsigned slot, std::string_view name) {
  // Message 13 gives the player in a slot a name. The slots used here, 0 to 2, are what the
  // speaker_slot, killer_slot and victim_slot columns show.
  return Msg().U8(13).U8(slot).Str(name);
}
Bytes Frags(unsigned slot, unsigned frags) {
  // Message 14 sets a slot's score to a total; it does not add to it. A slot that never gets one
  // is what has_frags false stands for.
  return Msg().U8(14).U8(slot).U16(frags);
}
Bytes Print(std::string_view text) { return Msg().U8(8).Str(text); }

// Chat that needs quoting (a speaker whose name holds a line feed, words
// with quotes and commas), a death, scores and a title with a comma.
Bytes ChatAndDeathDemo() {
  // Three blocks: the setup without a time, the chat at 1.5 and the death at 2.25, so that the
  // length is 0.75. The chat's text is split after \x01 because a hex escape takes every hex digit
  // that follows, and the b of "boo" is one. Only Ann, slot 1, gets a score. Many expected values
  // below depend on this demo, so a change here changes them too.
  return QuakeDemo(
      {QuakeBlock(Concat({ServerInfo("The \"Slipgate\", Complex"),
                          Name(0, "boo\nboo"), Name(1, "Ann"), Name(2, "Bo")})),
       QuakeBlock(Concat({Time(1.5f), Print("\x01"
                                            "boo\nboo: hi, \"all\"\n")})),
       QuakeBlock(Concat(
           {Time(2.25f), Print("Bo rides Ann's rocket\n"), Frags(1, 1)}))});
}

// What one run left behind: its exit status and output, the tables parsed, and the JSON Lines log
// as raw bytes.
struct TablesRun {
  RunResult run;
  std::map<std::string, Csv> tables;
  std::string log;
};

// Runs the program in the scratch folder with the log and the tables both asked for, then reads
// them back at once, so a later run in the same folder may overwrite the files without changing
// this result. The exit status is left to the caller, since some tests expect a run that fails in
// part.
TablesRun RunWithTables(const ScratchDir& dir,
                        std::vector<std::string> arguments) {
  std::vector<std::string> all = {"-f",        "jsonl",    "-o",
                                  "log.jsonl", "--tables", "tables"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  TablesRun result;
  result.run = RunScrivel(all, dir.path, 300);
  result.tables = ReadTables(dir.Path("tables"));
  result.log = ReadFileBytes(dir.Path("log.jsonl"));
  return result;
}

// Picks the events of one kind, in log order. Each line must end in a line feed, the last one too,
// as the next start is worked out from its place. A line that is not whole JSON makes parse throw,
// which fails the test.
std::vector<json> EventsOf(const std::string& log, const std::string& kind) {
  std::vector<json> events;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    json event = json::parse(log.substr(start, end - start));
    if (event["event"] == kind) events.push_back(event);
    start = end + 1;
  }
  return events;
}

TEST(Tables, EachFileHasItsHeaderAndTheSchemaInEveryRow) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("chat.dem"), ChatAndDeathDemo());
  TablesRun got = RunWithTables(dir, {"chat.dem"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const std::map<std::string, std::string> headers = {
      {"demos",
       "schema,demo,path,member,kind,protocol,length,read_whole,reason,sha256"},
      {"levels",
       "schema,demo,level,time,elapsed,protocol,map,title,title_raw_hex"},
      {"prints",
       "schema,demo,level,time,elapsed,print_level,chat,team,text,raw_hex,"
       "speaker,speaker_slot"},
      {"frags",
       "schema,demo,level,time,elapsed,killer,killer_slot,victim,victim_slot,"
       "means,suicide,teamkill"},
      {"scores", "schema,demo,level,map,player,has_frags,frags"},
      {"players",
       "schema,demo,player,player_raw_hex,has_frags,frags,kills,deaths,"
       "suicides,teamkills"},
  };
  for (const auto& [table, header] : headers) {
    // The header is compared as raw bytes up to the first CR LF, so the order of the columns is
    // fixed as well as their names.
    std::string text = ReadFileBytes(dir.Path("tables/" + table + ".csv"));
    EXPECT_EQ(text.substr(0, text.find("\r\n")), header) << table;
    const Csv& csv = got.tables[table];
    EXPECT_FALSE(csv.rows.empty()) << table;
    for (std::size_t row = 0; row < csv.rows.size(); ++row)
      EXPECT_EQ(csv.At(row, "schema"), "1") << table;
  }
  const Csv& demos = got.tables["demos"];
  ASSERT_EQ(demos.rows.size(), 1u);
  // The digest is compared with itself here, only to fill its place in the row; its value is
  // tested against sha256sum in another test. The length 0.75 is 2.25 less 1.5.
  EXPECT_EQ(demos.rows[0], (std::vector<std::string>{
                               "1", "0", "chat.dem", "", "dem", "15", "0.75",
                               "true", "", demos.At(0, "sha256")}));
  const Csv& levels = got.tables["levels"];
  ASSERT_EQ(levels.rows.size(), 1u);
  EXPECT_EQ(levels.At(0, "map"), "e1m1");
  EXPECT_EQ(levels.At(0, "title"), "The \"Slipgate\", Complex");
  EXPECT_EQ(levels.At(0, "title_raw_hex"), Hex("The \"Slipgate\", Complex"));
  const Csv& scores = got.tables["scores"];
  // One row for each of the three names, by slot here, so Ann of slot 1 is the second.
  ASSERT_EQ(scores.rows.size(), 3u);
  EXPECT_EQ(scores.rows[1], (std::vector<std::string>{"1", "0", "0", "e1m1",
                                                      "Ann", "true", "1"}));
  // Bo has a name but never got a score message, which is not the same as a score of 0.
  EXPECT_EQ(scores.At(2, "has_frags"), "false");
  const Csv& players = got.tables["players"];
  ASSERT_EQ(players.rows.size(), 3u);
  // In the order first seen: the death's names come before the scores'.
  EXPECT_EQ(players.rows[0],
            (std::vector<std::string>{"1", "0", "Ann", Hex("Ann"), "true", "1",
                                      "1", "0", "0", "0"}));
  EXPECT_EQ(players.rows[1],
            (std::vector<std::string>{"1", "0", "Bo", Hex("Bo"), "false", "0",
                                      "0", "1", "0", "0"}));
  // The readable name has a blank for the line feed, while the hex column keeps the byte as it
  // was; only the latter tells this name from a true "boo boo".
  EXPECT_EQ(players.At(2, "player"), "boo boo");
  EXPECT_EQ(players.At(2, "player_raw_hex"), Hex("boo\nboo"));
}

// Readable text holds no line feed (a name's is a blank, and lines end at
// theirs), so the line feed and the carriage return are the field cases'.
TEST(Tables, ChatWithQuotesCommasAndALineFeedIsQuotedAsRfc4180Has) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("chat.dem"), ChatAndDeathDemo());
  TablesRun got = RunWithTables(dir, {"chat.dem"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  // Searched as raw bytes, since ParseCsv would take away the very quoting under test. The elapsed
  // time is 0 because the chat comes at the demo's first time, 1.5.
  std::string prints = ReadFileBytes(dir.Path("tables/prints.csv"));
  // The name's line feed cuts the game's line in two, as in the JSON Lines
  // log; both parts are the speaker's.
  EXPECT_NE(
      prints.find("\r\n1,0,0,1.5,0,-1,false,false,\"boo: hi, \"\"all\"\"\"," +
                  Hex("boo: hi, \"all\"\n") + ",boo boo,0\r\n"),
      std::string::npos)
      << prints;
  const Csv& csv = got.tables["prints"];
  // Two rows for the chat, cut at the name's line feed, and one for the death's line.
  ASSERT_EQ(csv.rows.size(), 3u);
  EXPECT_EQ(csv.At(1, "text"), "boo: hi, \"all\"");
  EXPECT_EQ(csv.At(1, "speaker"), "boo boo");
  EXPECT_EQ(csv.At(1, "chat"), "false");  // no 0x01 on the name's second line
  EXPECT_EQ(csv.At(0, "chat"), "true");
  EXPECT_EQ(csv.At(0, "time"), "1.5");
  std::string frags = ReadFileBytes(dir.Path("tables/frags.csv"));
  EXPECT_NE(frags.find("\r\n1,0,0,2.25,0.75,Ann,1,Bo,2,rocket,false,false\r\n"),
            std::string::npos)
      << frags;

  // A text and the exact field it must become, quotes included.
  struct Case {
    std::string text;
    std::string field;
  };
  // Each character that calls for quoting is tried alone. Plain and empty texts stay without
  // quotes.
  for (const Case& c : std::vector<Case>{{"plain", "plain"},
                                         {"", ""},
                                         {"a,b", "\"a,b\""},
                                         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                         {"two\nlines", "\"two\nlines\""},
                                         {"cr\r", "\"cr\r\""}}) {
    std::string field;
    // The function appends to the string it is given, so each case starts with a new, empty one.
    AppendCsvField(field, c.text);
    EXPECT_EQ(field, c.field) << c.text;
  }
}

// Every print and frag of the JSON Lines log, in order, is a row of the
// tables with the same demo, level, time, text and facts.
void ExpectRowsEqualTheLog(const TablesRun& got) {
  // Compares by position: the row and the event with the same index must agree, so a wrong order
  // fails as surely as a wrong value. The ASSERTs on the counts keep the indexes valid, but they
  // leave only this function, and the calling test goes on after it.
  std::vector<json> prints = EventsOf(got.log, "print");
  std::vector<json> frags = EventsOf(got.log, "frag");
  const Csv& printRows = got.tables.at("prints");
  const Csv& fragRows = got.tables.at("frags");
  const Csv& demos = got.tables.at("demos");
  ASSERT_EQ(printRows.rows.size(), prints.size());
  ASSERT_EQ(fragRows.rows.size(), frags.size());
  // Uses the demo column as a row index into the demos table, which tests that the number is the
  // position of the demo's row. The log names a demo by its path, with "/" and the member added
  // for one in an archive, such as cup.zip/day1/final.dem.
  auto demoOf = [&](const Csv& csv, std::size_t row) {
    std::size_t demo = std::stoul(csv.At(row, "demo"));
    std::string member = demos.At(demo, "member");
    return demos.At(demo, "path") + (member.empty() ? "" : "/" + member);
  };
  // A time the log has as null is an empty field in the tables; any other must be spelt just as in
  // the log.
  auto seconds = [](const json& value) {
    return value.is_null() ? std::string() : value.dump();
  };
  for (std::size_t at = 0; at < prints.size(); ++at) {
    const json& print = prints[at];
    SCOPED_TRACE(print.dump());
    EXPECT_EQ(demoOf(printRows, at), print["demo"]);
    // Compared as numbers, so 0 and 0.0 agree. Each print must have a time: an empty field or a
    // null would throw here.
    EXPECT_EQ(std::stod(printRows.At(at, "time")), print["time"].get<double>());
    EXPECT_EQ(std::stod(printRows.At(at, "elapsed")),
              print["elapsed"].get<double>());
    EXPECT_EQ(printRows.At(at, "text"), print["text"]);
    // The two files write the raw bytes differently, so the log's field is turned back into bytes
    // before both are compared as hex.
    EXPECT_EQ(printRows.At(at, "raw_hex"),
              Hex(BytesOfRawField(print["raw"].get<std::string>())));
    EXPECT_EQ(printRows.At(at, "chat"), print["chat"].dump());
    EXPECT_EQ(printRows.At(at, "team"), print["team"].dump());
    // The log leaves the level out when a print has none, and the table writes -1. A missing
    // speaker's slot is -1 too, as 0 is a true slot.
    EXPECT_EQ(printRows.At(at, "print_level"),
              print.contains("level") ? print["level"].dump() : "-1");
    const json& speaker = print["speaker"];
    EXPECT_EQ(printRows.At(at, "speaker"),
              speaker.is_null() ? "" : speaker["name"].get<std::string>());
    EXPECT_EQ(printRows.At(at, "speaker_slot"),
              speaker.is_null() ? "-1" : speaker["slot"].dump());
  }
  std::vector<json> levels = EventsOf(got.log, "level");
  const Csv& levelRows = got.tables.at("levels");
  ASSERT_EQ(levelRows.rows.size(), levels.size());
  for (std::size_t at = 0; at < levels.size(); ++at) {
    const json& level = levels[at];
    SCOPED_TRACE(level.dump());
    EXPECT_EQ(demoOf(levelRows, at), level["demo"]);
    EXPECT_EQ(levelRows.At(at, "time"), seconds(level["time"]));
    EXPECT_EQ(levelRows.At(at, "elapsed"), seconds(level["elapsed"]));
    EXPECT_EQ(levelRows.At(at, "title"), level["title"]);
    EXPECT_EQ(levelRows.At(at, "title_raw_hex"),
              Hex(BytesOfRawField(level["raw"].get<std::string>())));
    EXPECT_EQ(levelRows.At(at, "map"),
              level["map"].is_null() ? "" : level["map"].get<std::string>());
    EXPECT_EQ(levelRows.At(at, "protocol"), level["protocol"].dump());
  }
  // Each demo's summary gives its scores and players.
  std::size_t scores = 0;
  std::size_t players = 0;
  // Only the numbers of score and player rows are compared with the summaries; their values are
  // tested on the built demo.
  for (const json& summary : EventsOf(got.log, "summary")) {
    for (const json& map : summary["maps"]) scores += map["scores"].size();
    players += summary["players"].size();
  }
  EXPECT_EQ(got.tables.at("scores").rows.size(), scores);
  EXPECT_EQ(got.tables.at("players").rows.size(), players);
  for (std::size_t at = 0; at < frags.size(); ++at) {
    const json& frag = frags[at];
    SCOPED_TRACE(frag.dump());
    EXPECT_EQ(demoOf(fragRows, at), frag["demo"]);
    EXPECT_EQ(fragRows.At(at, "time"), seconds(frag["time"]));
    for (const char* name : {"killer", "victim"}) {
      EXPECT_EQ(fragRows.At(at, name),
                frag[name].is_null() ? "" : frag[name].get<std::string>());
      // The slot is looked at apart from the name, since either may be null without the other: no
      // name is an empty field, no slot is -1.
      std::string slot = std::string(name) + "_slot";
      EXPECT_EQ(fragRows.At(at, slot),
                frag[slot].is_null() ? "-1" : frag[slot].dump());
    }
    EXPECT_EQ(fragRows.At(at, "means"), frag["means"]);
    EXPECT_EQ(fragRows.At(at, "suicide"), frag["suicide"].dump());
    EXPECT_EQ(fragRows.At(at, "teamkill"), frag["teamkill"].dump());
  }
}

TEST(Tables, PrintsAndFragsEqualTheJsonLinesLog) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("chat.dem"), ChatAndDeathDemo());
  // The built demo comes first, so that the comparison is made even where there is no corpus and
  // the rest is skipped.
  TablesRun built = RunWithTables(dir, {"chat.dem"});
  ASSERT_EQ(built.run.status, 0) << built.run.err;
  ExpectRowsEqualTheLog(built);
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  TablesRun corpus = RunWithTables(dir, {"-k", CorpusDir()});
  ExpectRowsEqualTheLog(corpus);
  // Two empty tables would equal an empty log, so the corpus must give a fair number of rows for
  // the comparison to mean something.
  EXPECT_GT(corpus.tables["prints"].rows.size(), 1000u);
  EXPECT_GT(corpus.tables["frags"].rows.size(), 100u);
}

TEST(Tables, ADemoNotReadWholeIsOneRowThatSaysWhy) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("empty.dem"), std::string());
  Bytes good = ChatAndDeathDemo();
  WriteFileBytes(dir.Path("good.dem"), good);
  WriteGzip(dir.Path("cut.dem.gz"), good);
  std::string packed = ReadFileBytes(dir.Path("cut.dem.gz"));
  // A gzip file ends in eight bytes, a checksum and a length. Without the last six the compressed
  // data is still there but its end can't be checked, so the demo has a kind, a protocol and rows
  // and yet is not read whole.
  WriteFileBytes(dir.Path("cut.dem.gz"), packed.substr(0, packed.size() - 6));
  WriteFileBytes(
      dir.Path("unknown.dem"),
      QuakeDemo({QuakeBlock(Concat({ServerInfo("Start"), Msg().U8(0x40)}))}));
  // missing.dem is never written. The good demo comes last, to show that the failures before it
  // don't stop the run or shift its number.
  TablesRun got = RunWithTables(dir, {"empty.dem", "cut.dem.gz", "missing.dem",
                                      "unknown.dem", "good.dem"});
  EXPECT_EQ(got.run.status, 1);
  const Csv& demos = got.tables["demos"];
  ASSERT_EQ(demos.rows.size(), 5u) << got.run.err;
  const char* names[] = {"empty.dem", "cut.dem.gz", "missing.dem",
                         "unknown.dem", "good.dem"};
  for (std::size_t row = 0; row < demos.rows.size(); ++row) {
    SCOPED_TRACE(names[row]);
    EXPECT_EQ(demos.At(row, "path"), names[row]);
    EXPECT_EQ(demos.At(row, "demo"), std::to_string(row));
    std::string reason = demos.At(row, "reason");
    // Only the last, good.dem, is whole; each of the others must have a reason and read_whole
    // false.
    bool whole = row == 4;
    EXPECT_EQ(demos.At(row, "read_whole"), whole ? "true" : "false");
    EXPECT_EQ(reason.empty(), whole);
    // The reason is standard error's for the demo.
    if (!whole) {
      // The name, the reason and the line feed are searched for together, so the table's reason
      // must be the whole message and not a part of it.
      EXPECT_NE(got.run.err.find(std::string("scrivel: ") + names[row] + ": " +
                                 reason + "\n"),
                std::string::npos)
          << got.run.err;
    }
  }
  EXPECT_EQ(demos.At(2, "kind"), "");  // never opened
  EXPECT_EQ(demos.At(2, "sha256"), "");
  // The empty file was opened and so has a digest, though it has no demo in it; the missing one
  // has none.
  EXPECT_EQ(demos.At(0, "sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An outside program gives the digest to compare with. It prints the digest, two blanks and the
  // file name.
  RunResult sum = RunProgram("/usr/bin/sha256sum", {"good.dem"}, dir.path);
  EXPECT_EQ(sum.out, demos.At(4, "sha256") + "  good.dem\n");
  // The damaged archive's demo is as far as its data goes.
  EXPECT_EQ(demos.At(1, "kind"), "dem");
  EXPECT_EQ(demos.At(1, "protocol"), "15");
  EXPECT_NE(demos.At(1, "sha256"), "");
  ExpectRowsEqualTheLog(got);
}

TEST(Tables, AnArchivesDemosAreItsMembers) {
  ScratchDir dir;
  Bytes demo = ChatAndDeathDemo();
  // The text file must give no row, and the member named with a backslash must be shown with a
  // slash.
  WriteZip(dir.Path("cup.zip"), {{"day1/final.dem", demo},
                                 {"notes.txt", Bytes{'x'}},
                                 {"day2\\semi.dem", demo}});
  WriteGzip(dir.Path("one.dem.gz"), demo);
  // A plain demo with .zip inside its name, which must not be taken for an archive.
  WriteFileBytes(dir.Path("cup.zip.dem"), demo);
  TablesRun got = RunWithTables(dir, {"cup.zip", "one.dem.gz", "cup.zip.dem"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const Csv& demos = got.tables["demos"];
  // Two from the zip, one from the gzip file, whose member is empty as it holds just one stream,
  // and the plain demo.
  ASSERT_EQ(demos.rows.size(), 4u);
  std::vector<std::vector<std::string>> expected = {
      {"cup.zip", "day1/final.dem", "dem"},
      {"cup.zip", "day2/semi.dem", "dem"},
      {"one.dem.gz", "", "dem"},
      {"cup.zip.dem", "", "dem"},
  };
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(demos.At(row, "path"), expected[row][0]);
    EXPECT_EQ(demos.At(row, "member"), expected[row][1]);
    EXPECT_EQ(demos.At(row, "kind"), expected[row][2]);
    // The digest is of the demo's bytes, not the archive's.
    EXPECT_EQ(demos.At(row, "sha256"), demos.At(3, "sha256"));
  }
  // Each demo's rows carry its own number.
  const Csv& prints = got.tables["prints"];
  // Four copies of a demo with three prints each. The rows come demo by demo, so row / 3 is the
  // demo's number: rows 3 to 5 belong to demo 1.
  ASSERT_EQ(prints.rows.size(), 12u);
  for (std::size_t row = 0; row < prints.rows.size(); ++row)
    EXPECT_EQ(prints.At(row, "demo"), std::to_string(row / 3));
  ExpectRowsEqualTheLog(got);
}

TEST(Tables, EightJobsGiveTheTablesOfOne) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  ScratchDir dir;
  // Runs the whole corpus with the given options and returns all the tables as one string. Each
  // call needs a folder name of its own, which also names its log.
  auto tablesOf = [&](std::vector<std::string> options,
                      const std::string& folder) {
    options.insert(options.end(),
                   {"-q", "-k", "-f", "summary", "-o", folder + ".log",
                    "--tables", folder, CorpusDir()});
    RunResult run = RunScrivel(options, dir.path, 600);
    // Status 1 is let through, as a run has it when some demos are not read whole; only 2 is a
    // failure here.
    EXPECT_NE(run.status, 2) << run.err;
    std::string all;
    for (const char* table : kTables)
      all += ReadFileBytes(dir.Path(folder + "/" + table + ".csv"));
    return all;
  };
  std::string one = tablesOf({"-j", "1"}, "one");
  // Makes sure that there is something to compare. The comparisons use EXPECT_TRUE with ==, so a
  // difference doesn't print both texts in full.
  EXPECT_GT(one.size(), 100000u);
  EXPECT_TRUE(tablesOf({"-j", "8"}, "eight") == one);
  // A file walked in chunks gives the rows of one walk.
  ScopedEnv chunks(kChunkBytesHook, "65536");
  EXPECT_TRUE(tablesOf({"-j", "4"}, "chunked") == one);
}

TEST(Tables, WithTablesTheLogIsTheLogWithout) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  ScratchDir dir;
  for (std::vector<std::string> options : std::vector<std::vector<std::string>>{
           {"-f", "raw"},
           {"-f", "text", "-c"},
           {"-f", "jsonl", "--min-level", "2"},
           {"-f", "summary"}}) {
    options.insert(options.end(), {"-j", "4", "-o", "log", CorpusDir()});
    RunResult without = RunScrivel(options, dir.path, 600);
    // Read before the second run, which writes to the same log file.
    std::string log = ReadFileBytes(dir.Path("log"));
    // Put in front, so the rest of the command line is the same in both runs. This moves the
    // format's name to index 3, which the failure message below prints.
    options.insert(options.begin(), {"--tables", "tables"});
    RunResult with = RunScrivel(options, dir.path, 600);
    EXPECT_TRUE(ReadFileBytes(dir.Path("log")) == log) << options[3];
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.status, without.status);
    EXPECT_TRUE(FileExists(dir.Path("tables/prints.csv")));
  }
}

// A run that SIGTERM stops writes the tables of what its log holds: the
// file being read has its rows up to the log's last line, and its demos row
// says that it was not read whole.
TEST(Tables, AnInterruptedRunKeepsTheRowsOfItsLog) {
  ScratchDir dir;
  ByteWriter demo;
  // Two million lines make the file long enough to read that a signal can arrive in the middle of
  // it.
  for (int i = 0; i < 2000000; ++i)
    demo.Append(QwReadBlock(
        Msg().U8(8).U8(2).Str("line " + std::to_string(i) + " of the demo\n")));
  WriteFileBytes(dir.Path("first.dem"), ChatAndDeathDemo());
  WriteFileBytes(dir.Path("long.qwd"), demo.bytes);
  int stopped = 0;
  // Ends with the first round that stops the run inside the long demo. The waits double from 60 ms
  // to 7680 ms in the eighth round.
  for (int round = 0; round < 8 && stopped == 0; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must not return into the test framework, so it leaves with _exit, which skips
      // the parent's exit handlers. 120 is not the status looked for below, so such a round
      // doesn't count.
      if (chdir(dir.path.c_str()) != 0) _exit(120);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      ExecScrivel({"-j", "1", "-f", "jsonl", "-o", "log.jsonl", "--tables",
                   "tables", "first.dem", "long.qwd"});
    }
    // Later in each round, until the signal finds the long demo being read
    // (a slow build, under a sanitizer say, takes longer to get there).
    std::this_thread::sleep_for(std::chrono::milliseconds(60 << round));
    kill(pid, SIGTERM);
    int status = 0;
    // The child must have ended before its files are read, or they could still be changing.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // 143 is 128 plus 15, the number of SIGTERM, given as a normal exit status. A run that
    // finished before the signal, or that the signal killed outright, doesn't match, and the next
    // round tries again.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 143) continue;
    TablesRun got;
    got.tables = ReadTables(dir.Path("tables"));
    got.log = ReadFileBytes(dir.Path("log.jsonl"));
    // Also done when the long demo had not begun: the tables and the log must agree wherever the
    // run was stopped.
    ExpectRowsEqualTheLog(got);
    const Csv& demos = got.tables["demos"];
    // Stopped before the long demo began: nothing of it in either.
    if (demos.rows.size() < 2) continue;
    ++stopped;
    ASSERT_EQ(demos.rows.size(), 2u);
    EXPECT_EQ(demos.At(0, "read_whole"), "true");
    EXPECT_EQ(demos.At(1, "read_whole"), "false");
    EXPECT_EQ(demos.At(1, "reason"), "interrupted");
  }
  // Without this the test would pass even if no round had ever hit the long demo.
  EXPECT_GT(stopped, 0);
}

TEST(Tables, NoTableFileIsEverADemoOrTheLog) {
  ScratchDir dir;
  Bytes demo = ChatAndDeathDemo();
  WriteFileBytes(dir.Path("a.dem"), demo);
  fs::create_directories(dir.Path("tables"));
  // A table file that is a hard link to the demo read; the log as a table.
  ASSERT_EQ(
      link(dir.Path("a.dem").c_str(), dir.Path("tables/frags.csv").c_str()), 0);
  // The hard link has another path but is the same file, so a comparison of names would not find
  // it; writing the table would destroy the demo.
  RunResult linked =
      RunScrivel({"--tables", "tables", "-o", "log", "a.dem"}, dir.path);
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(
      linked.err,
      "scrivel: will not overwrite tables/frags.csv: it is a demo file\n");
  // The message is not enough: the demo's bytes must be unchanged as well.
  EXPECT_TRUE(ReadFileBytes(dir.Path("a.dem")) ==
              std::string(demo.begin(), demo.end()));
  // Removes only the link's name, and a.dem stays. Each case clears its own obstacle, so that the
  // next one fails for its own reason.
  std::remove(dir.Path("tables/frags.csv").c_str());

  RunResult logged = RunScrivel(
      {"--tables", "tables", "-o", "tables/prints.csv", "a.dem"}, dir.path);
  EXPECT_EQ(logged.status, 1);
  EXPECT_NE(logged.err.find("tables/prints.csv"), std::string::npos)
      << logged.err;
  // And where the table is not there yet, the log's own check refuses it.
  std::remove(dir.Path("tables/prints.csv").c_str());
  RunResult fresh = RunScrivel(
      {"--tables", "tables", "-o", "tables/prints.csv", "a.dem"}, dir.path);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(
      fresh.err,
      "scrivel: Will not overwrite tables/prints.csv: the run reads it\n");
  // A log beside the tables is emptied only once they are found safe.
  WriteFileBytes(dir.Path("kept.log"), std::string("kept"));
  std::remove(dir.Path("tables/scores.csv").c_str());
  ASSERT_EQ(
      link(dir.Path("a.dem").c_str(), dir.Path("tables/scores.csv").c_str()),
      0);
  // The outcome of the run is not looked at; what counts is that the old log still has its content
  // after the tables were refused.
  RunScrivel({"--tables", "tables", "-o", "kept.log", "a.dem"}, dir.path);
  EXPECT_EQ(ReadFileBytes(dir.Path("kept.log")), "kept");
  std::remove(dir.Path("tables/scores.csv").c_str());

  // A folder that cannot be made is said before anything is read.
  WriteFileBytes(dir.Path("file"), std::string("x"));
  RunResult blocked =
      RunScrivel({"--tables", "file/sub", "-o", "log", "a.dem"}, dir.path);
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_NE(blocked.err.find("file/sub"), std::string::npos) << blocked.err;

  // A table that cannot be written at the end: status 1, said.
  if (access("/dev/full", W_OK) == 0) {
    fs::create_directories(dir.Path("full"));
    // Only the levels table leads to the device, so the message must name that very file.
    ASSERT_EQ(symlink("/dev/full", dir.Path("full/levels.csv").c_str()), 0);
    RunResult full =
        RunScrivel({"--tables", "full", "-o", "log", "a.dem"}, dir.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("could not write the table full/levels.csv"),
              std::string::npos)
        << full.err;
  }
}

}  // namespace
}  // namespace scrivel::test

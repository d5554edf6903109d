/*
 * Writes the run's tables as CSV files in two stages. Opening makes the folder, opens each file
 * with its contents untouched and checks it against the run's inputs; writing later empties each
 * in turn, then sends its header and rows through a text buffer. One array pairs each file's name
 * and header with the function that writes its rows, and its order is also that of the
 * descriptors. The first write error is remembered per file and ends the whole job once that file
 * is closed.
 */
#include "table_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

#include "readable_text.h"

namespace scrivel {

namespace {

// A file's text goes out in pieces of this much, so that a run of many
// prints never holds a whole table's text at once.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;

// One file being written: text waits in the buffer, and error holds the first errno, 0 while all
// is well. The descriptor is only borrowed; WriteTableFiles closes it.
struct CsvFile {
  int descriptor = -1;
  std::string text;
  int error = 0;
};

bool WriteAll(CsvFile& file) {
  std::string_view left = file.text;
  while (!left.empty() && file.error == 0) {
    ssize_t wrote = write(file.descriptor, left.data(), left.size());
    if (wrote < 0) {
      // An interrupted write is tried again; any other error is stored, which ends the loop
      // through its condition.
      if (errno != EINTR) file.error = errno;
      continue;
    }
    // write may take fewer bytes than offered, so the loop goes on with what is left.
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Dropped after a failure too: the row functions go on without looking at error, and the buffer
  // would otherwise keep growing.
  file.text.clear();
  return file.error == 0;
}

void EndRow(CsvFile& file) {
  file.text += "\r\n";
  // Looked at only between rows, so the buffer can pass kWriteBytes by part of a row.
  if (file.text.size() >= kWriteBytes) WriteAll(file);
}

// The fields of a row, each behind a comma but the schema's.
void Schema(CsvFile& file) {
  // No comma in front, so this has to be the first call of each row.
  file.text += std::to_string(kTablesSchemaVersion);
}
void Text(CsvFile& file, std::string_view text) {
  file.text += ',';
  AppendCsvField(file.text, text);
}
void Number(CsvFile& file, long long number) {
  file.text += ',';
  file.text += std::to_string(number);
}
void Flag(CsvFile& file, bool flag) { file.text += flag ? ",true" : ",false"; }
// Seconds as the JSON Lines log writes them; a time the recording garbled
// is an empty field.
void Seconds(CsvFile& file, double seconds) {
  file.text += ',';
  // The comma is already written, so an infinite or NaN time still keeps its column.
  if (std::isfinite(seconds)) AppendJsonTime(file.text, seconds);
}
void Hex(CsvFile& file, std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  file.text += ',';
  for (char byte : bytes) {
    // char may be signed; without the cast a byte such as 0xE9 could shift to a negative index.
    auto c = static_cast<unsigned char>(byte);
    file.text += kDigits[c >> 4];
    file.text += kDigits[c & 0xF];
  }
}

// The calls here must follow the columns of this table's header in kTableFiles, one call per
// column, as in each row function below; nothing checks the two against each other. The demo
// column is the row's index, counted from 0.
void DemosRows(CsvFile& file, const DemoTables& tables) {
  for (std::size_t at = 0; at < tables.demos.size(); ++at) {
    const DemoRow& row = tables.demos[at];
    Schema(file);
    Number(file, static_cast<long long>(at));
    Text(file, row.path);
    Text(file, row.member);
    Text(file, row.kind);
    Number(file, row.protocol);
    Seconds(file, row.length);
    Flag(file, row.readWhole);
    Text(file, row.reason);
    Text(file, row.sha256);
    EndRow(file);
  }
}

void LevelsRows(CsvFile& file, const DemoTables& tables) {
  for (const LevelRow& row : tables.levels) {
    Schema(file);
    Number(file, row.demo);
    Number(file, row.level);
    Seconds(file, row.time);
    Seconds(file, row.elapsed);
    Number(file, row.protocol);
    Text(file, row.map);
    Text(file, row.title);
    Hex(file, row.titleRaw);
    EndRow(file);
  }
}

void PrintsRows(CsvFile& file, const DemoTables& tables) {
  for (const PrintRow& row : tables.prints) {
    Schema(file);
    Number(file, row.demo);
    Number(file, row.level);
    Seconds(file, row.time);
    Seconds(file, row.elapsed);
    Number(file, row.printLevel);
    Flag(file, row.chat);
    Flag(file, row.team);
    Text(file, row.text);
    Hex(file, row.raw);
    Text(file, row.speaker);
    Number(file, row.speakerSlot);
    EndRow(file);
  }
}

void FragsRows(CsvFile& file, const DemoTables& tables) {
  for (const FragRow& row : tables.frags) {
    Schema(file);
    Number(file, row.demo);
    Number(file, row.level);
    Seconds(file, row.time);
    Seconds(file, row.elapsed);
    Text(file, row.killer);
    Number(file, row.killerSlot);
    Text(file, row.victim);
    Number(file, row.victimSlot);
    Text(file, row.means);
    Flag(file, row.suicide);
    Flag(file, row.teamkill);
    EndRow(file);
  }
}

void ScoresRows(CsvFile& file, const DemoTables& tables) {
  for (const ScoreRow& row : tables.scores) {
    Schema(file);
    Number(file, row.demo);
    Number(file, row.level);
    Text(file, row.map);
    Text(file, row.player);
    // The flag goes before the number, which is written even when the flag is false, so a reader
    // has to look at has_frags first.
    Flag(file, row.hasFrags);
    Number(file, row.frags);
    EndRow(file);
  }
}

void PlayersRows(CsvFile& file, const DemoTables& tables) {
  for (const PlayerRow& row : tables.players) {
    Schema(file);
    Number(file, row.demo);
    Text(file, row.player);
    Hex(file, row.playerRaw);
    Flag(file, row.hasFrags);
    Number(file, row.frags);
    Number(file, row.kills);
    Number(file, row.deaths);
    Number(file, row.suicides);
    Number(file, row.teamkills);
    EndRow(file);
  }
}

// The files, their header rows and their rows, in the order of
// TableFiles::descriptors; the README's "Tables" section says the same.
struct TableFile {
  const char* name;
  const char* header;
  void (*rows)(CsvFile& file, const DemoTables& tables);
};
// A new table needs an entry here, a higher kTableCount and one more -1 in
// TableFiles::descriptors, because an element missing from that initialiser would be 0, which
// counts as an open descriptor.
constexpr TableFile kTableFiles[] = {
    {"demos.csv",
     "schema,demo,path,member,kind,protocol,length,read_whole,reason,sha256",
     DemosRows},
    {"levels.csv",
     "schema,demo,level,time,elapsed,protocol,map,title,title_raw_hex",
     LevelsRows},
    {"prints.csv",
     "schema,demo,level,time,elapsed,print_level,chat,team,text,raw_hex,"
     "speaker,speaker_slot",
     PrintsRows},
    {"frags.csv",
     "schema,demo,level,time,elapsed,killer,killer_slot,victim,victim_slot,"
     "means,suicide,teamkill",
     FragsRows},
    {"scores.csv", "schema,demo,level,map,player,has_frags,frags", ScoresRows},
    {"players.csv",
     "schema,demo,player,player_raw_hex,has_frags,frags,kills,deaths,"
     "suicides,teamkills",
     PlayersRows},
};
static_assert(std::size(kTableFiles) == kTableCount);

// Both "out" and "out/" give "out/demos.csv"; an empty folder gives the bare name.
std::string PathIn(const std::string& folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// Null means the file may be written; otherwise the words complete the "will not overwrite"
// message.
const char* RefusalWords(LogRefusal refusal) {
  switch (refusal) {
    case LogRefusal::None: return nullptr;
    case LogRefusal::DemoFile: return "it is a demo file";
    case LogRefusal::Input: return "the run reads it, or writes its log there";
    case LogRefusal::OtherLinks: return "it has other hard links";
  }
  return nullptr;
}

}  // namespace

// Text without a quote, comma, CR or LF is appended as it is. Otherwise say "hi", Bob becomes "say
// ""hi"", Bob".
void AppendCsvField(std::string& to, std::string_view text) {
  if (text.find_first_of("\",\r\n") == std::string_view::npos) {
    to += text;
    return;
  }
  to += '"';
  for (char c : text) {
    if (c == '"') to += '"';
    to += c;
  }
  to += '"';
}

TableFiles::~TableFiles() {
  // Skips files never opened and those WriteTableFiles has already closed, both marked -1.
  for (int descriptor : descriptors)
    if (descriptor >= 0) close(descriptor);
}

bool OpenTableFiles(const char* folder, const RunInputs& inputs,
                    TableFiles& files, std::string& error) {
  files.folder = folder;
  // A folder that already exists is fine. mkdir makes only the last part of the path, so its
  // parents must be there.
  if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
    error = "could not make the tables' folder " + files.folder + ": " +
            std::strerror(errno);
    return false;
  }
  for (std::size_t at = 0; at < std::size(kTableFiles); ++at) {
    std::string path = PathIn(files.folder, kTableFiles[at].name);
    int descriptor = OpenLogUnemptied(path.c_str());
    if (descriptor < 0) {
      error = "could not open the table " + path + ": " + std::strerror(errno);
      return false;
    }
    // Stored before the check, so that a refused file is still closed by the destructor.
    files.descriptors[at] = descriptor;
    const char* refused =
        RefusalWords(RefusalOf(descriptor, path.c_str(), inputs, true));
    if (refused != nullptr) {
      error = "will not overwrite " + path + ": " + refused;
      return false;
    }
  }
  return true;
}

bool WriteTableFiles(TableFiles& files, const DemoTables& tables,
                     std::string& error) {
  for (std::size_t at = 0; at < std::size(kTableFiles); ++at) {
    const TableFile& table = kTableFiles[at];
    CsvFile file;
    file.descriptor = files.descriptors[at];
    // When emptying fails, the header and rows are skipped, but the file is still closed below.
    if (!EmptyLog(file.descriptor)) file.error = errno;
    if (file.error == 0) {
      file.text.assign(table.header).append("\r\n");
      table.rows(file, tables);
      WriteAll(file);
    }
    // Given up before the close, so the destructor cannot close the same number again after the
    // system has reused it.
    files.descriptors[at] = -1;
    // close can report a write that failed late; an earlier error is kept, being nearer the cause.
    if (close(file.descriptor) != 0 && file.error == 0) file.error = errno;
    if (file.error != 0) {
      error = "could not write the table " + PathIn(files.folder, table.name) +
              ": " + std::strerror(file.error);
      // Tables before this one stay written, and those after it keep their old contents, as they
      // were not yet emptied.
      return false;
    }
  }
  return true;
}

}  // namespace scrivel

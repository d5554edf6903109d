// The run's tables as CSV files in a folder (--tables DIR): demos.csv,
// levels.csv, prints.csv, frags.csv, scores.csv and players.csv. Each has
// a header row; every row's first column, `schema`, holds
// kTablesSchemaVersion. Fields are quoted as RFC 4180 has it (a field with
// a quote, a comma, a CR or a LF is quoted, its quotes doubled), lines end
// in CR LF, the text is UTF-8, the game's bytes are in hex.
//
// The files are outputs of the run as the log is: each is opened once, as
// the run begins, and checked on its descriptor against the run's inputs
// (log_file.h), so that no demo, list or log is ever written over; each is
// emptied only once the log is found safe too. The rows go out as each
// file's are added to the run's (on the thread that writes the log), so a
// run holds no more of them than its files in flight make.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "demo_tables.h"
#include "log_file.h"

namespace scrivel {

constexpr std::size_t kTableCount = 6;

// The six files: their descriptors (closed when it goes), the text of each
// not yet written, and the first failure.
struct TableFiles {
  TableFiles() = default;
  TableFiles(const TableFiles&) = delete;
  TableFiles& operator=(const TableFiles&) = delete;
  ~TableFiles();
  std::string folder;
  int descriptors[kTableCount] = {-1, -1, -1, -1, -1, -1};
  std::string text[kTableCount];
  long long demosWritten = 0;  // the `demo` of the next file's first demo
  int error = 0;               // errno of the first write that failed
  std::size_t failed = 0;      // which file it was
};

// Makes `folder` where it is missing and opens the six files in it,
// unemptied. False, with `error` saying why (a file refused as an input
// of the run, one that cannot be opened), where the run must not begin.
bool OpenTableFiles(const char* folder, const RunInputs& inputs,
                    TableFiles& files, std::string& error);

// Each file emptied, and its header row. False, with `error` naming the
// file and why, where one cannot be emptied.
bool StartTableFiles(TableFiles& files, std::string& error);
// The rows of `tables` onto the files, their `demo` counted on from the
// rows before, and the tables emptied (OutputSettings::tablesAdded).
void WriteTableRows(void* files, DemoTables& tables);
// What is left written and the files closed. False, with `error` naming
// the file and why, where a write failed.
bool FinishTableFiles(TableFiles& files, std::string& error);

// A text field, quoted where RFC 4180 wants it.
void AppendCsvField(std::string& to, std::string_view text);

}  // namespace scrivel

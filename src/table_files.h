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
// emptied and written only at the run's end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "demo_tables.h"
#include "log_file.h"

namespace scrivel {

constexpr std::size_t kTableCount = 6;

// The descriptors of the six files, closed when it goes.
struct TableFiles {
  TableFiles() = default;
  TableFiles(const TableFiles&) = delete;
  TableFiles& operator=(const TableFiles&) = delete;
  ~TableFiles();
  std::string folder;
  int descriptors[kTableCount] = {-1, -1, -1, -1, -1, -1};
};

// Makes `folder` where it is missing and opens the six files in it,
// unemptied. False, with `error` saying why (a file refused as an input
// of the run, one that cannot be opened), where the run must not begin.
bool OpenTableFiles(const char* folder, const RunInputs& inputs,
                    TableFiles& files, std::string& error);

// Each file emptied and written whole. False, with `error` naming the file
// and why, at the first that cannot be.
bool WriteTableFiles(TableFiles& files, const DemoTables& tables,
                     std::string& error);

// A text field, quoted where RFC 4180 wants it.
void AppendCsvField(std::string& to, std::string_view text);

}  // namespace scrivel

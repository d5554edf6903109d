// One demo file's output chain: the readers' DemoOutput, the analysis
// where the format or --player needs it, the front, the format and its
// destination; and what a run adds up of its files' chains.
#pragma once

#include <memory>
#include <string>

#include "analysis_sink.h"
#include "demo_tables.h"
#include "log_formats.h"
#include "log_stream.h"
#include "output.h"

namespace scrivel {

// One demo file's output chain, into `log` and the console (or `console`,
// where given, which keeps the console text): the readers' DemoOutput, the
// analysis where the format or --player needs it, the front, the format.
struct DemoLog {
  DemoLog(LogStream& log, const OutputSettings& settings,
          std::string* console = nullptr);
  DemoLog(const DemoLog&) = delete;
  DemoLog& operator=(const DemoLog&) = delete;
  Destination destination;
  FormatSink format;
  FormatFront front;
  AnalysisSink analysis;
  DemoOutput out;
  std::unique_ptr<TablesTap> tables;  // settings.tables: the rows' sink
};

// Puts the tables sink behind the chain's analysis (`analysed`: the chain
// has one in front of its format); a chain without an analysis gets one
// for the tables alone, beside the format, which sees its events as before.
void TapTables(DemoLog& demo, const OutputSettings& settings, bool analysed);
// The same three for a chain, each doing nothing where it has no tables.
void BeginTablesFile(DemoLog& demo, std::string_view file);
DemoTables TakeTables(DemoLog& demo);
// The file's rows into the run's tables (settings.tables), on the thread
// that writes the log, in the run's order; then settings.tablesAdded.
void AddToTables(const OutputSettings& settings, DemoTables&& part);

// A file's part of the run's summary into the run's totals, when the file's
// output is written.
void AddToTotals(const OutputSettings& settings, const RunSummary& part);

// The run's summary, at the end of the run, into the log in the run's format.
void WriteRunSummary(LogStream& log, const OutputSettings& settings);

}  // namespace scrivel

// The command line: options in GNU style (anywhere before `--`, short ones
// clustered, long ones with `=VALUE` or the next argument), then the names.
#pragma once

#include <string>
#include <vector>

#include "log_formats.h"
#include "obituaries.h"
#include "progress.h"

namespace scrivel {

struct Options {
  FormatMaker format = MakeRawFormat;
  PrintFilter filter;
  bool keepGoing = false;
  // --player: the names whose lines are kept (repeatable).
  std::vector<std::string> players;
  // --obituaries: a file of the user's death-line patterns.
  const char* obituaries = nullptr;
  // --color: colour in the text log on a terminal.
  enum class Color { Auto, Always, Never } color = Color::Auto;
  // Demos read at once; without -j, the cores this process may run on.
  unsigned jobs = 1;
  // -o: the log, and every name is a demo; "-" is standard output. Without
  // it the last name is the log.
  const char* output = nullptr;
  // --files-from: lists of demo names, one a line ("-" is standard input);
  // -0: the lists' names end in NUL instead.
  std::vector<const char*> nameLists;
  bool nullSeparated = false;
  // --progress / --no-progress: the progress line on a terminal.
  ProgressMode progress = ProgressMode::Auto;
  // --tables: the folder the run's tables go into as CSV files; none: no
  // tables.
  const char* tables = nullptr;
  // -q: no console lines; standard error still names every problem.
  bool quiet = false;
  // Any option was given: names are then checked before the run, folders
  // searched, and a name that cannot be read is reported with its reason.
  bool anyOption = false;
  std::vector<const char*> names;
};

enum class ParseResult { Run, Help, Version, Error };

// On Error, `error` says what is wrong in a few words.
ParseResult ParseOptions(int argc, char** argv, Options& options,
                         std::string& error);

// The analysis options into the settings: the user's obituary patterns
// (loaded into `patterns`, which must outlive the run; a bad line is said
// on standard error and left out), the players to follow, and whether the
// text log is in colour (`logOnTerminal`: the log is standard output and a
// terminal). False, with `error` set, when the pattern file cannot be read.
bool ApplyAnalysisOptions(const Options& options, bool logOnTerminal,
                          ObituaryPatterns& patterns, OutputSettings& settings,
                          std::string& error);

// The text of --help.
extern const char kHelpText[];

// The cores the process may run on (its CPU affinity), at least 1.
unsigned UsableCores();

}  // namespace scrivel

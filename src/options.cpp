/*
 * Turns the command line into an Options and then, in a second step, into the settings the output
 * works with. ParseOptions walks argv once, finds each option in the table kOptions and passes its
 * value to Apply, which checks and stores it. Parse errors are handed back as text in `error`, not
 * printed. ApplyAnalysisOptions needs the filled Options: it loads the user's death-line patterns
 * and settles whether the log is coloured. Some values stay pointers into argv, so argv has to
 * outlive the Options.
 */
#include "options.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace scrivel {

// Written by hand, not built from the tables below: a new option, format or level name needs its
// words here as well.
const char kHelpText[] =
    "Usage: scrivel [OPTION]... DEMO... LOG\n"
    "  or:  scrivel [OPTION]... -o LOG DEMO|FOLDER...\n"
    "  or:  scrivel [OPTION]... -o LOG --files-from LIST\n"
    "Writes what the server printed in Quake (.dem), QuakeWorld (.qwd, and\n"
    "the servers' multi-view .mvd) and Quake II (.dm2) demo recordings into\n"
    "one log, demo by demo. Compressed demos and archives are read in place:\n"
    "gzip (NAME.dem.gz and the like), zip (.zip) and dzip (.dz), their demos\n"
    "named ARCHIVE/member/path. With any option also bzip2, xz and zstd\n"
    "(NAME.dem.bz2, .xz, .zst), tar (.tar, .tar.gz, .tgz, .tar.bz2, .tar.xz,\n"
    ".tar.zst and the like) and 7z (.7z); Qizmo's .qwz is named, not read. A\n"
    "FOLDER is searched all the way down for all of these, and --files-from\n"
    "reads names from a LIST.\n"
    "\n"
    "  -o, --output FILE    write the log to FILE; every name is then a demo.\n"
    "                       -o - writes the log to standard output and the\n"
    "                       console lines to standard error\n"
    "  -f, --format FORMAT  raw: the game's bytes, lines end in CR LF (the\n"
    "                       default); text: readable UTF-8, a header per\n"
    "                       demo and level, [mm:ss] times; jsonl: one JSON\n"
    "                       object per print, level start, disconnect, stop,\n"
    "                       frag and summary; summary: each demo's maps,\n"
    "                       players and scores, and the run's\n"
    "  -c, --chat-only      only the players' chat\n"
    "      --min-level N    only prints of level N or above, where the\n"
    "                       protocol sends one (QuakeWorld, Quake II):\n"
    "                       0 or low, 1 or medium, 2 or high, 3 or chat\n"
    "      --player NAME    only the lines of the player of that name (chat,\n"
    "                       and deaths the player had a part in), followed\n"
    "                       through changes of name; repeatable\n"
    "      --obituaries FILE\n"
    "                       death-line patterns of FILE, tried ahead of the\n"
    "                       game's own (see scrivel(1))\n"
    "      --color WHEN     auto (the default: on a terminal, unless NO_COLOR\n"
    "                       is set), always or never: chat, team chat and\n"
    "                       deaths in colour in the text log\n"
    "  -k, --keep-going     after an unknown message, skip the rest of its\n"
    "                       block and go on with the next one (without it the\n"
    "                       rest of the file is skipped)\n"
    "  -j, --jobs N         read up to N demos at once (default: the cores\n"
    "                       this process may use)\n"
    "      --files-from FILE\n"
    "                       read demo names from FILE, one a line (- is\n"
    "                       standard input), after those of the command line\n"
    "  -0, --null           the names of --files-from end in NUL, as\n"
    "                       find -print0 writes them\n"
    "      --progress       on a terminal, show the progress line from the\n"
    "                       start (by default it shows once a run has taken\n"
    "                       a second); --no-progress never shows it\n"
    "      --tables DIR     also write the run's tables into DIR (made where\n"
    "                       missing): demos.csv, levels.csv, prints.csv,\n"
    "                       frags.csv, scores.csv and players.csv (see the\n"
    "                       README's Tables section)\n"
    "  -q, --quiet          no console lines; standard error still names\n"
    "                       every demo that was not read whole\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "      --               end of the options; every later argument is a "
    "name\n"
    "\n"
    "The console gets one line per demo: its name and the protocol, or why it\n"
    "was not read. Exit status: 0 done, 1 the log cannot be opened or would\n"
    "overwrite a demo (or a Quake II demo asserted, or a demo changed while\n"
    "read), 2 a wrong option, 255 writing the log or the console failed,\n"
    "130 and 143 interrupted (SIGINT, SIGTERM), 141 a closed pipe.\n"
    "See scrivel(1).\n"
    "\n"
    "With any option: a folder named is searched for demos (sorted by path);\n"
    "every demo that cannot be read, or not whole (empty, not a demo, a stop\n"
    "at an unknown message, damaged data in an archive), gets one line\n"
    "'scrivel: NAME: REASON' on standard error and an error event in jsonl,\n"
    "and the exit status is then 1; too few names is status 2.\n";

namespace {

// Each id has one row in kOptions and one case in Apply. The switch there has no default, so a
// compiler that checks enum switches can point out an id without a case.
enum class OptionId {
  Output,
  Format,
  ChatOnly,
  MinLevel,
  KeepGoing,
  Player,
  Obituaries,
  Color,
  Jobs,
  FilesFrom,
  NullSeparated,
  Progress,
  NoProgress,
  Tables,
  Quiet,
  Help,
  Version
};

struct KnownOption {
  char shortName;  // 0: long only
  const char* longName;
  // True makes ParseOptions fetch a value or fail, so Apply gets a non-null pointer for these rows
  // and can store it without a test.
  bool takesValue;
  OptionId id;
};

// Names must be unique, since the first matching row wins; otherwise the order is free. The short
// name of "null" is the character '0', not the number 0 that marks a long-only row.
constexpr KnownOption kOptions[] = {
    {'o', "output", true, OptionId::Output},
    {'f', "format", true, OptionId::Format},
    {'c', "chat-only", false, OptionId::ChatOnly},
    {0, "min-level", true, OptionId::MinLevel},
    {'k', "keep-going", false, OptionId::KeepGoing},
    {0, "player", true, OptionId::Player},
    {0, "obituaries", true, OptionId::Obituaries},
    {0, "color", true, OptionId::Color},
    {'j', "jobs", true, OptionId::Jobs},
    {0, "files-from", true, OptionId::FilesFrom},
    {'0', "null", false, OptionId::NullSeparated},
    {0, "progress", false, OptionId::Progress},
    {0, "no-progress", false, OptionId::NoProgress},
    {0, "tables", true, OptionId::Tables},
    {'q', "quiet", false, OptionId::Quiet},
    {'h', "help", false, OptionId::Help},
    {0, "version", false, OptionId::Version},
};

// ParseJobs relies on this having four digits, and the error text in Apply spells the number out:
// change all three together.
constexpr unsigned kMaxJobs = 4096;

const KnownOption* FindShort(char name) {
  for (const KnownOption& known : kOptions) {
    // The test for 0 keeps a NUL character from matching the first long-only row.
    if (known.shortName != 0 && known.shortName == name) return &known;
  }
  return nullptr;
}

// Compares whole names, so an abbreviation such as "out" finds nothing, and neither does the empty
// name left by "--=x".
const KnownOption* FindLong(std::string_view name) {
  for (const KnownOption& known : kOptions) {
    if (name == known.longName) return &known;
  }
  return nullptr;
}

// The log formats by name: a new format is one line here.
struct NamedFormat {
  const char* name;
  FormatMaker make;
};
// The error text in Apply and the help text repeat these names.
constexpr NamedFormat kFormats[] = {
    {"raw", MakeRawFormat},
    {"text", MakeTextFormat},
    {"jsonl", MakeJsonlFormat},
    {"summary", MakeSummaryFormat},
};

// Matches the exact lower-case name. On failure `format` keeps the value it had.
bool ParseFormat(std::string_view value, FormatMaker& format) {
  for (const NamedFormat& named : kFormats) {
    if (value == named.name) {
      format = named.make;
      return true;
    }
  }
  return false;
}

// The index of a name in kNames is its level, so "high" and "2" both give 2. A digit counts only
// when it stands alone: "02" is refused.
bool ParseLevel(std::string_view value, int& level) {
  constexpr const char* kNames[] = {"low", "medium", "high", "chat"};
  for (int i = 0; i < 4; ++i) {
    if (value == kNames[i] || (value.size() == 1 && value[0] == '0' + i)) {
      level = i;
      return true;
    }
  }
  return false;
}

bool ParseJobs(std::string_view value, unsigned& jobs) {
  // Four digits at most keep `number` at 9999 or less, so the sum below cannot overflow. Leading
  // zeros count towards the four: "0008" is 8, "00008" is refused.
  if (value.empty() || value.size() > 4) return false;
  unsigned number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  // Digits alone still let through 0 and 4097 to 9999. `jobs` is written only after this test.
  if (number == 0 || number > kMaxJobs) return false;
  jobs = number;
  return true;
}

// Takes one option's value into `options`; false with `error` set when the
// value is not one the option takes.
bool Apply(const KnownOption& known, const char* value, Options& options,
           std::string& error) {
  // Options without a value arrive with a null pointer, and a string_view must not be built from
  // one.
  std::string_view text = value != nullptr ? value : "";
  switch (known.id) {
    // ParseOptions applies options from left to right, so where one is repeated the last value
    // stays; only --player and --files-from collect theirs.
    case OptionId::Output: options.output = value; return true;
    case OptionId::Format:
      if (ParseFormat(text, options.format)) return true;
      error = "unknown format '" + std::string(text) +
              "' (raw, text, jsonl, summary)";
      return false;
    case OptionId::ChatOnly: options.filter.chatOnly = true; return true;
    case OptionId::MinLevel:
      if (ParseLevel(text, options.filter.minLevel)) return true;
      error = "unknown print level '" + std::string(text) +
              "' (0-3, low, medium, high, chat)";
      return false;
    case OptionId::KeepGoing: options.keepGoing = true; return true;
    case OptionId::Player:
      if (text.empty()) {
        error = "a player's name cannot be empty";
        return false;
      }
      options.players.emplace_back(text);
      return true;
    case OptionId::Obituaries: options.obituaries = value; return true;
    case OptionId::Color:
      if (text == "auto") {
        options.color = Options::Color::Auto;
      } else if (text == "always") {
        options.color = Options::Color::Always;
      } else if (text == "never") {
        options.color = Options::Color::Never;
      } else {
        error = "--color takes auto, always or never, not '" +
                std::string(text) + "'";
        return false;
      }
      return true;
    case OptionId::Jobs:
      if (ParseJobs(text, options.jobs)) return true;
      error = "jobs must be a number from 1 to 4096, not '" +
              std::string(text) + "'";
      return false;
    case OptionId::FilesFrom: options.nameLists.push_back(value); return true;
    case OptionId::NullSeparated: options.nullSeparated = true; return true;
    // Shares one field with --no-progress, so the later of the two on the command line decides.
    case OptionId::Progress: options.progress = ProgressMode::On; return true;
    case OptionId::NoProgress:
      options.progress = ProgressMode::Off;
      return true;
    case OptionId::Tables:
      if (text.empty()) {
        error = "the tables' folder cannot be empty";
        return false;
      }
      options.tables = value;
      return true;
    case OptionId::Quiet: options.quiet = true; return true;
    // Nothing to store: ParseOptions keeps these two in flags of its own and answers them after
    // the whole line has been read.
    case OptionId::Help:
    case OptionId::Version: return true;
  }
  return true;
}

}  // namespace

// On success `settings` may point at `patterns`, so the caller must keep that object alive and in
// place as long as the settings are used. False comes back only for a pattern file that cannot be
// read; the colour is then not yet set.
bool ApplyAnalysisOptions(const Options& options, bool logOnTerminal,
                          ObituaryPatterns& patterns, OutputSettings& settings,
                          std::string& error) {
  settings.players = options.players;
  if (options.obituaries != nullptr) {
    std::vector<std::string> errors;
    bool unreadable = false;
    // The result is ignored on purpose of the split below: an unreadable file ends the call, while
    // bad lines are only reported and the good ones still apply.
    LoadObituaryPatterns(options.obituaries, patterns, errors, &unreadable);
    if (unreadable) {
      error = errors[0];  // it names the file
      return false;
    }
    for (const std::string& why : errors)
      std::fprintf(stderr, "scrivel: %s: %s\n", options.obituaries,
                   why.c_str());
    settings.userObituaries = &patterns;
  }
  const char* noColor = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset. The variable matters only for Auto: with NO_COLOR=1,
  // "--color always" still colours.
  bool colorWanted = noColor == nullptr || noColor[0] == '\0';
  settings.color =
      options.color == Options::Color::Always ||
      (options.color == Options::Color::Auto && logOnTerminal && colorWanted);
  return true;
}

// Prefers the CPUs this process may run on to those of the machine: bound to 2 of 16 cores, it
// gives 2. The result is at least 1.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the affinity call fails, as it does where the kernel's CPU mask is larger than
  // cpu_set_t. sysconf gives -1 when it cannot tell, which becomes 1.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Names and options may be mixed in any order. The first error ends the parse, and what was stored
// in `options` before it stays there.
ParseResult ParseOptions(int argc, char** argv, Options& options,
                         std::string& error) {
  bool jobsGiven = false;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is a name, and so is an empty argument; testing arg[0] first keeps arg[1] from
    // being read past the end of an empty one.
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      options.names.push_back(arg);
      continue;
    }
    const KnownOption* known = nullptr;
    const char* value = nullptr;
    std::string shown;  // the option as the user wrote it, for errors
    if (arg[1] == '-') {
      if (arg[2] == '\0') {
        // Only the first "--" is swallowed; a later one is a name. It does not set anyOption.
        optionsEnded = true;
        continue;
      }
      options.anyOption = true;
      std::string_view name(arg + 2);
      std::size_t equals = name.find('=');
      // Splits at the first '=': in "--jobs=4" it is at index 4 of the name, so the value starts
      // at arg + 7. "--player=a=b" gives "a=b". "--jobs=" gives an empty value, not a null one, so
      // the next argument is not taken in its place.
      if (equals != std::string_view::npos) value = arg + 2 + equals + 1;
      shown = "--" + std::string(name.substr(0, equals));
      known = FindLong(name.substr(0, equals));
      if (known == nullptr) {
        error = "unknown option '" + shown + "'";
        return ParseResult::Error;
      }
      if (!known->takesValue && value != nullptr) {
        error = "option '" + shown + "' takes no value";
        return ParseResult::Error;
      }
    } else {
      // A cluster of short options; one that takes a value takes the rest
      // of the argument, or the next one.
      options.anyOption = true;
      // "-ckj4" applies c and k, then j takes "4". In "-kj 4" j ends the argument, so value stays
      // null and is fetched below.
      for (const char* c = arg + 1; *c != '\0'; ++c) {
        shown = std::string("-") + *c;
        known = FindShort(*c);
        if (known == nullptr) {
          error = "unknown option '" + shown + "'";
          return ParseResult::Error;
        }
        if (known->takesValue) {
          if (c[1] != '\0') value = c + 1;
          break;
        }
        // Help needs its flag set here because a cluster without a value never reaches the shared
        // code below. Version has no short name, and jobs leaves the loop by the break.
        if (known->id == OptionId::Help) help = true;
        if (!Apply(*known, nullptr, options, error)) return ParseResult::Error;
        // Null after the loop means every letter has been applied; only the break leaves `known`
        // set, for an option still waiting for its value.
        known = nullptr;
      }
      if (known == nullptr) continue;
    }
    if (known->takesValue && value == nullptr) {
      if (i + 1 >= argc) {
        error = "option '" + shown + "' needs a value";
        return ParseResult::Error;
      }
      // Takes the next argument as it stands, even one that starts with '-', which is how "-o -"
      // works. Moving i keeps it from being read again as a name or option.
      value = argv[++i];
    }
    if (known->id == OptionId::Help) help = true;
    if (known->id == OptionId::Version) version = true;
    if (known->id == OptionId::Jobs) jobsGiven = true;
    if (!Apply(*known, value, options, error)) return ParseResult::Error;
  }
  // Asked only after the loop, so a wrong option anywhere beats --help, and --help beats
  // --version.
  if (help) return ParseResult::Help;
  if (version) return ParseResult::Version;
  if (!jobsGiven) options.jobs = UsableCores();
  return ParseResult::Run;
}

}  // namespace scrivel

// The progress line: on a terminal, one line on standard error that is
// redrawn in place with the files done of all, the bytes, the speed and the
// time left. It never reaches the log, and never a standard error that is a
// file or a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace scrivel {

enum class ProgressMode {
  Auto,  // on a terminal, once the run has taken about a second
  On,    // on a terminal, from the start
  Off,
};

struct Progress {
  std::FILE* stream = nullptr;  // null: no line is drawn
  bool waitFirst = true;        // nothing drawn in the first second
  int files = 0;
  int filesDone = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytesDone = 0;
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point drawn{};
  bool onScreen = false;
  // The console is a terminal, maybe the same one, and its last line was
  // left open: the line is drawn below it, so that it never erases it.
  bool consoleOnTerminal = false;
  bool consoleLineOpen = false;
};

// The line goes to `stream` only when it is a terminal and the mode allows.
void StartProgress(Progress& progress, ProgressMode mode, std::FILE* stream,
                   int files, std::uint64_t bytes);
// The console the run writes to, which may be a terminal too.
void ShareProgressWith(Progress& progress, std::FILE* console);
// One more file done, of `bytes` bytes; the line is redrawn a few times a
// second at most.
void AdvanceProgress(Progress& progress, std::uint64_t bytes);
// Redraws the line when it is due (the time left moves while a large file is
// read).
void RefreshProgress(Progress& progress);
// Takes the line off the screen, before console text goes out, and at the
// end.
void ClearProgress(Progress& progress);
// The console text written last, once the line is off the screen: whether
// it ended inside a line.
void NoteConsoleText(Progress& progress, bool lineOpen);

// The line's text, for a run `elapsed` seconds old.
int FormatProgress(char* text, std::size_t size, const Progress& progress,
                   double elapsed);

}  // namespace scrivel

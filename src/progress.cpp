/*
 * Keeps a one-line progress display on a terminal, built from running totals of files and bytes.
 * StartProgress resets the shared Progress and decides whether there is a stream to draw on; with
 * a null stream the totals still count but nothing is written. AdvanceProgress adds to the totals
 * and goes through RefreshProgress, which decides when Draw may write. Console text needs
 * ClearProgress before it and NoteConsoleText after it, so that the next Draw knows whether a line
 * was left open.
 */
#include "progress.h"

#include <unistd.h>

#include <cinttypes>

namespace scrivel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstDraw = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(200);

double SecondsSince(Clock::time_point since, Clock::time_point now) {
  return std::chrono::duration<double>(now - since).count();
}

// Bytes as the line shows them: B, KiB, MiB or GiB with one decimal.
void FormatBytes(char* text, std::size_t size, double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at the last unit, so kUnits is not read past its end: 1536 bytes becomes 1.5 KiB, 1023
  // stays 1023 B.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  std::snprintf(text, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                kUnits[unit]);
}

void Draw(Progress& progress, Clock::time_point now) {
  char line[160];
  int size = FormatProgress(line, sizeof line, progress,
                            SecondsSince(progress.start, now));
  if (size <= 0) return;
  // A console line left open (a demo that named no protocol) stays on the
  // screen whole: the progress line goes below it, and console text after
  // it starts on that line once it is cleared.
  if (progress.consoleLineOpen && progress.consoleOnTerminal) {
    std::fputc('\n', progress.stream);
    progress.consoleLineOpen = false;
  }
  // Back to the line's start, the text, and the rest of the old line erased.
  std::fprintf(progress.stream, "\r%s\x1b[K", line);
  std::fflush(progress.stream);
  progress.onScreen = true;
  progress.drawn = now;
}

}  // namespace

void StartProgress(Progress& progress, ProgressMode mode, std::FILE* stream,
                   int files, std::uint64_t bytes) {
  // Wipes the console flags too, so ShareProgressWith must come after this call.
  progress = Progress{};
  progress.files = files;
  progress.bytes = bytes;
  progress.start = Clock::now();
  progress.waitFirst = mode == ProgressMode::Auto;
  if (mode != ProgressMode::Off && stream != nullptr &&
      isatty(fileno(stream)) == 1) {
    progress.stream = stream;
  }
}

void ShareProgressWith(Progress& progress, std::FILE* console) {
  progress.consoleOnTerminal =
      console != nullptr && isatty(fileno(console)) == 1;
}

void NoteConsoleText(Progress& progress, bool lineOpen) {
  progress.consoleLineOpen = lineOpen;
}

void RefreshProgress(Progress& progress) {
  if (progress.stream == nullptr) return;
  Clock::time_point now = Clock::now();
  if (progress.waitFirst && now - progress.start < kFirstDraw) return;
  // Holds only while the line is on screen: after ClearProgress the next refresh may redraw at
  // once.
  if (progress.onScreen && now - progress.drawn < kRedraw) return;
  Draw(progress, now);
}

void AdvanceProgress(Progress& progress, std::uint64_t bytes) {
  ++progress.filesDone;
  progress.bytesDone += bytes;
  RefreshProgress(progress);
}

void ClearProgress(Progress& progress) {
  if (progress.stream == nullptr || !progress.onScreen) return;
  std::fputs("\r\x1b[K", progress.stream);
  std::fflush(progress.stream);
  progress.onScreen = false;
}

int FormatProgress(char* text, std::size_t size, const Progress& progress,
                   double elapsed) {
  char done[32];
  char all[32];
  char speed[32];
  FormatBytes(done, sizeof done, static_cast<double>(progress.bytesDone));
  FormatBytes(all, sizeof all, static_cast<double>(progress.bytes));
  // The average over the whole run, so it sinks while elapsed grows and bytesDone stands still.
  double perSecond =
      elapsed > 0 ? static_cast<double>(progress.bytesDone) / elapsed : 0;
  FormatBytes(speed, sizeof speed, perSecond);
  char left[32] = "--:--";
  // The dashes stay while there is no speed to divide by, and also when more bytes are done than
  // announced, where the unsigned subtraction would wrap. With 300 MiB in all and 100 MiB done in
  // 2 seconds, 200 / 50 leaves 4 seconds, shown as 0:04.
  if (perSecond > 0 && progress.bytes >= progress.bytesDone) {
    auto seconds = static_cast<std::uint64_t>(
        static_cast<double>(progress.bytes - progress.bytesDone) / perSecond +
        0.5);
    std::snprintf(left, sizeof left, "%" PRIu64 ":%02" PRIu64, seconds / 60,
                  seconds % 60);
  }
  return std::snprintf(text, size, "%d/%d files, %s of %s, %s/s, %s left",
                       progress.filesDone, progress.files, done, all, speed,
                       left);
}

}  // namespace scrivel

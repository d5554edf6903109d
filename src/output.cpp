/*
 * Turns a reader's calls into events on the sink in `out.events`. Events that belong to a moment
 * of the demo go through `SendPendingTime` first, so the sink hears a changed time ahead of them;
 * console text, demo bytes and read errors leave a pending time waiting. A stop inside a block
 * takes two steps: `ReportStop` tells the console and stores the text, and `WritePendingStop`
 * sends it once the block's print text is flushed. That print text gathers in a `PendingLine`,
 * which is emptied as it is handed on.
 */
#include "output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace scrivel {

void BeginDemo(DemoOutput& out, std::string_view name, const DemoKind& kind) {
  out.time = 0;
  out.timePending = false;
  out.skipRestOfBlock = false;
  // A stop still waiting from the demo before is dropped; the old text in `pendingStop` is not
  // read while this is false.
  out.stopPending = false;
  out.events->beginDemo(name, kind);
}

namespace {

// Formats into `small`, or into `large` where the text outgrows it.
std::string_view FormatText(char (&small)[512], std::string& large,
                            const char* format, std::va_list values) {
  std::va_list again;
  // The first `vsnprintf` uses up `values`, so a second pass needs its own copy.
  va_copy(again, values);
  int size = std::vsnprintf(small, sizeof small, format, values);
  std::string_view text;
  // `size` leaves out the closing NUL: 511 characters fit, 512 go to `large`. A failed format
  // leaves the view empty.
  if (size >= 0 && static_cast<std::size_t>(size) < sizeof small) {
    text = std::string_view(small, static_cast<std::size_t>(size));
  } else if (size > 0) {
    // One byte more for the NUL that `vsnprintf` writes, trimmed off again below.
    large.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    large.resize(static_cast<std::size_t>(size));
    text = large;
  }
  va_end(again);
  return text;
}

void SendConsole(DemoOutput& out, std::string_view text) {
  DropRestIfInterrupted(out);
  out.events->console(text);
}

}  // namespace

void ConsoleWrite(DemoOutput& out, const char* format, ...) {
  // Both buffers live here because the view from `FormatText` points into one of them.
  char small[512];
  std::string large;
  std::va_list values;
  va_start(values, format);
  std::string_view text = FormatText(small, large, format, values);
  va_end(values);
  if (!text.empty()) SendConsole(out, text);
}

void StartLevel(DemoOutput& out, std::int32_t& protocolVersion,
                std::int32_t version, std::string_view title,
                const LevelStyle& style) {
  if (protocolVersion == 0) {
    protocolVersion = version;
    if (out.versionLineFromChunkBefore) {
      char line[64];
      int size = std::snprintf(line, sizeof line, style.versionLine, version);
      if (size > 0) {
        // `snprintf` returns the uncut length, so a line of 80 characters is passed on as the 63
        // that `line` holds.
        out.events->versionLineUnlessNamed(std::string_view(
            line, std::min<std::size_t>(size, sizeof line - 1)));
      }
    } else {
      ConsoleWrite(out, style.versionLine, version);
    }
  }
  // Cleared at the first level start on either path, so it holds for one level at most.
  out.versionLineFromChunkBefore = false;
  SendPendingTime(out);
  out.events->level(LevelStart{version, title, &style, {}});
}

void ReportMap(DemoOutput& out, std::string_view model) {
  SendPendingTime(out);
  out.events->map(model);
}

void ReportPlayer(DemoOutput& out, const PlayerUpdate& update) {
  SendPendingTime(out);
  out.events->player(update);
}

void ReportDemoBytes(DemoOutput& out, std::span<const std::uint8_t> bytes) {
  out.events->demoBytes(bytes);
}

void EndDemo(DemoOutput& out) {
  SendPendingTime(out);
  out.events->endDemo();
}

void LogNotice(DemoOutput& out, NoticeKind kind, std::string_view text) {
  SendPendingTime(out);
  out.events->notice(kind, text);
}

void ReportUnknownProtocol(DemoOutput& out, std::int32_t protocol,
                           std::int32_t readAs) {
  // Two numbers of 11 characters at most and 52 of fixed text make 74, so nothing is cut.
  char text[96];
  std::snprintf(text, sizeof text,
                "protocol %d is not known; read with protocol %d's layout",
                protocol, readAs);
  SendPendingTime(out);
  out.events->warning(text);
}

void LogCenterPrint(DemoOutput& out, std::string_view text) {
  SendPendingTime(out);
  out.events->centerPrint(text);
}

bool ReportStop(DemoOutput& out, StopScope scope, const char* format, ...) {
  char message[256];
  std::va_list values;
  va_start(values, format);
  int size = std::vsnprintf(message, sizeof message, format, values);
  va_end(values);
  if (size < 0) size = 0;
  std::string_view text(message,
                        std::min<std::size_t>(size, sizeof message - 1));
  // Without its line feed the text can take the suffix below, and the sink gets it bare.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  bool goesOn = out.keepGoing && scope == StopScope::InBlock;
  if (goesOn) {
    ConsoleWrite(out, "%.*s, rest of block skipped\n",
                 static_cast<int>(text.size()), text.data());
    out.skipRestOfBlock = true;
  } else {
    ConsoleWrite(out, "%s", message);
  }
  if (scope == StopScope::InBlock) {
    // Copied, as `message` ends with this call; a second stop before `WritePendingStop` replaces
    // the first.
    out.pendingStop.assign(text);
    out.stopPending = true;
  } else {
    SendPendingTime(out);
    out.events->stop(text, false);
  }
  // False even when the walk goes on; `skipRestOfBlock` tells the two cases apart.
  return false;
}

void WritePendingStop(DemoOutput& out) {
  if (!out.stopPending) return;
  out.stopPending = false;
  SendPendingTime(out);
  // `skipRestOfBlock` must still be as `ReportStop` left it, since it tells the sink whether the
  // walk goes on.
  out.events->stop(out.pendingStop, out.skipRestOfBlock);
}

void ReportUnreadable(DemoOutput& out, std::string_view name,
                      std::string_view reason) {
  out.events->error(name, reason);
}

void ReportFileStop(DemoOutput& out, std::string_view message) {
  SendPendingTime(out);
  out.events->stop(message, false);
}

void AppendPendingLine(PendingLine& line, std::string_view text) {
  // Strictly less, to keep room for the NUL: 250 + 5 stays in the array, 250 + 6 moves to `grown`.
  if (!line.usesGrown && line.length + text.size() < kPendingLineBytes) {
    std::memcpy(line.text + line.length, text.data(), text.size());
    line.length += text.size();
    line.text[line.length] = '\0';
    return;
  }
  if (!line.usesGrown) {
    line.grown.assign(line.text, line.length);
    line.usesGrown = true;
  }
  line.grown.append(text);
  // Kept equal to the size of `grown`, because the inline flushes and `AppendPrint` test `length`
  // alone.
  line.length = line.grown.size();
}

std::string_view PendingText(const PendingLine& line) {
  return line.usesGrown ? std::string_view(line.grown)
                        : std::string_view(line.text, line.length);
}

void SendPendingLine(DemoOutput& out, PendingLine& line) {
  SendPendingTime(out);
  out.events->prints(
      BlockPrints{PendingText(line), line.level, line.levelMarks});
  // Only after the sink's call: emptying clears the text and marks that the event refers to.
  EmptyPendingLine(line);
}

void WritePendingLine(LogStream& log, PendingLine& line) {
  std::string_view text = PendingText(line);
  if (!text.empty()) {
    LogText(log, text);
    if (text.back() != '\n') LogText(log, "\n");
  }
  EmptyPendingLine(line);
}

}  // namespace scrivel

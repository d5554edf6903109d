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
  out.stopPending = false;
  out.sink.calls->beginDemo(out.sink.context, name, kind);
}

namespace {

// Formats into `small`, or into `large` where the text outgrows it.
std::string_view FormatText(char (&small)[512], std::string& large,
                            const char* format, std::va_list values) {
  std::va_list again;
  va_copy(again, values);
  int size = std::vsnprintf(small, sizeof small, format, values);
  std::string_view text;
  if (size >= 0 && static_cast<std::size_t>(size) < sizeof small) {
    text = std::string_view(small, static_cast<std::size_t>(size));
  } else if (size > 0) {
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
  out.sink.calls->console(out.sink.context, text);
}

}  // namespace

void ConsoleWrite(DemoOutput& out, const char* format, ...) {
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
        out.sink.calls->versionLineUnlessNamed(
            out.sink.context,
            std::string_view(line,
                             std::min<std::size_t>(size, sizeof line - 1)));
      }
    } else {
      ConsoleWrite(out, style.versionLine, version);
    }
  }
  out.versionLineFromChunkBefore = false;
  SendPendingTime(out);
  out.sink.calls->level(out.sink.context,
                        LevelStart{version, title, &style, {}});
}

void ReportMap(DemoOutput& out, std::string_view model) {
  SendPendingTime(out);
  out.sink.calls->map(out.sink.context, model);
}

void ReportPlayer(DemoOutput& out, const PlayerUpdate& update) {
  SendPendingTime(out);
  out.sink.calls->player(out.sink.context, update);
}

void ReportDemoBytes(DemoOutput& out, std::span<const std::uint8_t> bytes) {
  SendDemoBytes(out.sink, bytes);
}

void EndDemo(DemoOutput& out) {
  SendPendingTime(out);
  out.sink.calls->endDemo(out.sink.context);
}

void LogNotice(DemoOutput& out, std::string_view text) {
  SendPendingTime(out);
  out.sink.calls->notice(out.sink.context, text);
}

void ReportUnknownProtocol(DemoOutput& out, std::int32_t protocol,
                           std::int32_t readAs) {
  char text[96];
  std::snprintf(text, sizeof text,
                "protocol %d is not known; read with protocol %d's layout",
                protocol, readAs);
  SendPendingTime(out);
  out.sink.calls->warning(out.sink.context, text);
}

void LogCenterPrint(DemoOutput& out, std::string_view text) {
  SendPendingTime(out);
  out.sink.calls->centerPrint(out.sink.context, text);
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
    out.pendingStop.assign(text);
    out.stopPending = true;
  } else {
    SendPendingTime(out);
    out.sink.calls->stop(out.sink.context, text, false);
  }
  return false;
}

void WritePendingStop(DemoOutput& out) {
  if (!out.stopPending) return;
  out.stopPending = false;
  SendPendingTime(out);
  out.sink.calls->stop(out.sink.context, out.pendingStop, out.skipRestOfBlock);
}

void ReportUnreadable(DemoOutput& out, std::string_view name,
                      std::string_view reason) {
  out.sink.calls->error(out.sink.context, name, reason);
}

void ReportFileStop(DemoOutput& out, std::string_view message) {
  SendPendingTime(out);
  out.sink.calls->stop(out.sink.context, message, false);
}

void AppendPendingLine(PendingLine& line, std::string_view text) {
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
  line.length = line.grown.size();
}

std::string_view PendingText(const PendingLine& line) {
  return line.usesGrown ? std::string_view(line.grown)
                        : std::string_view(line.text, line.length);
}

void SendPendingLine(DemoOutput& out, PendingLine& line) {
  SendPendingTime(out);
  out.sink.calls->prints(
      out.sink.context,
      BlockPrints{PendingText(line), line.level, line.levelMarks});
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

namespace scrivel {

namespace {

EventInterfaces& Of(void* context) {
  return *static_cast<EventInterfaces*>(context);
}

const EventSinkCalls kInterfaceCalls = {
    .beginDemo =
        [](void* c, std::string_view name, const DemoKind& kind) {
          Of(c).events->beginDemo(name, kind);
        },
    .time = [](void* c, double seconds) { Of(c).events->time(seconds); },
    .level = [](void* c,
                const LevelStart& level) { Of(c).events->level(level); },
    .prints = [](void* c,
                 const BlockPrints& prints) { Of(c).events->prints(prints); },
    .notice = [](void* c,
                 std::string_view text) { Of(c).events->notice(text); },
    .centerPrint =
        [](void* c, std::string_view text) { Of(c).events->centerPrint(text); },
    .stop = [](void* c, std::string_view message,
               bool wentOn) { Of(c).events->stop(message, wentOn); },
    .error = [](void* c, std::string_view name,
                std::string_view reason) { Of(c).events->error(name, reason); },
    .console = [](void* c,
                  std::string_view text) { Of(c).events->console(text); },
    .versionLineUnlessNamed =
        [](void* c, std::string_view text) {
          Of(c).events->versionLineUnlessNamed(text);
        },
    .map = [](void* c, std::string_view model) { Of(c).events->map(model); },
    .player = [](void* c,
                 const PlayerUpdate& update) { Of(c).events->player(update); },
    .endDemo = [](void* c) { Of(c).events->endDemo(); },
    .frag =
        [](void* c, const LineFacts& facts) {
          if (Of(c).analysis != nullptr) Of(c).analysis->frag(facts);
        },
    .elapsed =
        [](void* c, double seconds) {
          if (Of(c).analysis != nullptr) Of(c).analysis->elapsed(seconds);
        },
    .summary =
        [](void* c, const DemoSummary& summary) {
          if (Of(c).analysis != nullptr) Of(c).analysis->summary(summary);
        },
    .runSummary =
        [](void* c, const RunSummary& run) {
          if (Of(c).analysis != nullptr) Of(c).analysis->runSummary(run);
        },
    .warning = [](void* c,
                  std::string_view text) { Of(c).events->warning(text); },
    .demoBytes =
        [](void* c, std::span<const std::uint8_t> bytes) {
          Of(c).events->demoBytes(bytes);
        },
};

}  // namespace

EventSink SinkOf(EventInterfaces& sink) { return {&kInterfaceCalls, &sink}; }

}  // namespace scrivel

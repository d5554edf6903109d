#include "event_record.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace scrivel {

namespace {

enum class EventKind : std::uint8_t {
  BeginDemo,
  Time,
  Level,
  Prints,
  Notice,
  CenterPrint,
  Stop,
  Error,
  Console,
  VersionLineUnlessNamed,
  Map,
  Player,
  EndDemo,
  Warning,
};

struct EventHeader {
  EventKind kind;
  std::uint32_t size;  // of the payload behind the header
};

EventRecord& Of(void* context) { return *static_cast<EventRecord*>(context); }

template <typename T>
void Put(std::string& bytes, const T& value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The header and the fixed fields of an event; the text follows it. Text may
// lie in the mapped image: where the image lost its pages during the copy,
// the event is taken back.
std::size_t BeginEvent(EventRecord& record, EventKind kind) {
  std::size_t start = record.bytes.size();
  Put(record.bytes, EventHeader{kind, 0});
  return start;
}

void EndEvent(EventRecord& record, std::size_t start, std::string_view text) {
  record.bytes.append(text);
  if (record.dropping) {
    record.bytes.resize(start);
    return;
  }
  auto size = static_cast<std::uint32_t>(record.bytes.size() - start -
                                         sizeof(EventHeader));
  std::memcpy(record.bytes.data() + start + offsetof(EventHeader, size), &size,
              sizeof size);
}

void RecordText(void* context, EventKind kind, std::string_view text) {
  EventRecord& record = Of(context);
  if (record.dropping) return;
  EndEvent(record, BeginEvent(record, kind), text);
}

const EventSinkCalls kRecordCalls = {
    .beginDemo =
        [](void* context, std::string_view name, const DemoKind& kind) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::BeginDemo);
          Put(record.bytes, &kind);
          EndEvent(record, start, name);
        },
    .time =
        [](void* context, double seconds) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::Time);
          Put(record.bytes, seconds);
          EndEvent(record, start, {});
        },
    .level =
        [](void* context, const LevelStart& level) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::Level);
          Put(record.bytes, level.version);
          Put(record.bytes, level.style);
          EndEvent(record, start, level.title);
        },
    .prints =
        [](void* context, const BlockPrints& prints) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::Prints);
          Put(record.bytes, prints.level);
          Put(record.bytes, static_cast<std::uint32_t>(prints.marks.size()));
          for (const PrintLevelMark& mark : prints.marks)
            Put(record.bytes, mark);
          EndEvent(record, start, prints.text);
        },
    .notice =
        [](void* context, std::string_view text) {
          RecordText(context, EventKind::Notice, text);
        },
    .centerPrint =
        [](void* context, std::string_view text) {
          RecordText(context, EventKind::CenterPrint, text);
        },
    .stop =
        [](void* context, std::string_view message, bool wentOn) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::Stop);
          Put(record.bytes, wentOn);
          EndEvent(record, start, message);
        },
    .error =
        [](void* context, std::string_view name, std::string_view reason) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::Error);
          Put(record.bytes, static_cast<std::uint32_t>(name.size()));
          record.bytes.append(name);
          EndEvent(record, start, reason);
        },
    .console =
        [](void* context, std::string_view text) {
          RecordText(context, EventKind::Console, text);
        },
    .versionLineUnlessNamed =
        [](void* context, std::string_view text) {
          RecordText(context, EventKind::VersionLineUnlessNamed, text);
        },
    .map =
        [](void* context, std::string_view model) {
          RecordText(context, EventKind::Map, model);
        },
    .player =
        [](void* context, const PlayerUpdate& update) {
          EventRecord& record = Of(context);
          if (record.dropping) return;
          std::size_t start = BeginEvent(record, EventKind::Player);
          Put(record.bytes, update.kind);
          Put(record.bytes, update.slot);
          Put(record.bytes, update.number);
          Put(record.bytes, static_cast<std::uint32_t>(update.key.size()));
          record.bytes.append(update.key);
          EndEvent(record, start, update.value);
        },
    .endDemo =
        [](void* context) { RecordText(context, EventKind::EndDemo, {}); },
    // The analysis behind the replay sends these; a walk never does.
    .frag = [](void*, const LineFacts&) {},
    .elapsed = [](void*, double) {},
    .summary = [](void*, const DemoSummary&) {},
    .runSummary = [](void*, const RunSummary&) {},
    .warning =
        [](void* context, std::string_view text) {
          RecordText(context, EventKind::Warning, text);
        },
};

// Reads the record's fields in order.
struct RecordReader {
  const char* at;
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
  }
};

// The events that a forward walk sends the pending time ahead of (console
// text, the version line and an error do not).
bool SendsTime(EventKind kind) {
  switch (kind) {
    case EventKind::Console:
    case EventKind::VersionLineUnlessNamed:
    case EventKind::Error:
    case EventKind::BeginDemo: return false;
    case EventKind::Time:
    case EventKind::Level:
    case EventKind::Prints:
    case EventKind::Notice:
    case EventKind::CenterPrint:
    case EventKind::Warning:
    case EventKind::Stop:
    case EventKind::Map:
    case EventKind::Player:
    case EventKind::EndDemo: return true;
  }
  return true;
}

}  // namespace

EventSink RecordInto(EventRecord& record) { return {&kRecordCalls, &record}; }

void Replay(const EventRecord& record, const EventSink& sink, bool versionNamed,
            CarriedTime& carried) {
  const EventSinkCalls& calls = *sink.calls;
  void* context = sink.context;
  std::vector<PrintLevelMark> marks;
  const char* at = record.bytes.data();
  const char* end = at + record.bytes.size();
  while (at < end) {
    RecordReader reader{at};
    auto header = reader.Take<EventHeader>();
    if (carried.pending && SendsTime(header.kind)) {
      carried.pending = false;
      // A time of the record's own replaces it, as a later time set did.
      if (header.kind != EventKind::Time) calls.time(context, carried.seconds);
    }
    const char* next = reader.at + header.size;
    auto textFrom = [&](const char* from) {
      return std::string_view(from, static_cast<std::size_t>(next - from));
    };
    switch (header.kind) {
      case EventKind::BeginDemo: {
        const DemoKind* kind = reader.Take<const DemoKind*>();
        calls.beginDemo(context, textFrom(reader.at), *kind);
        break;
      }
      case EventKind::Time: calls.time(context, reader.Take<double>()); break;
      case EventKind::Level: {
        LevelStart level;
        level.version = reader.Take<std::int32_t>();
        level.style = reader.Take<const LevelStyle*>();
        level.title = textFrom(reader.at);
        calls.level(context, level);
        break;
      }
      case EventKind::Prints: {
        BlockPrints prints;
        prints.level = reader.Take<int>();
        auto count = reader.Take<std::uint32_t>();
        marks.resize(count);
        for (PrintLevelMark& mark : marks) mark = reader.Take<PrintLevelMark>();
        prints.marks = marks;
        prints.text = textFrom(reader.at);
        calls.prints(context, prints);
        break;
      }
      case EventKind::Notice: calls.notice(context, textFrom(reader.at)); break;
      case EventKind::Warning:
        calls.warning(context, textFrom(reader.at));
        break;
      case EventKind::CenterPrint:
        calls.centerPrint(context, textFrom(reader.at));
        break;
      case EventKind::Stop: {
        bool wentOn = reader.Take<bool>();
        calls.stop(context, textFrom(reader.at), wentOn);
        break;
      }
      case EventKind::Error: {
        auto nameSize = reader.Take<std::uint32_t>();
        std::string_view name(reader.at, nameSize);
        calls.error(context, name, textFrom(reader.at + nameSize));
        break;
      }
      case EventKind::Console:
        calls.console(context, textFrom(reader.at));
        break;
      case EventKind::VersionLineUnlessNamed:
        if (!versionNamed) calls.console(context, textFrom(reader.at));
        break;
      case EventKind::Map: calls.map(context, textFrom(reader.at)); break;
      case EventKind::Player: {
        PlayerUpdate update;
        update.kind = reader.Take<PlayerUpdateKind>();
        update.slot = reader.Take<int>();
        update.number = reader.Take<int>();
        auto keySize = reader.Take<std::uint32_t>();
        update.key = std::string_view(reader.at, keySize);
        update.value = textFrom(reader.at + keySize);
        calls.player(context, update);
        break;
      }
      case EventKind::EndDemo: calls.endDemo(context); break;
    }
    at = next;
  }
}

}  // namespace scrivel

/*
 * Turns event calls into one flat byte string and later plays them back into another sink in the
 * same order. A recording method opens an event with BeginEvent, puts its fixed fields, and closes
 * it with EndEvent, which appends the text and fills in the payload size. Replay steps from header
 * to header by that size and hands out views into the record's bytes, so the record must stay
 * unchanged while a sink uses them. Fields carry no tags: the order of the Put calls in a method
 * must match the Take calls in its Replay case.
 */
#include "event_record.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace scrivel {

namespace {

// A new kind needs a recording method, an entry in SendsTime and a case in Replay; with no default
// label in either switch, a compiler can warn about one left out.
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

// Copied whole, padding included, by both Put and Take, so the layout only has to agree within one
// build.
struct EventHeader {
  EventKind kind;
  std::uint32_t size;  // of the payload behind the header
};

// Copies the object's raw bytes, so it suits only trivially copyable values. A string_view put
// this way would store a pointer instead of its characters, which is why texts go through append.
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

// `start` is the offset of the event's header. An offset stays valid when the string reallocates
// as it grows, where a pointer to the header would not.
void EndEvent(EventRecord& record, std::size_t start, std::string_view text) {
  record.bytes.append(text);
  // Checked after the append, because the copy itself can be what raises the flag. Cutting back to
  // `start` removes the header and fields too, and leaves the earlier events whole.
  if (record.dropping) {
    record.bytes.resize(start);
    return;
  }
  auto size = static_cast<std::uint32_t>(record.bytes.size() - start -
                                         sizeof(EventHeader));
  // The header sits at whatever offset the last event ended, perhaps unaligned, so the size is
  // copied in as bytes.
  std::memcpy(record.bytes.data() + start + offsetof(EventHeader, size), &size,
              sizeof size);
}

// For the kinds whose payload is the text alone, or nothing at all.
void RecordText(EventRecord& record, EventKind kind, std::string_view text) {
  if (record.dropping) return;
  EndEvent(record, BeginEvent(record, kind), text);
}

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
  // Replay asks this only while a carried time is pending. A kind listed as false leaves that time
  // waiting for a later event, or for the next record if none here sends it.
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

void EventRecord::beginDemo(std::string_view name, const DemoKind& kind) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::BeginDemo);
  // Stores the address, not the object: `kind` must outlive the replay, which reads through the
  // pointer.
  Put(bytes, &kind);
  EndEvent(*this, start, name);
}

void EventRecord::time(double seconds) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Time);
  Put(bytes, seconds);
  EndEvent(*this, start, {});
}

void EventRecord::level(const LevelStart& level) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Level);
  Put(bytes, level.version);
  // Also a bare pointer, so the style must live until the replay's sink has used it. The title, by
  // contrast, is copied.
  Put(bytes, level.style);
  EndEvent(*this, start, level.title);
}

void EventRecord::prints(const BlockPrints& prints) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Prints);
  Put(bytes, prints.level);
  // The count goes ahead of the marks so that Replay knows where they stop and the text begins.
  Put(bytes, static_cast<std::uint32_t>(prints.marks.size()));
  for (const PrintLevelMark& mark : prints.marks) Put(bytes, mark);
  EndEvent(*this, start, prints.text);
}

void EventRecord::notice(NoticeKind kind, std::string_view text) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Notice);
  Put(bytes, kind);
  EndEvent(*this, start, text);
}

void EventRecord::centerPrint(std::string_view text) {
  RecordText(*this, EventKind::CenterPrint, text);
}

void EventRecord::stop(std::string_view message, bool wentOn) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Stop);
  Put(bytes, wentOn);
  EndEvent(*this, start, message);
}

void EventRecord::error(std::string_view name, std::string_view reason) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Error);
  // The name needs its own length because two texts share the payload; the reason takes what is
  // left. Name "a.dem" with reason "bad" gives a payload of 4 + 5 + 3 = 12 bytes.
  Put(bytes, static_cast<std::uint32_t>(name.size()));
  bytes.append(name);
  EndEvent(*this, start, reason);
}

void EventRecord::console(std::string_view text) {
  RecordText(*this, EventKind::Console, text);
}

void EventRecord::versionLineUnlessNamed(std::string_view text) {
  RecordText(*this, EventKind::VersionLineUnlessNamed, text);
}

void EventRecord::map(std::string_view model) {
  RecordText(*this, EventKind::Map, model);
}

void EventRecord::player(const PlayerUpdate& update) {
  if (dropping) return;
  std::size_t start = BeginEvent(*this, EventKind::Player);
  Put(bytes, update.kind);
  Put(bytes, update.slot);
  Put(bytes, update.number);
  // As in error(), only the first text stores its length. With a key of 4 bytes and a payload end
  // 7 bytes past the key's start, the value is the last 3.
  Put(bytes, static_cast<std::uint32_t>(update.key.size()));
  bytes.append(update.key);
  EndEvent(*this, start, update.value);
}

void EventRecord::warning(std::string_view text) {
  RecordText(*this, EventKind::Warning, text);
}

void EventRecord::endDemo() { RecordText(*this, EventKind::EndDemo, {}); }

void Replay(const EventRecord& record, DemoEvents& sink, bool versionNamed,
            CarriedTime& carried) {
  std::vector<PrintLevelMark> marks;
  const char* at = record.bytes.data();
  const char* end = at + record.bytes.size();
  while (at < end) {
    RecordReader reader{at};
    auto header = reader.Take<EventHeader>();
    // With 12.5 carried, a record of Console then Prints reaches the sink as console, time 12.5,
    // prints. A record of Console then Time 13 gives console, time 13, and 12.5 is never sent.
    if (carried.pending && SendsTime(header.kind)) {
      carried.pending = false;
      // A time of the record's own replaces it, as a later time set did.
      if (header.kind != EventKind::Time) sink.time(carried.seconds);
    }
    // Taken while the reader stands at the payload's start. The walk moves on by this, not by what
    // a case consumed, so a case may leave its payload unread.
    const char* next = reader.at + header.size;
    auto textFrom = [&](const char* from) {
      return std::string_view(from, static_cast<std::size_t>(next - from));
    };
    switch (header.kind) {
      case EventKind::BeginDemo: {
        const DemoKind* kind = reader.Take<const DemoKind*>();
        sink.beginDemo(textFrom(reader.at), *kind);
        break;
      }
      case EventKind::Time: sink.time(reader.Take<double>()); break;
      case EventKind::Level: {
        LevelStart level;
        level.version = reader.Take<std::int32_t>();
        level.style = reader.Take<const LevelStyle*>();
        level.title = textFrom(reader.at);
        sink.level(level);
        break;
      }
      case EventKind::Prints: {
        BlockPrints prints;
        prints.level = reader.Take<int>();
        auto count = reader.Take<std::uint32_t>();
        // The vector is reused from one block to the next, so the marks a sink receives hold only
        // until the next Prints event.
        marks.resize(count);
        for (PrintLevelMark& mark : marks) mark = reader.Take<PrintLevelMark>();
        prints.marks = marks;
        prints.text = textFrom(reader.at);
        sink.prints(prints);
        break;
      }
      case EventKind::Notice: {
        auto kind = reader.Take<NoticeKind>();
        sink.notice(kind, textFrom(reader.at));
        break;
      }
      case EventKind::Warning: sink.warning(textFrom(reader.at)); break;
      case EventKind::CenterPrint: sink.centerPrint(textFrom(reader.at)); break;
      case EventKind::Stop: {
        bool wentOn = reader.Take<bool>();
        sink.stop(textFrom(reader.at), wentOn);
        break;
      }
      case EventKind::Error: {
        auto nameSize = reader.Take<std::uint32_t>();
        std::string_view name(reader.at, nameSize);
        sink.error(name, textFrom(reader.at + nameSize));
        break;
      }
      case EventKind::Console: sink.console(textFrom(reader.at)); break;
      case EventKind::VersionLineUnlessNamed:
        // Goes out as a plain console event. `versionNamed` does not change during the replay, so
        // it answers for the whole record.
        if (!versionNamed) sink.console(textFrom(reader.at));
        break;
      case EventKind::Map: sink.map(textFrom(reader.at)); break;
      case EventKind::Player: {
        PlayerUpdate update;
        update.kind = reader.Take<PlayerUpdateKind>();
        update.slot = reader.Take<int>();
        update.number = reader.Take<int>();
        auto keySize = reader.Take<std::uint32_t>();
        update.key = std::string_view(reader.at, keySize);
        update.value = textFrom(reader.at + keySize);
        sink.player(update);
        break;
      }
      case EventKind::EndDemo: sink.endDemo(); break;
    }
    at = next;
  }
}

}  // namespace scrivel

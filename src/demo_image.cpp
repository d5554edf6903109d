#include "demo_image.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

#include "output.h"

namespace scrivel {

namespace {

char StringBuffer[kStringBufferBytes];

}  // namespace

void ImageRelease::operator()(std::uint8_t* bytes) const { std::free(bytes); }

std::optional<DemoImage> LoadDemoFile(std::FILE* demo) {
  if (fseeko(demo, 0, SEEK_END) != 0) {
    ConsoleWrite("File error\n");
    return std::nullopt;
  }
  off_t size = ftello(demo);
  if (size < 0 || fseeko(demo, 0, SEEK_SET) != 0) {
    ConsoleWrite("File error\n");
    return std::nullopt;
  }
  auto length = static_cast<std::uint64_t>(size);
  // malloc(0) may give a null pointer; an empty image is still a success.
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(length ? length : 1));
  if (bytes == nullptr) {
    ConsoleWrite("Memory error\n");
    return std::nullopt;
  }
  DemoImage image;
  image.bytes.reset(bytes);
  image.length = length ? std::fread(bytes, 1, length, demo) : 0;
  return image;
}

MessageCursor CursorOver(const DemoImage& image) {
  MessageCursor cursor;
  cursor.data = image.bytes.get();
  cursor.length = image.length;
  return cursor;
}

void SetPosition(MessageCursor& cursor, std::uint64_t position) {
  if (position > cursor.length) {
    cursor.overrun = true;
    return;
  }
  cursor.position = position;
}

namespace {

// The extent of the string at the cursor: its characters, and the bytes it
// consumes (its terminator included, unless the 2047-character limit cut it).
struct StringExtent {
  std::size_t characters = 0;
  std::size_t consumed = 0;
};

// Returns nothing when the image ends before the string does.
std::optional<StringExtent> MeasureString(const MessageCursor& cursor) {
  if (cursor.overrun) return std::nullopt;
  std::uint64_t window = Remaining(cursor);
  if (window > kMaxStringCharacters) window = kMaxStringCharacters;
  if (window == 0) return std::nullopt;
  const std::uint8_t* start = cursor.data + cursor.position;
  const void* zero = std::memchr(start, 0, window);
  if (zero != nullptr) {
    std::size_t characters = static_cast<const std::uint8_t*>(zero) - start;
    return StringExtent{characters, characters + 1};
  }
  if (window == kMaxStringCharacters) {
    return StringExtent{kMaxStringCharacters, kMaxStringCharacters};
  }
  return std::nullopt;
}

}  // namespace

std::string_view ReadString(MessageCursor& cursor) {
  std::optional<StringExtent> extent = MeasureString(cursor);
  if (!extent) {
    cursor.overrun = true;
    StringBuffer[0] = '\0';
    return std::string_view(StringBuffer, 0);
  }
  std::memcpy(StringBuffer, cursor.data + cursor.position, extent->characters);
  StringBuffer[extent->characters] = '\0';
  cursor.position += extent->consumed;
  return std::string_view(StringBuffer, extent->characters);
}

std::size_t SkipString(MessageCursor& cursor) {
  std::optional<StringExtent> extent = MeasureString(cursor);
  if (!extent) {
    cursor.overrun = true;
    return 0;
  }
  cursor.position += extent->consumed;
  return extent->characters;
}

void SkipPast(MessageCursor& cursor, std::uint8_t byte) {
  if (cursor.overrun || Remaining(cursor) == 0) return;
  const std::uint8_t* start = cursor.data + cursor.position;
  const void* found = std::memchr(start, byte, Remaining(cursor));
  if (found == nullptr) {
    cursor.position = cursor.length;
    return;
  }
  cursor.position += static_cast<const std::uint8_t*>(found) - start + 1;
}

bool StopOnUnknownMessage(std::uint8_t opcode, const MessageCursor& cursor) {
  ConsoleWrite("unknown game msg = 0x%02X @ 0x%llX\n", opcode,
               static_cast<unsigned long long>(cursor.position));
  return false;
}

}  // namespace scrivel

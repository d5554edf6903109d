#include "demo_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "demo_builder.h"

namespace scrivel {
namespace {

using test::Bytes;
using test::Msg;

// A cursor over bytes owned by the test.
MessageCursor Over(const Bytes& bytes) {
  MessageCursor cursor;
  cursor.data = bytes.data();
  cursor.length = bytes.size();
  return cursor;
}

TEST(MessageCursor, ReadsLittleEndianValuesAtAnyOffset) {
  Bytes bytes =
      Msg().U8(0xFF).U8(0x02).U8(0x01).U8(0xFF).U8(0xFF).U32(0xFFFFFFFF).U32(1);
  MessageCursor cursor = Over(bytes);
  EXPECT_EQ(ReadByte(cursor), 255);
  EXPECT_EQ(ReadShort(cursor), 258);  // odd offset, low byte first
  EXPECT_EQ(ReadShort(cursor), 65535);
  EXPECT_EQ(ReadLong(cursor), -1);
  EXPECT_EQ(ReadLong(cursor), 1);
  EXPECT_EQ(cursor.position, bytes.size());
  EXPECT_FALSE(cursor.overrun);
}

TEST(MessageCursor, ReadPastTheEndOverrunsAndStaysOverrun) {
  struct Case {
    const char* name;
    std::size_t available;
    void (*read)(MessageCursor&);
  };
  const Case cases[] = {
      {"byte", 0, [](MessageCursor& c) { ReadByte(c); }},
      {"short", 1, [](MessageCursor& c) { ReadShort(c); }},
      {"long", 3, [](MessageCursor& c) { ReadLong(c); }},
      {"skip", 4, [](MessageCursor& c) { Skip(c, 5); }},
      {"huge skip", 4, [](MessageCursor& c) { Skip(c, ~std::uint64_t{0}); }},
      {"string", 3, [](MessageCursor& c) { ReadString(c); }},
      {"skipped string", 3, [](MessageCursor& c) { SkipString(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.available, 'a');
    MessageCursor cursor = Over(bytes);
    c.read(cursor);
    EXPECT_TRUE(cursor.overrun);
    EXPECT_EQ(cursor.position, 0u);
    // Sticky: later reads give zero and move nothing, even where bytes are.
    EXPECT_EQ(ReadByte(cursor), 0);
    EXPECT_EQ(ReadString(cursor), "");
    EXPECT_EQ(cursor.position, 0u);
  }
}

TEST(MessageCursor, SetPositionPastTheEndOverruns) {
  Bytes bytes(4);
  MessageCursor cursor = Over(bytes);
  SetPosition(cursor, 4);
  EXPECT_FALSE(cursor.overrun);
  SetPosition(cursor, 5);
  EXPECT_TRUE(cursor.overrun);
}

TEST(ReadString, StopsAtTheTerminatorOrAfter2047Characters) {
  struct Case {
    std::size_t characters;
    bool terminated;
    std::size_t wantLength;
    std::size_t wantPosition;
  };
  const Case cases[] = {
      {0, true, 0, 1},          {5, true, 5, 6},
      {2046, true, 2046, 2047}, {2047, true, 2047, 2047},
      {3000, true, 2047, 2047}, {2047, false, 2047, 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.characters);
    Bytes bytes(c.characters, 'x');
    if (c.terminated) bytes.push_back(0);
    bytes.push_back('!');
    MessageCursor cursor = Over(bytes);
    std::string_view text = ReadString(cursor);
    EXPECT_EQ(text.size(), c.wantLength);
    // A view into the bytes: a whole string stands before its terminator.
    if (c.wantPosition > c.wantLength) {
      EXPECT_EQ(text.data()[text.size()], '\0');
    }
    EXPECT_EQ(cursor.position, c.wantPosition);
    EXPECT_FALSE(cursor.overrun);

    MessageCursor skipping = Over(bytes);
    EXPECT_EQ(SkipString(skipping), c.wantLength);
    EXPECT_EQ(skipping.position, c.wantPosition);
  }
}

TEST(ReadString, TheRestOfALongStringIsReadNext) {
  Bytes bytes = Msg().Fill(2047, 'a').Raw("tail").U8(0);
  MessageCursor cursor = Over(bytes);
  EXPECT_EQ(ReadString(cursor).size(), 2047u);
  EXPECT_EQ(ReadString(cursor), "tail");
  EXPECT_EQ(cursor.position, bytes.size());
}

TEST(ReadString, ExactlyAtTheLimitLeavesTheTerminator) {
  Bytes bytes = Msg().Fill(2047, 'a').U8(0);
  MessageCursor cursor = Over(bytes);
  EXPECT_EQ(ReadString(cursor).size(), 2047u);
  EXPECT_EQ(ReadByte(cursor), 0);
  EXPECT_FALSE(cursor.overrun);
}

TEST(ReadString, CopiesEveryByteUnchanged) {
  Bytes bytes = Msg().Str("\x01\x02%s\x7f\x80\xff\n");
  MessageCursor cursor = Over(bytes);
  EXPECT_EQ(ReadString(cursor), "\x01\x02%s\x7f\x80\xff\n");
}

TEST(SkipString, LeavesTheTextOfAnEarlierReadAlone) {
  Bytes bytes = Msg().Str("kept").Str("skipped");
  MessageCursor cursor = Over(bytes);
  std::string_view kept = ReadString(cursor);
  SkipString(cursor);
  EXPECT_EQ(kept, "kept");
}

TEST(SkipPast, StepsPastTheFirstMatchOrToTheEnd) {
  Bytes line = Msg().Raw("-1\nrest");
  MessageCursor cursor = Over(line);
  SkipPast(cursor, '\n');
  EXPECT_EQ(cursor.position, 3u);
  Bytes noLine = Msg().Raw("no line");
  MessageCursor other = Over(noLine);
  SkipPast(other, '\n');
  EXPECT_EQ(other.position, noLine.size());
  EXPECT_FALSE(other.overrun);
}

std::FILE* StreamOver(std::string& bytes) {
  return fmemopen(bytes.data(), bytes.size(), "rb");
}

TEST(LoadDemoFile, LoadsTheWholeStream) {
  std::string bytes("abc\0def\0", 8);
  std::FILE* stream = StreamOver(bytes);
  std::optional<DemoImage> image = LoadDemoFile(stream);
  std::fclose(stream);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->length, 8u);
  MessageCursor cursor = CursorOver(*image);
  EXPECT_EQ(ReadString(cursor), "abc");
  EXPECT_EQ(ReadString(cursor), "def");
  EXPECT_TRUE(AtEnd(cursor));
}

TEST(LoadDemoFile, AnEmptyFileIsAnEmptyImage) {
  std::FILE* stream = std::tmpfile();
  std::optional<DemoImage> image = LoadDemoFile(stream);
  std::fclose(stream);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->length, 0u);
  MessageCursor cursor = CursorOver(*image);
  EXPECT_EQ(ReadByte(cursor), 0);
  EXPECT_TRUE(cursor.overrun);
}

// Files of 2 MiB and more take another way into memory (an aligned image and
// reads straight from the descriptor): both ways, and the sizes around where
// they part, must deliver every byte in place. The stream has just been
// written, so its position stands at the end, not where the file starts.
TEST(LoadDemoFile, LoadsFilesOfEverySizeWholeAndInPlace) {
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  for (std::size_t size : {std::size_t{1}, kHugePage - 1, kHugePage,
                           kHugePage + 1, 5 * kHugePage + 3}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::FILE* stream = std::tmpfile();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, size, stream), size);
    std::fflush(stream);
    std::optional<DemoImage> image = LoadDemoFile(stream);
    std::fclose(stream);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->length, size);
    EXPECT_EQ(std::memcmp(image->bytes.get(), bytes.data(), size), 0);
  }
}

}  // namespace
}  // namespace scrivel

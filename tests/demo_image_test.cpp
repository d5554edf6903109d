#include "demo_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_builder.h"
#include "log_stream.h"
#include "scrivel_run.h"

namespace scrivel {
namespace {

using test::Bytes;
using test::Msg;
using test::ScratchDir;
using test::WriteFileBytes;

// A cursor over bytes owned by the test.
MessageCursor Over(const Bytes& bytes) {
  return CursorOver(bytes.data(), bytes.size());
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
  EXPECT_EQ(Position(cursor), bytes.size());
  EXPECT_FALSE(Overran(cursor));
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
    EXPECT_TRUE(Overran(cursor));
    EXPECT_EQ(Position(cursor), 0u);
    // Sticky: later reads give zero and move nothing, even where bytes are.
    EXPECT_EQ(ReadByte(cursor), 0);
    EXPECT_EQ(ReadString(cursor), "");
    EXPECT_EQ(Position(cursor), 0u);
  }
}

TEST(MessageCursor, SetPositionPastTheEndOverruns) {
  Bytes bytes(4);
  MessageCursor cursor = Over(bytes);
  SetPosition(cursor, 4);
  EXPECT_FALSE(Overran(cursor));
  SetPosition(cursor, 5);
  EXPECT_TRUE(Overran(cursor));
}

TEST(BlockCursor, ReadsStopAtTheBlockEndWhateverBytesFollow) {
  // A block of 5 bytes at offset 2 of 12: offsets stay the image's.
  Bytes bytes = Msg().U8(9).U8(9).U8(1).U16(0x0302).U8('a').U8(0).Fill(5, 7);
  MessageCursor image = Over(bytes);
  SetPosition(image, 2);
  MessageCursor block = BlockCursor(image, 7);
  EXPECT_EQ(Position(block), 2u);
  EXPECT_EQ(Limit(block), 7u);
  EXPECT_EQ(Remaining(block), 5u);
  EXPECT_EQ(ReadByte(block), 1);
  EXPECT_EQ(ReadShort(block), 0x0302);
  EXPECT_EQ(ReadString(block), "a");
  EXPECT_TRUE(AtEnd(block));
  EXPECT_FALSE(Overran(block));
  // One byte more is past the block, though the image holds it.
  EXPECT_EQ(ReadByte(block), 0);
  EXPECT_TRUE(Overran(block));
  EXPECT_EQ(Position(block), 7u);
  // The cursor it was made from is untouched.
  EXPECT_FALSE(Overran(image));
  EXPECT_EQ(Position(image), 2u);
  EXPECT_EQ(Limit(image), bytes.size());
}

TEST(BlockCursor, AReadAcrossTheBlockEndOverrunsAndStaysOverrun) {
  struct Case {
    const char* name;
    void (*read)(MessageCursor&);
  };
  const Case cases[] = {
      {"short", [](MessageCursor& c) { ReadShort(c); }},
      {"long", [](MessageCursor& c) { ReadLong(c); }},
      {"skip", [](MessageCursor& c) { Skip(c, 4); }},
      {"string", [](MessageCursor& c) { ReadString(c); }},
      {"skipped string", [](MessageCursor& c) { SkipString(c); }},
      {"position", [](MessageCursor& c) { SetPosition(c, 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = Msg().Raw("abc").U8(0).Fill(8, 'x');
    MessageCursor block = BlockCursor(Over(bytes), 1);
    c.read(block);
    EXPECT_TRUE(Overran(block));
    EXPECT_EQ(Position(block), 0u);
    EXPECT_EQ(ReadByte(block), 0);
    EXPECT_EQ(Position(block), 0u);
  }
}

TEST(BlockCursor, AnEndPastTheBytesKeepsTheirEnd) {
  Bytes bytes(4, 'a');
  MessageCursor block = BlockCursor(Over(bytes), 100);
  EXPECT_EQ(Limit(block), 4u);
  Skip(block, 4);
  EXPECT_FALSE(Overran(block));
  ReadByte(block);
  EXPECT_TRUE(Overran(block));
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
    EXPECT_EQ(Position(cursor), c.wantPosition);
    EXPECT_FALSE(Overran(cursor));

    MessageCursor skipping = Over(bytes);
    EXPECT_EQ(SkipString(skipping), c.wantLength);
    EXPECT_EQ(Position(skipping), c.wantPosition);
  }
}

TEST(ReadString, TheRestOfALongStringIsReadNext) {
  Bytes bytes = Msg().Fill(2047, 'a').Raw("tail").U8(0);
  MessageCursor cursor = Over(bytes);
  EXPECT_EQ(ReadString(cursor).size(), 2047u);
  EXPECT_EQ(ReadString(cursor), "tail");
  EXPECT_EQ(Position(cursor), bytes.size());
}

TEST(ReadString, ExactlyAtTheLimitLeavesTheTerminator) {
  Bytes bytes = Msg().Fill(2047, 'a').U8(0);
  MessageCursor cursor = Over(bytes);
  EXPECT_EQ(ReadString(cursor).size(), 2047u);
  EXPECT_EQ(ReadByte(cursor), 0);
  EXPECT_FALSE(Overran(cursor));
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
  EXPECT_EQ(Position(cursor), 3u);
  Bytes noLine = Msg().Raw("no line");
  MessageCursor other = Over(noLine);
  SkipPast(other, '\n');
  EXPECT_EQ(Position(other), noLine.size());
  EXPECT_FALSE(Overran(other));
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
  EXPECT_TRUE(Overran(cursor));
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

std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 251 + seed);
  return bytes;
}

std::FILE* TemporaryFileOf(const std::string& bytes) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
  return stream;
}

// Files below 8 MiB are read into a buffer that the thread keeps and grows
// from one image to the next, unless they are 2 MiB or more and no other
// image is held (then they are mapped); from 8 MiB on they are mapped.
// Growing, shrinking and alternating sizes, each image holds its own file's
// bytes, and an image still held when the next is loaded on the same
// thread (the buffer is lent out) gets memory of its own.
TEST(LoadDemoFile, TheKeptBufferGivesEveryImageItsOwnBytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::size_t sizes[] = {100,      3 * kMiB + 5, 10, 8 * kMiB - 1,
                               8 * kMiB, 2 * kMiB,     0,  5 * kMiB};
  unsigned seed = 0;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes = PatternBytes(size, ++seed);
    std::FILE* stream = TemporaryFileOf(bytes);
    ASSERT_NE(stream, nullptr);
    std::optional<DemoImage> image = LoadDemoFile(stream);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->length, size);
    EXPECT_EQ(std::memcmp(image->bytes.get(), bytes.data(), size), 0);
    EXPECT_EQ(image->bytes.get_deleter().mappedBytes != 0, size >= 2 * kMiB);
    // Where no file may be mapped (a library's), every size is read.
    std::optional<DemoImage> read = LoadDemoFile(stream, nullptr, false, false);
    std::fclose(stream);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->length, size);
    EXPECT_EQ(std::memcmp(read->bytes.get(), bytes.data(), size), 0);
    EXPECT_EQ(read->bytes.get_deleter().mappedBytes, 0u);
  }
  // While another image is held, a file of 2 MiB to 8 MiB is read, not
  // mapped.
  std::string small = PatternBytes(1000, 3);
  std::string middle = PatternBytes(3 * kMiB, 4);
  std::FILE* smallStream = TemporaryFileOf(small);
  std::FILE* middleStream = TemporaryFileOf(middle);
  ASSERT_NE(smallStream, nullptr);
  ASSERT_NE(middleStream, nullptr);
  std::thread holder;
  {
    std::optional<DemoImage> other = LoadDemoFile(smallStream);
    ASSERT_TRUE(other);
    holder = std::thread([&] {
      std::optional<DemoImage> read = LoadDemoFile(middleStream);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->bytes.get_deleter().mappedBytes, 0u);
      EXPECT_EQ(std::memcmp(read->bytes.get(), middle.data(), middle.size()),
                0);
    });
    holder.join();
  }
  std::fclose(smallStream);
  std::fclose(middleStream);
  std::string first = PatternBytes(kMiB, 1);
  std::string second = PatternBytes(kMiB / 2, 2);
  std::FILE* firstStream = TemporaryFileOf(first);
  std::FILE* secondStream = TemporaryFileOf(second);
  ASSERT_NE(firstStream, nullptr);
  ASSERT_NE(secondStream, nullptr);
  std::optional<DemoImage> held = LoadDemoFile(firstStream);
  std::optional<DemoImage> next = LoadDemoFile(secondStream);
  std::fclose(firstStream);
  std::fclose(secondStream);
  ASSERT_TRUE(held && next);
  EXPECT_NE(held->bytes.get(), next->bytes.get());
  EXPECT_EQ(std::memcmp(held->bytes.get(), first.data(), first.size()), 0);
  EXPECT_EQ(std::memcmp(next->bytes.get(), second.data(), second.size()), 0);
  held.reset();
  next.reset();
  // Both gone, in either order: the buffer is back, and serves again.
  std::FILE* again = TemporaryFileOf(second);
  std::optional<DemoImage> reused = LoadDemoFile(again);
  std::fclose(again);
  ASSERT_TRUE(reused);
  EXPECT_EQ(std::memcmp(reused->bytes.get(), second.data(), second.size()), 0);
}

// Images loaded on many threads at once, each file a different size, each
// thread many times: every image holds its own bytes.
TEST(LoadDemoFile, ThreadsLoadingAtOnceKeepTheirImagesApart) {
  constexpr int kThreads = 8;
  std::vector<std::string> files;
  for (int i = 0; i < kThreads; ++i)
    files.push_back(PatternBytes((std::size_t{1} << 20) * (i % 4) + 977 * i,
                                 static_cast<unsigned>(i)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&files, &wrong, t] {
      for (int round = 0; round < 20; ++round) {
        const std::string& bytes = files[(t + round) % files.size()];
        std::FILE* stream = TemporaryFileOf(bytes);
        if (stream == nullptr) continue;
        std::optional<DemoImage> image = LoadDemoFile(stream);
        std::fclose(stream);
        if (!image || image->length != bytes.size() ||
            std::memcmp(image->bytes.get(), bytes.data(), bytes.size()) != 0)
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// How many of the process's mappings are of the file at `path`.
int MappingsOf(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0)
      ++count;
  }
  return count;
}

std::optional<DemoImage> LoadNamed(const std::string& path, bool sharedWalk) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  return LoadDemoFile(file.get(), nullptr, sharedWalk);
}

// A mapping that several threads walked is unmapped aside while more files
// follow, and left mapped once the run reads its last file, but never more
// than one of them: the next one released, or the next file loaded, unmaps
// the one left. A mapping walked on one thread is unmapped when released.
TEST(LoadDemoFile, AtMostOneMappingIsLeftForTheExit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  ScratchDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    std::string path = dir.Path("large" + std::to_string(i) + ".dem");
    WriteFileBytes(path, PatternBytes(8 * kMiB + 1, i));
    // As the kernel names the file in the list of mappings.
    paths.push_back(std::filesystem::canonical(path).string());
  }
  std::optional<DemoImage> alone = LoadNamed(paths[0], false);
  ASSERT_TRUE(alone && alone->bytes.get_deleter().mappedBytes != 0);
  alone.reset();
  EXPECT_EQ(MappingsOf(paths[0]), 0);

  ExpectRunEnd(true);
  std::optional<DemoImage> first = LoadNamed(paths[1], true);
  std::optional<DemoImage> second = LoadNamed(paths[2], true);
  ASSERT_TRUE(first && second);
  first.reset();
  EXPECT_EQ(MappingsOf(paths[1]), 1) << "left for the exit";
  second.reset();
  EXPECT_EQ(MappingsOf(paths[2]), 1) << "left for the exit";
  // The next load unmaps the one left aside, once the unmap before it (of
  // the one displaced) is over; so is each unmap aside.
  std::optional<DemoImage> third = LoadNamed(paths[3], true);
  ASSERT_TRUE(third);
  EXPECT_EQ(MappingsOf(paths[1]), 0);
  ExpectRunEnd(false);
  third.reset();
  EXPECT_EQ(MappingsOf(paths[2]), 0);
}

// The run's last file is mapped, where it is loaded alone and the thread's
// kept buffer would have to grow for it, from 64 KiB on; every other is
// read as before. (A fresh thread: its buffer is empty.)
TEST(LoadDemoFile, TheRunsLastFileIsMappedWhereTheBufferWouldGrow) {
  constexpr std::size_t kKiB = 1024;
  struct Case {
    bool last;
    std::size_t size;
    bool mapped;
  };
  const Case cases[] = {{true, 100 * kKiB, true},
                        {true, 64 * kKiB, true},
                        {true, 63 * kKiB, false},
                        {false, 100 * kKiB, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.last ? " last" : ""));
    std::string bytes = PatternBytes(c.size, 5);
    std::FILE* stream = TemporaryFileOf(bytes);
    ASSERT_NE(stream, nullptr);
    ExpectRunEnd(c.last);
    std::thread([&] {
      std::optional<DemoImage> image = LoadDemoFile(stream);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->bytes.get_deleter().mappedBytes != 0, c.mapped);
      EXPECT_EQ(std::memcmp(image->bytes.get(), bytes.data(), c.size), 0);
    }).join();
    ExpectRunEnd(false);
    std::fclose(stream);
  }
}

// Touching the pages of a file that lost its end under the mapping ends
// quietly at the cut, and the bytes before it are the file's.
TEST(TouchPages, AFileCutUnderTheMappingEndsTheTouchQuietly) {
  constexpr std::size_t kMiB = 1024 * 1024;
  ScratchDir dir;
  std::string path = dir.Path("cut.dem");
  std::string bytes = PatternBytes(8 * kMiB + 100, 9);
  WriteFileBytes(path, bytes);
  std::optional<DemoImage> image = LoadNamed(path, true);
  ASSERT_TRUE(image && image->bytes.get_deleter().mappedBytes != 0);
  const std::uint64_t cut = 5 * 4096;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
  TouchPages(*image, 0, image->length);
  EXPECT_EQ(std::memcmp(image->bytes.get(), bytes.data(), cut), 0);
}

}  // namespace
}  // namespace scrivel

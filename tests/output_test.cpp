/*
 * Checks the log's write path against real files: text gathers in a pending line, a flush moves it
 * to the log stream, and closing the stream lets the stored bytes be compared. Expected text goes
 * through CrLf, since the log stores line feeds as CR LF. The last test writes to a full device
 * instead and looks only at the result of the close.
 */
#include "output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "demo_builder.h"
#include "test_log.h"

namespace scrivel {
namespace {

using test::CrLf;

// A log over a temporary file; Contents() closes it and reads it back.
struct TempLog {
  TempLog() {
    file = std::tmpfile();
    // The log takes the stream over; keep a second handle to read it back.
    reader = fdopen(dup(fileno(file)), "rb");
    AttachLog(log, FileHandle(file));
  }
  ~TempLog() { std::fclose(reader); }
  std::string Contents() {
    EXPECT_EQ(CloseLog(log), 0);
    // The duplicated descriptor shares its file offset with the log's, so without this, reading
    // would begin where the writing ended.
    std::rewind(reader);
    std::string bytes;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, reader)) > 0)
      bytes.append(chunk, got);
    return bytes;
  }
  std::FILE* file;
  std::FILE* reader;
  LogStream log;
};

TEST(FlushPendingLine, AddsOneLineFeedUnlessTheTextEndsWithOne) {
  struct Case {
    const char* text;
    const char* logged;
  };
  // Empty text logs nothing, not even a line feed, and a text already ending in several keeps them
  // all.
  const Case cases[] = {
      {"", ""},           {"abc", "abc\n"},   {"abc\n", "abc\n"},
      {"a\nb", "a\nb\n"}, {"a\n\n", "a\n\n"}, {"100% %s %n", "100% %s %n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempLog temp;
    PendingLine line;
    AppendPendingLine(line, c.text);
    FlushPendingLine(temp.log, line);
    EXPECT_EQ(PendingText(line), "");
    EXPECT_EQ(temp.Contents(), CrLf(c.logged));
  }
}

TEST(PendingLine, GrowsPastItsFixedBytesWithoutLosingText) {
  TempLog temp;
  PendingLine line;
  std::string whole;
  // Ten pieces make 250 bytes, so the eleventh, of 26, crosses the 255 fixed bytes partway
  // through.
  for (int i = 0; i < 40; ++i) {
    std::string piece = "piece " + std::to_string(i) + " of a long block; ";
    AppendPendingLine(line, piece);
    whole += piece;
  }
  AppendPendingLine(line, std::string(2047, 'x'));
  whole += std::string(2047, 'x');
  EXPECT_EQ(PendingText(line), whole);
  FlushPendingLine(temp.log, line);
  // The next block starts empty and small again.
  AppendPendingLine(line, "next");
  FlushPendingLine(temp.log, line);
  EXPECT_EQ(temp.Contents(), CrLf(whole + "\nnext\n"));
}

TEST(PendingLine, FillsItsFixedBytesExactly) {
  PendingLine line;
  AppendPendingLine(line, std::string(255, 'a'));
  EXPECT_FALSE(line.usesGrown);
  AppendPendingLine(line, "b");
  EXPECT_TRUE(line.usesGrown);
  EXPECT_EQ(PendingText(line), std::string(255, 'a') + "b");
}

TEST(LogStream, StoresEveryLineFeedAsCrLfAcrossItsBuffer) {
  TempLog temp;
  std::string text;
  // Line lengths run from 0 to 96, so line feeds fall at shifting offsets against the buffer's
  // edge.
  for (int i = 0; text.size() < 3 * kLogBufferBytes; ++i) {
    text += std::string(i % 97, static_cast<char>('a' + i % 26));
    text += '\n';
    if (i % 5 == 0) text += "\n\n";
  }
  text += "\x02\x1d\x1e\x1f\x80\xff\r";
  LogText(temp.log, text);
  EXPECT_EQ(temp.Contents(), CrLf(text));
}

TEST(LogWrite, DemoTextAsAValueIsLoggedLiterally) {
  TempLog temp;
  test::LogWrite(temp.log, "\x02%s\n", "100%d %s%%");
  test::LogWrite(temp.log, "%s", std::string(5000, 'y').c_str());
  // The literal is split after \x02 because the hex escape would otherwise swallow the digits of
  // 100.
  EXPECT_EQ(temp.Contents(), CrLf("\x02"
                                  "100%d %s%%\n" +
                                  std::string(5000, 'y')));
}

TEST(LogStream, AFailedWriteMakesTheCloseFail) {
  LogStream log;
  ASSERT_TRUE(test::OpenLog(log, "/dev/full"));
  LogText(log, "lost\n");
  EXPECT_EQ(CloseLog(log), -1);
}

}  // namespace
}  // namespace scrivel

// Writes samples/sample.dem, the small Quake demo the README runs Scrivel on:
// make_sample_demo PATH
#include <cstdio>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {

// Assembles a complete Quake recording in memory, with server info followed by joins, chat and
// kills, and main writes it to the single path it is given. One chat line is split over two print
// messages, so a reader has to join them to get the whole line. A wrong argument count prints the
// usage and returns 2.
Bytes SampleDemo() {
  auto print = [](const char* text) { return Msg().U8(8).Str(text); };
  ByteWriter serverInfo;
  // The precache names form two lists, models and then sounds, and an empty string ends each. Both
  // empty strings are needed, or later bytes would be taken for names.
  serverInfo.U8(11)
      .I32(15)
      .U8(4)
      .U8(1)
      .Str("the Slipgate Complex")
      .Str("maps/e1m1.bsp")
      .Str("progs/player.mdl")
      .Str("")
      .Str("weapons/r_exp3.wav")
      .Str("");
  return QuakeDemo({
      QuakeBlock(print("\x02"
                       "Welcome to the archive server\n")
                     .Append(serverInfo)),
      QuakeBlock(print("Ranger entered the game\n")),
      QuakeBlock(print("Wolf entered the game\n")),
      QuakeBlock(Msg()
                     .U8(0x80)
                     .U8(1)
                     .U8(7)
                     .U8(3)
                     .Fill(5)
                     .Append(print("Ranger: "))
                     .Append(print("good luck, 100% fair\n"))),
      QuakeBlock(print("Wolf was gibbed by Ranger's rocket\n")),
      QuakeBlock(print("Ranger rides Wolf's rocket\n")),
      QuakeBlock(print("Wolf: gg\n")),
  });
}

}  // namespace scrivel::test

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_demo PATH\n");
    return 2;
  }
  scrivel::test::WriteFileBytes(argv[1], scrivel::test::SampleDemo());
  return 0;
}

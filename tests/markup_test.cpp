// Colour codes stripped for the readable formats, and the map's file name
// from the model precache list.
#include "markup.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivel {
namespace {

struct StripCase {
  std::string raw;
  std::string plain;
};

TEST(StripColorCodes, RemovesTheClientsCodesAndKeepsEverythingElse) {
  const StripCase cases[] = {
      // The QuakeWorld clients' ampersand codes, as real team messages have
      // them (psk_4on4_dm3_1022.mvd, qw_pext_ffa.qwd).
      {"skill &cf005&r", "skill 5"},
      {"{&cf00lost&cfff} {&cf00[&cfff}{someplace}{&cf00]&cfff} {3}",
       "{lost} {[}{someplace}{]} {3}"},
      {"&cF0Abig&R", "big&R"},  // hex either case; &R is not &r
      // The DarkPlaces family's caret codes.
      {"^1red^7 white", "red white"},
      {"^x0F0green^xfff", "green"},
      {"2^^3 is ^^", "2^3 is ^"},
      {"^^1", "^1"},  // ^^ is a literal caret, the 1 after it plain text
      // Incomplete codes stay as they are.
      {"&c12", "&c12"},
      {"&cg00", "&cg00"},
      {"AT&T", "AT&T"},
      {"&", "&"},
      {"^", "^"},
      {"^x12", "^x12"},
      {"^xyz0", "^xyz0"},
      {"100%^", "100%^"},
      // A high-bit byte never starts or continues a code.
      {"\xA6"
       "cf00x",
       "\xA6"
       "cf00x"},
      {"&c\xE6"
       "00x",
       "&c\xE6"
       "00x"},
      {"^\xB1x", "^\xB1x"},
      {"", ""},
  };
  for (const StripCase& c : cases) {
    EXPECT_EQ(StripColorCodes(c.raw), c.plain) << c.raw;
  }
}

TEST(MapNameFromModel, TakesTheNameBetweenTheFolderAndTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"maps/e1m2.bsp", "e1m2"},
      {"maps/q2dm1.bsp", "q2dm1"},  // Quake II's first model configstring
      {"maps/dm/arena.bsp", "dm/arena"},
      {"MAPS/E1M2.BSP", "E1M2"},
      {"maps/.bsp", ""},
      {"maps/e1m2", ""},
      {"progs/player.mdl", ""},
      {"e1m2.bsp", ""},
      {"", ""},
      {"*1", ""},
  };
  for (const auto& [model, map] : cases) {
    EXPECT_EQ(MapNameFromModel(model), map) << model;
  }
}

}  // namespace
}  // namespace scrivel

// Colour and markup codes that today's clients put into names and chat, and
// the map's file name as the server announces it.
#pragma once

#include <string>
#include <string_view>

namespace scrivel {

// The print's bytes without the colour codes of today's clients, for the
// readable formats (raw keeps them):
//   &cRGB  (three hex digits) and &r  - the QuakeWorld clients' colours,
//   ^0-^9 and ^xRGB                   - the DarkPlaces family's colours,
//   ^^                                - a literal ^ in the DarkPlaces family.
// The codes are plain ASCII bytes; a byte with the high bit set never starts
// or continues a code, so the stripping runs on the game's bytes before the
// Quake charset mapping (where 0xA6 would become a '&' that the clients never
// read as a code). Anything that is not a complete code stays as it is.
std::string StripColorCodes(std::string_view raw);
// The same, for a line that most often has no code: the line itself where
// it has neither '&' nor '^', else the stripped copy kept in `storage`.
std::string_view WithoutColorCodes(std::string_view raw, std::string& storage);

// The map's file name from the first entry of the model precache list (or
// Quake II's first model configstring): "maps/e1m2.bsp" gives "e1m2",
// "maps/dm/arena.bsp" gives "dm/arena". Empty when the entry does not name a
// map that way (a Quake II cinematic, a damaged list).
std::string_view MapNameFromModel(std::string_view model);

}  // namespace scrivel

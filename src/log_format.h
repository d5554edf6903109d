// The readable log formats: `text`, plain UTF-8 lines with the demo time,
// and `jsonl`, one JSON object per event. Both see the same events as the
// raw log: a demo starts, a level starts, a line of print text, a notice of
// the server's, a stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output.h"

namespace scrivel {

// A demo file is about to be read: its name labels every event after this,
// the level and the time start over, and the text log gets a header line.
void BeginDemo(DemoOutput& out, std::string_view name);

// The readable formats' part of a level start: `version` is the protocol the
// level's own message names.
void WriteLevelEvent(DemoOutput& out, std::int32_t version,
                     std::string_view title);
void WriteNoticeEvent(DemoOutput& out, std::string_view text);
// `message` is the console's text without its line feed; `wentOn` tells
// that the walk goes on at the next block.
void WriteStopEvent(DemoOutput& out, std::string_view message, bool wentOn);
// JSON Lines: the demo that BeginDemo named could not be read, and why.
void WriteErrorEvent(DemoOutput& out, std::string_view reason);

// Quake's characters as plain text, appended to `to`: 0x80-0xFF read as
// 0x00-0x7F, the glyphs below 0x20 by their meaning, the 0x01 and 0x02
// markers and carriage returns dropped. Every byte it appends is printable
// ASCII, so the result is UTF-8 whatever the input.
void AppendReadable(std::string& to, std::string_view raw);

// JSON string values, quotes included. Raw bytes are kept losslessly: every
// byte becomes the code point of the same number (0x80-0xFF as
// U+0080-U+00FF), a line feed as \n, the other control characters and 0x7F
// as \u00XX escapes.
void AppendJsonRaw(std::string& to, std::string_view raw);
// A file name: valid UTF-8 is kept, any other byte becomes U+FFFD.
void AppendJsonName(std::string& to, std::string_view name);

}  // namespace scrivel

// The players as the protocol names them, slot by slot, and the speaker of
// a chat print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info_string.h"

namespace scrivel {

// Every protocol numbers its players below this: Quake's maxclients and
// QuakeWorld's MAX_CLIENTS are smaller, Quake II's player configstrings run
// to 256. A slot at or past it is ignored rather than grown into.
constexpr int kMaxPlayerSlots = 256;

// Names and teams are the game's bytes, as the server sent them.
struct PlayerSlot {
  std::string name;
  std::string team;
};

struct PlayerTable {
  std::vector<PlayerSlot> slots;  // grown to the highest slot seen
};

// Quake's svc_updatename, QuakeWorld's "name" key, Quake II's player
// configstring: an empty name frees the slot.
void SetPlayerName(PlayerTable& players, int slot, std::string_view name);
void SetPlayerTeam(PlayerTable& players, int slot, std::string_view team);
// Quake's svc_updatecolors: the team is the pants colour (the low four bits)
// as a number, as teamplay compares it.
void SetPlayerColors(PlayerTable& players, int slot, std::uint8_t colors);
// QuakeWorld's svc_updateuserinfo: the whole info string ("\name\bob\team\red")
// replaces the slot's name and team.
void SetPlayerUserinfo(PlayerTable& players, int slot,
                       std::string_view userinfo);
// QuakeWorld's svc_setinfo: one key of the slot's info string changes.
void SetPlayerInfoKey(PlayerTable& players, int slot, std::string_view key,
                      std::string_view value);
// Quake II's player configstring, "name\model/skin".
void SetQuake2PlayerSkin(PlayerTable& players, int slot,
                         std::string_view configstring);

// The slot's name, empty for a free slot or one never seen.
std::string_view PlayerName(const PlayerTable& players, int slot);

// Whether the line's end cuts a player's name: some clients let a name hold
// a line feed ("boo boo\n"), and the server prints it as it is, so
// "X ate 2 loads of boo boo\n's buckshot\n" is one line the game meant.
// True when `line` ends with such a name up to one of its line feeds and
// `rest`, the text after the line, goes on with the rest of the name.
bool NameRunsOver(const PlayerTable& players, std::string_view line,
                  std::string_view rest);

struct Speaker {
  int slot = -1;
  std::string_view name;      // the table's copy of the name
  bool team = false;          // "(name): " team chat
  bool spectator = false;     // behind kSpectatorTag: a spectator's line
  std::size_t textStart = 0;  // where the words said begin in the line
};

// The tag the QuakeWorld servers put before a spectator's name in chat:
// the word in capitals between square brackets, and a blank.
constexpr std::string_view kSpectatorTag = "\x5bSPEC\x5d ";

// The player whose name begins the chat line the way the games format it:
// "name: " (Quake puts a 0x01 marker before it), "(name): " for team chat,
// and "name: " behind kSpectatorTag for a spectator. Names are
// tried longest first, so "Bob the 2nd" wins over "Bob" on "Bob the 2nd: hi".
// None when the line starts with no player's name in those forms.
// Quake III's forms (`quake3`) are "name^7: ", "(name^7): " and
// "(name^7) (place): ".
std::optional<Speaker> FindSpeaker(const PlayerTable& players,
                                   std::string_view line, bool quake3 = false);

}  // namespace scrivel

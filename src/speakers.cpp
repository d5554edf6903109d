/*
 * Keeps a table of player names and teams by slot, and finds whose name a chat line begins with.
 * The setters reach a slot through one helper that grows the table on demand, while the lookups
 * only read it. The speaker search depends on the names being set before the line is looked at,
 * and what it returns points into the table rather than copying from it.
 */
#include "speakers.h"

#include <algorithm>
#include <span>
#include <string>

namespace scrivel {
namespace {

// The Quake server starts a chat print with 0x01 (the client plays the talk
// sound for it); 0x02 is its sibling marker. Neither is part of the name.
constexpr char kChatMarker = 0x01;
constexpr char kOtherMarker = 0x02;

// Slot 3 in an empty table grows it to four entries, the new ones blank. The pointer holds only
// until the next growth, which may move the entries, so callers use it at once. Null means the
// number is out of range, and the setters then do nothing.
PlayerSlot* SlotFor(PlayerTable& players, int slot) {
  if (slot < 0 || slot >= kMaxPlayerSlots) return nullptr;
  if (static_cast<std::size_t>(slot) >= players.slots.size()) {
    players.slots.resize(static_cast<std::size_t>(slot) + 1);
  }
  return &players.slots[static_cast<std::size_t>(slot)];
}

// The text after `prefix name suffix` when the line starts so, else none.
std::optional<std::size_t> AfterFramedName(std::string_view line,
                                           std::string_view prefix,
                                           std::string_view name,
                                           std::string_view suffix) {
  std::size_t length = prefix.size() + name.size() + suffix.size();
  // Checked first because substr throws when its start lies past the end. With "(", "Bob" and "):
  // " the length is 1 + 3 + 3 = 7, where "hi" starts in "(Bob): hi".
  if (line.size() < length) return std::nullopt;
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (line.substr(prefix.size(), name.size()) != name) return std::nullopt;
  if (line.substr(prefix.size() + name.size(), suffix.size()) != suffix) {
    return std::nullopt;
  }
  return length;
}

}  // namespace

void SetPlayerName(PlayerTable& players, int slot, std::string_view name) {
  if (PlayerSlot* player = SlotFor(players, slot)) {
    player->name.assign(name);
    // The team goes with the name, so the slot's next player does not inherit it.
    if (name.empty()) player->team.clear();
  }
}

void SetPlayerTeam(PlayerTable& players, int slot, std::string_view team) {
  if (PlayerSlot* player = SlotFor(players, slot)) player->team.assign(team);
}

void SetPlayerColors(PlayerTable& players, int slot, std::uint8_t colors) {
  // Colours 0x4D keep only 0xD, stored as the team "13".
  SetPlayerTeam(players, slot, std::to_string(colors & 0x0F));
}

void SetPlayerUserinfo(PlayerTable& players, int slot,
                       std::string_view userinfo) {
  if (PlayerSlot* player = SlotFor(players, slot)) {
    player->name.assign(InfoValue(userinfo, "name"));
    player->team.assign(InfoValue(userinfo, "team"));
  }
}

void SetPlayerInfoKey(PlayerTable& players, int slot, std::string_view key,
                      std::string_view value) {
  if (key == "name") SetPlayerName(players, slot, value);
  if (key == "team") SetPlayerTeam(players, slot, value);
}

void SetQuake2PlayerSkin(PlayerTable& players, int slot,
                         std::string_view configstring) {
  // Without a backslash, find gives npos and substr takes the whole string as the name.
  SetPlayerName(players, slot, configstring.substr(0, configstring.find('\\')));
}

std::string_view PlayerName(const PlayerTable& players, int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= players.slots.size()) {
    return {};
  }
  return players.slots[static_cast<std::size_t>(slot)].name;
}

bool NameRunsOver(const PlayerTable& players, std::string_view line,
                  std::string_view rest) {
  for (const PlayerSlot& slot : players.slots) {
    std::string_view name = slot.name;
    // Each line feed in the name is tried as the cut. For "boo\nhoo" the line must end in "boo\n"
    // and the rest begin with "hoo"; where the feed is the name's last byte, nothing is left to
    // match and the line's end alone decides.
    for (std::size_t feed = name.find('\n'); feed != std::string_view::npos;
         feed = name.find('\n', feed + 1)) {
      if (line.ends_with(name.substr(0, feed + 1)) &&
          rest.starts_with(name.substr(feed + 1))) {
        return true;
      }
    }
  }
  return false;
}

std::optional<Speaker> FindSpeaker(const PlayerTable& players,
                                   std::string_view line, bool quake3) {
  // Counted rather than just dropped, since the count is added back to make textStart an offset
  // into the whole line.
  std::size_t markers = 0;
  while (markers < line.size() &&
         (line[markers] == kChatMarker || line[markers] == kOtherMarker)) {
    ++markers;
  }
  std::string_view said = line.substr(markers);
  // Every form ends the name with ": "; most prints have none.
  if (said.find(": ") == std::string_view::npos) return std::nullopt;

  // Free slots are left out: an empty name would match any line that starts with ": ".
  std::vector<int> bySize;
  for (std::size_t slot = 0; slot < players.slots.size(); ++slot) {
    if (!players.slots[slot].name.empty()) bySize.push_back(int(slot));
  }
  // Stable, so of two equally long names the lower slot is tried first.
  std::stable_sort(bySize.begin(), bySize.end(), [&](int a, int b) {
    return players.slots[std::size_t(a)].name.size() >
           players.slots[std::size_t(b)].name.size();
  });

  struct Form {
    std::string_view prefix, suffix;
    bool team, spectator;
    bool location = false;  // a "(place): " follows
  };
  static constexpr Form kForms[] = {
      {"(", "): ", true, false},
      {kSpectatorTag, ": ", false, true},
      {"", ": ", false, false},
  };
  // Quake III's game code ends the name with a white colour code; its team
  // chat may name the speaker's place.
  static constexpr Form kQuake3Forms[] = {
      {"(", "^7): ", true, false},
      {"(", "^7) (", true, false, true},
      {"", "^7: ", false, false},
  };
  std::span<const Form> forms = kForms;
  if (quake3) forms = kQuake3Forms;
  for (int slot : bySize) {
    std::string_view name = players.slots[std::size_t(slot)].name;
    for (const Form& form : forms) {
      auto end = AfterFramedName(said, form.prefix, name, form.suffix);
      if (!end) continue;
      std::size_t textStart = *end;
      if (form.location) {
        std::size_t placeEnd = said.find("): ", textStart);
        // In "(Bob^7) (RL): hi" the framed name ends at 9, "): " is found at 11, and the text
        // starts at 14. Without a closing "): " this form does not match and the next one is
        // tried.
        if (placeEnd == std::string_view::npos) continue;
        textStart = placeEnd + 3;
      }
      // The name is a view of the table's string, valid until that slot is renamed or the table
      // grows. For "\x01Bob: hi" the offset is 1 + 5 = 6.
      return Speaker{slot, name, form.team, form.spectator,
                     markers + textStart};
    }
  }
  return std::nullopt;
}

}  // namespace scrivel

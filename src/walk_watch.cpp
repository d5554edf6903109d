/*
 * Notes the stops of a walk and whether its console line is open, passing each event on to `next`;
 * WhyNotReadWhole then puts the stops into words.
 */
#include "walk_watch.h"

namespace scrivel {

namespace {

constexpr const char* kEmptyFile = "empty file";
constexpr const char* kNothingRead =
    "nothing in it could be read: not a demo, or cut short";
constexpr const char* kWentOn = ", rest of block skipped";

// Empty text leaves the flag as it was: it ends no line, and back() on an empty view is undefined.
void NoteConsole(WalkWatch& watch, std::string_view text) {
  if (!text.empty()) watch.consoleLineOpen = text.back() != '\n';
}

}  // namespace

void WalkWatch::stop(std::string_view message, bool wentOn) {
  anythingRead = true;
  if (stops++ == 0) {
    firstStop.assign(message);
    if (wentOn) firstStop += kWentOn;
  }
  next->stop(message, wentOn);
}

void WalkWatch::console(std::string_view text) {
  NoteConsole(*this, text);
  next->console(text);
}

void WalkWatch::versionLineUnlessNamed(std::string_view text) {
  NoteConsole(*this, text);
  next->versionLineUnlessNamed(text);
}

WatchedWalk::WatchedWalk(DemoOutput& out, WalkWatch& watch)
    : out(out), before(out.events) {
  // `next` must take the old sink before the watch replaces it; the other way round, the watch
  // would pass events to itself without end.
  watch.next = out.events;
  out.events = &watch;
}

WatchedWalk::~WatchedWalk() { out.events = before; }

std::string WhyNotReadWhole(const WalkWatch& watch, std::uint64_t demoBytes) {
  if (demoBytes == 0) return kEmptyFile;
  if (watch.stops == 0) return watch.anythingRead ? "" : kNothingRead;
  std::string why = watch.firstStop;
  // With keep-going the walk went past each stop: the line counts them all.
  if (watch.stops > 1)
    why += " (" + std::to_string(watch.stops) + " stops in all)";
  return why;
}

}  // namespace scrivel

/*
 * Passes each call on to two sets of targets through two small templates, one for the demo events
 * and one for the analysis events. The first side's method returns before the second's starts, so
 * the second may rely on what the first has already done with the event. Both `events` pointers
 * must be set before any demo event arrives, as they are called without a check; the `analysis`
 * pointers are checked. An event method added to either interface needs an override here, since
 * the inherited one does nothing and neither side would hear of it.
 */
#include "event_tee.h"

namespace scrivel {

namespace {

// Calls the same method of both sides with the same arguments.
template <auto Method, typename... Arguments>
void Both(EventTee& tee, Arguments&&... arguments) {
  (tee.first.events->*Method)(arguments...);
  (tee.second.events->*Method)(arguments...);
}

// The arguments go on as plain lvalues, not forwarded, because both sides read them: a move into
// the first call could leave the second an emptied value.
template <auto Method, typename... Arguments>
void BothAnalysed(EventTee& tee, Arguments&&... arguments) {
  if (tee.first.analysis != nullptr) (tee.first.analysis->*Method)(arguments...);
  if (tee.second.analysis != nullptr)
    (tee.second.analysis->*Method)(arguments...);
}

}  // namespace

void EventTee::beginDemo(std::string_view name, const DemoKind& kind) {
  Both<&DemoEvents::beginDemo>(*this, name, kind);
}
void EventTee::time(double seconds) { Both<&DemoEvents::time>(*this, seconds); }
void EventTee::level(const LevelStart& level) {
  Both<&DemoEvents::level>(*this, level);
}
void EventTee::prints(const BlockPrints& prints) {
  Both<&DemoEvents::prints>(*this, prints);
}
void EventTee::notice(NoticeKind kind, std::string_view text) {
  Both<&DemoEvents::notice>(*this, kind, text);
}
void EventTee::centerPrint(std::string_view text) {
  Both<&DemoEvents::centerPrint>(*this, text);
}
void EventTee::stop(std::string_view message, bool wentOn) {
  Both<&DemoEvents::stop>(*this, message, wentOn);
}
void EventTee::error(std::string_view name, std::string_view reason) {
  Both<&DemoEvents::error>(*this, name, reason);
}
void EventTee::console(std::string_view text) {
  Both<&DemoEvents::console>(*this, text);
}
void EventTee::versionLineUnlessNamed(std::string_view text) {
  Both<&DemoEvents::versionLineUnlessNamed>(*this, text);
}
void EventTee::map(std::string_view model) {
  Both<&DemoEvents::map>(*this, model);
}
void EventTee::player(const PlayerUpdate& update) {
  Both<&DemoEvents::player>(*this, update);
}
void EventTee::warning(std::string_view text) {
  Both<&DemoEvents::warning>(*this, text);
}
void EventTee::endDemo() { Both<&DemoEvents::endDemo>(*this); }
// Both sides get a span over the same bytes; nothing is copied here.
void EventTee::demoBytes(std::span<const std::uint8_t> bytes) {
  Both<&DemoEvents::demoBytes>(*this, bytes);
}
void EventTee::frag(const LineFacts& facts) {
  BothAnalysed<&AnalysisEvents::frag>(*this, facts);
}
void EventTee::elapsed(double seconds) {
  BothAnalysed<&AnalysisEvents::elapsed>(*this, seconds);
}
void EventTee::summary(const DemoSummary& summary) {
  BothAnalysed<&AnalysisEvents::summary>(*this, summary);
}
void EventTee::runSummary(const RunSummary& run) {
  BothAnalysed<&AnalysisEvents::runSummary>(*this, run);
}

}  // namespace scrivel

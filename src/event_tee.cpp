#include "event_tee.h"

#include "output.h"

namespace scrivel {

namespace {

// Calls the same function of both sinks' tables with the same arguments.
template <auto Member, typename... Arguments>
void Both(EventTee& tee, Arguments&&... arguments) {
  (tee.first.calls->*Member)(tee.first.context, arguments...);
  (tee.second.calls->*Member)(tee.second.context, arguments...);
}

}  // namespace

void EventTee::beginDemo(std::string_view name, const DemoKind& kind) {
  Both<&EventSinkCalls::beginDemo>(*this, name, kind);
}
void EventTee::time(double seconds) {
  Both<&EventSinkCalls::time>(*this, seconds);
}
void EventTee::level(const LevelStart& level) {
  Both<&EventSinkCalls::level>(*this, level);
}
void EventTee::prints(const BlockPrints& prints) {
  Both<&EventSinkCalls::prints>(*this, prints);
}
void EventTee::notice(std::string_view text) {
  Both<&EventSinkCalls::notice>(*this, text);
}
void EventTee::centerPrint(std::string_view text) {
  Both<&EventSinkCalls::centerPrint>(*this, text);
}
void EventTee::stop(std::string_view message, bool wentOn) {
  Both<&EventSinkCalls::stop>(*this, message, wentOn);
}
void EventTee::error(std::string_view name, std::string_view reason) {
  Both<&EventSinkCalls::error>(*this, name, reason);
}
void EventTee::console(std::string_view text) {
  Both<&EventSinkCalls::console>(*this, text);
}
void EventTee::versionLineUnlessNamed(std::string_view text) {
  Both<&EventSinkCalls::versionLineUnlessNamed>(*this, text);
}
void EventTee::map(std::string_view model) {
  Both<&EventSinkCalls::map>(*this, model);
}
void EventTee::player(const PlayerUpdate& update) {
  Both<&EventSinkCalls::player>(*this, update);
}
void EventTee::warning(std::string_view text) {
  Both<&EventSinkCalls::warning>(*this, text);
}
void EventTee::endDemo() { Both<&EventSinkCalls::endDemo>(*this); }
// The one function a table may leave out.
void EventTee::demoBytes(std::span<const std::uint8_t> bytes) {
  SendDemoBytes(first, bytes);
  SendDemoBytes(second, bytes);
}
void EventTee::frag(const LineFacts& facts) {
  Both<&EventSinkCalls::frag>(*this, facts);
}
void EventTee::elapsed(double seconds) {
  Both<&EventSinkCalls::elapsed>(*this, seconds);
}
void EventTee::summary(const DemoSummary& summary) {
  Both<&EventSinkCalls::summary>(*this, summary);
}
void EventTee::runSummary(const RunSummary& run) {
  Both<&EventSinkCalls::runSummary>(*this, run);
}

}  // namespace scrivel

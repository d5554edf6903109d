// What the analysis of prints costs per line: obituaries read by the tables
// (the common case is a print that is none), speakers found in a full
// player table, colour codes stripped.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "markup.h"
#include "obituaries.h"
#include "speakers.h"

namespace {

using namespace scrivel;

// A mix as a QuakeWorld match prints it: pickups and chat outnumber deaths.
const std::vector<std::string>& QuakeWorldPrints() {
  static const std::vector<std::string> prints = {
      "You got the Rocket Launcher\n",
      "> MrJustice was gibbed by : Timber's rocket\n",
      "(: Cenobite): \r: Cenobite {&cf00lost&cfff} {3}\n",
      "You get 25 shells\n",
      ": Nightwing was lead poisoned by > DanJ\n",
      "Team [red] leads by 3 frags\n",
      "/ tincan was straw-cuttered by / goldenboy\n",
      "griffin: gg\n",
      "legio turned into hot slag\n",
      "You receive 100 health\n",
  };
  return prints;
}

void BM_ReadObituaryQuakeWorldMix(benchmark::State& state) {
  const auto& prints = QuakeWorldPrints();
  for (auto _ : state) {
    for (const std::string& line : prints) {
      benchmark::DoNotOptimize(ReadObituary(line, GameKind::QuakeWorld));
    }
  }
  state.SetItemsProcessed(state.iterations() * long(prints.size()));
}
BENCHMARK(BM_ReadObituaryQuakeWorldMix);

void BM_ReadObituaryQuake2Kill(benchmark::State& state) {
  const std::string line = "shloo almost dodged claire's rocket\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadObituary(line, GameKind::Quake2));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadObituaryQuake2Kill);

void BM_FindSpeakerFullTable(benchmark::State& state) {
  PlayerTable players;
  for (int slot = 0; slot < 32; ++slot) {
    SetPlayerName(players, slot, "player number " + std::to_string(slot));
  }
  const std::string line = "(player number 17): need armor\n";
  for (auto _ : state) benchmark::DoNotOptimize(FindSpeaker(players, line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindSpeakerFullTable);

void BM_StripColorCodes(benchmark::State& state) {
  const std::string line =
      "(> Gunner): > Gunner {&c0b0team&cfff} {&cff0ring&cfff} need "
      "armor/weapon [{someplace}]\n";
  for (auto _ : state) benchmark::DoNotOptimize(StripColorCodes(line));
  state.SetBytesProcessed(state.iterations() * long(line.size()));
}
BENCHMARK(BM_StripColorCodes);

}  // namespace

BENCHMARK_MAIN();

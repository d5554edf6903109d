// In-process figures for every workload file that scrivel_workloads made:
// loading alone (LoadDemoFile), and the whole reader call (load and walk).
// The walk's own rate is the difference of the two, which bench/run.sh
// works out from the JSON output.
//
//   scrivel_bench --workloads DIR [Google Benchmark flags]
//
// The readers' console lines go to /dev/null; the benchmark's own table goes
// to standard error.
//
// Every image comes from the heap and goes back to it, so after the first
// iteration no page of it is new: the figures show the copy out of the page
// cache and the walk, without the kernel clearing fresh pages (a cost that
// the whole-process figures of bench/run.sh include, and that varies a lot
// on virtual machines).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "demo_file.h"
#include "demo_image.h"
#include "demo_names.h"
#include "output.h"
#include "string_stream.h"

namespace scrivel::bench {

namespace {

namespace fs = std::filesystem;

const DemoKind* KindFor(const fs::path& path) {
  return DemoKindOf(path.string());
}

// One workload: a single file, or a batch folder of many read in turn.
struct Workload {
  std::string name;
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
  const DemoKind* kind = nullptr;
};

// The log of every reader call: bytes are produced and written as in a real
// run, to a sink that costs nothing to keep.
LogStream& BenchLog() {
  static LogStream log;
  if (!log.buffer) AttachLog(log, FileHandle(std::fopen("/dev/null", "wb")));
  return log;
}

void LoadOnly(benchmark::State& state, const Workload* workload) {
  for (auto _ : state) {
    for (const std::string& name : workload->files) {
      FileHandle demo(std::fopen(name.c_str(), "rb"));
      std::optional<DemoImage> image = LoadDemoFile(demo.get());
      benchmark::DoNotOptimize(image);
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * workload->bytes));
}

void LoadAndWalk(benchmark::State& state, const Workload* workload) {
  LogStream& log = BenchLog();
  for (auto _ : state) {
    for (const std::string& name : workload->files) {
      FileHandle demo(std::fopen(name.c_str(), "rb"));
      test::LoadAndRead(name.c_str(), demo.get(), log);
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * workload->bytes));
}

// A Quake III walk with every snapshot decoded whole, as an output that
// reads deaths asks.
void LoadAndWalkWithDeaths(benchmark::State& state, const Workload* workload) {
  LogStream& log = BenchLog();
  for (auto _ : state) {
    for (const std::string& name : workload->files) {
      FileHandle demo(std::fopen(name.c_str(), "rb"));
      DemoLog output(log, OutputSettings{});
      output.out.readsDeaths = true;
      std::optional<DemoImage> image = LoadDemoFile(demo.get());
      DemoFileRoom room;
      if (image) {
        ReadDemoBytes(*image, *workload->kind, name.c_str(), output.out, room,
                      WalkSettings{});
      }
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * workload->bytes));
}

std::vector<Workload> FindWorkloads(const fs::path& dir) {
  std::vector<Workload> workloads;
  std::error_code error;
  for (const char* group : {"large", "synthetic"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / group, error)) {
      if (entry.is_regular_file() && KindFor(entry.path()))
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      Workload workload;
      workload.name = std::string(group) + "/" + file.filename().string();
      workload.files.push_back(file.string());
      workload.bytes = fs::file_size(file);
      workload.kind = KindFor(file);
      workloads.push_back(std::move(workload));
    }
  }
  for (const char* kind : {"dem", "qwd", "dm2", "mvd"}) {
    Workload workload;
    workload.name = std::string("batch/") + kind;
    for (const auto& entry :
         fs::directory_iterator(dir / "batch" / kind, error)) {
      if (!entry.is_regular_file() || !KindFor(entry.path())) continue;
      workload.files.push_back(entry.path().string());
      workload.bytes += entry.file_size();
      workload.kind = KindFor(entry.path());
    }
    std::sort(workload.files.begin(), workload.files.end());
    if (!workload.files.empty()) workloads.push_back(std::move(workload));
  }
  return workloads;
}

int Run(int argc, char** argv) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  benchmark::Initialize(&argc, argv);
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--workloads") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr,
                 "usage: scrivel_bench --workloads DIR [benchmark flags]\n");
    return 2;
  }
  // Kept for the whole run, since the benchmarks refer to them.
  static std::vector<Workload> workloads = FindWorkloads(dir);
  if (workloads.empty()) {
    std::fprintf(stderr, "no workloads in %s (run scrivel_workloads first)\n",
                 dir.c_str());
    return 1;
  }
  for (const Workload& workload : workloads) {
    benchmark::RegisterBenchmark(("load/" + workload.name).c_str(), LoadOnly,
                                 &workload)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read/" + workload.name).c_str(), LoadAndWalk,
                                 &workload)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    if (workload.name.find(".dm_") != std::string::npos) {
      benchmark::RegisterBenchmark(("read-deaths/" + workload.name).c_str(),
                                   LoadAndWalkWithDeaths, &workload)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The first touch of the heap's pages would land on whichever benchmark
  // runs first: one load of the largest file pays it up front.
  const Workload* largest = &workloads.front();
  for (const Workload& workload : workloads) {
    if (workload.files.size() == 1 && workload.bytes > largest->bytes)
      largest = &workload;
  }
  {
    FileHandle demo(std::fopen(largest->files.front().c_str(), "rb"));
    if (demo) LoadDemoFile(demo.get());
  }
  // The readers write their version lines on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::ConsoleReporter console;
  console.SetOutputStream(&std::cerr);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  CloseLog(BenchLog());
  return 0;
}

}  // namespace

}  // namespace scrivel::bench

int main(int argc, char** argv) { return scrivel::bench::Run(argc, argv); }

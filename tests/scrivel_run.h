// Runs the built scrivel program on files in a scratch folder and captures
// everything it produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo_builder.h"

namespace scrivel::test {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
  bool timedOut = false;
};

// A scratch folder, removed with everything in it when it goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Runs `program args...` with the given working folder; kills it after
// `timeoutSeconds`.
RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& workDir, int timeoutSeconds = 60);
RunResult RunScrivel(const std::vector<std::string>& args,
                     const std::string& workDir, int timeoutSeconds = 60);

// Sets an environment variable of the runs started while it stands.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  const char* name;
};

// The test hook that walks every file in chunks of this many bytes.
constexpr const char* kChunkBytesHook = "SCRIVEL_CHUNK_BYTES";

// The path of the scrivel program under test.
std::string ScrivelBinary();

// In a forked child, once its descriptors and folder are set: the program
// under test with `args`. Never returns (status 123 where it cannot start).
[[noreturn]] void ExecScrivel(const std::vector<std::string>& args);

// Everything read from `descriptor` (a pseudo-terminal, a pipe) until it
// closes, or gives nothing for 30 s; the descriptor is closed.
std::string ReadUntilClosed(int descriptor);

// An offset as the stop messages show it: "0x" and uppercase hexadecimal.
std::string Hex(std::uint64_t value);

// The project's source folder (the samples live there).
std::string SourceDir();

// The real recordings: SCRIVEL_CORPUS, else the folder set at build time.
// Empty when it does not exist.
std::string CorpusDir();
std::vector<std::string> CorpusFiles(
    const std::string& kind);  // "dem", "qwd", "dm2"
// The files of a kind (by extension) in a folder of the corpus.
std::vector<std::string> CorpusFiles(const std::string& folder,
                                     const std::string& kind);

// A demo of one kind run alone: writes it as `name` in a fresh scratch
// folder, runs scrivel on it with log "out.log", returns what ran and the log.
struct DemoRun {
  RunResult run;
  std::string log;
};
DemoRun RunDemo(const std::string& name, const Bytes& demo);

}  // namespace scrivel::test

/*
 * Starts a program as a child process, waits for it with a time limit, and hands back its exit
 * status, output and log for tests to compare. RunDemo writes a demo into a ScratchDir and calls
 * RunScrivel, which takes the program's path from ScrivelBinary and passes everything on to
 * RunProgram. Output travels through files in a second scratch folder, read only after the child
 * has ended. Environment variables can replace the built-in program path and corpus folder.
 */
#include "scrivel_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace scrivel::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the six X's, so it needs a writable string, which then
  // holds the real path.
  std::string pattern =
      (fs::temp_directory_path() / "scrivel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may take permissions away; give them back so the folder can go.
  for (auto& entry : fs::recursive_directory_iterator(path, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(path, ignored);
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  WriteFileBytes(path, Bytes(bytes.begin(), bytes.end()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link counts even when its target is gone.
  return lstat(path.c_str(), &info) == 0;
}

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& workDir, int timeoutSeconds) {
  // Output goes to files, not pipes: a child that prints a lot can't block on a full pipe while
  // this function only waits.
  ScratchDir capture;
  std::string outPath = capture.Path("stdout");
  std::string errPath = capture.Path("stderr");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in order, so the opens above still resolve against the caller's folder. The
  // program starts after the change, so a relative program path is resolved from workDir.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                  environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);

  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int wstatus = 0;
  auto pause = std::chrono::microseconds(200);
  // waitpid gives 0 while the child runs. The pause doubles from 200 microseconds (400, 800 and so
  // on to 12800) and then stays at 20000, so short runs return quickly and long ones cost little
  // polling.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits without WNOHANG so that the killed child is reaped and wstatus is filled; death by
      // SIGKILL (9) then gives status 137.
      waitpid(pid, &wstatus, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  result.out = ReadFileBytes(outPath);
  result.err = ReadFileBytes(errPath);
  return result;
}

std::string ScrivelBinary() {
  const char* fromEnvironment = std::getenv("SCRIVEL_BINARY");
  // A variable set to empty counts as unset.
  return fromEnvironment && *fromEnvironment ? fromEnvironment : SCRIVEL_BINARY;
}

void ExecScrivel(const std::vector<std::string>& args) {
  std::string program = ScrivelBinary();
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the forked
  // child shares with the test process.
  _exit(123);
}

std::string ReadUntilClosed(int descriptor) {
  std::string read;
  char bytes[4096];
  for (;;) {
    struct pollfd wait = {descriptor, POLLIN, 0};
    // The 30 seconds start anew with each wait, so they limit silence, not the total time.
    if (poll(&wait, 1, 30000) <= 0) break;
    ssize_t got = ::read(descriptor, bytes, sizeof bytes);
    // Zero is the end of the data; an error, such as Linux reports for a pseudo-terminal whose
    // other side has closed, also ends the loop and keeps what was read.
    if (got <= 0) break;
    read.append(bytes, static_cast<std::size_t>(got));
  }
  close(descriptor);
  return read;
}

RunResult RunScrivel(const std::vector<std::string>& args,
                     const std::string& workDir, int timeoutSeconds) {
  return RunProgram(ScrivelBinary(), args, workDir, timeoutSeconds);
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX",
                static_cast<unsigned long long>(value));
  return text;
}

std::string SourceDir() { return SCRIVEL_SOURCE_DIR; }

std::string CorpusDir() {
  const char* fromEnvironment = std::getenv("SCRIVEL_CORPUS");
  std::string dir = fromEnvironment && *fromEnvironment
                        ? fromEnvironment
                        : SCRIVEL_CORPUS_DEFAULT;
  std::error_code error;
  return fs::is_directory(dir, error) ? dir : std::string();
}

// Only the name's pointer is kept, so the text must outlive this object.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name(name) {
  setenv(name, value.c_str(), 1);
}
ScopedEnv::~ScopedEnv() { unsetenv(name); }

std::vector<std::string> CorpusFiles(const std::string& kind) {
  return CorpusFiles(kind, kind);
}

std::vector<std::string> CorpusFiles(const std::string& folder,
                                     const std::string& kind) {
  std::vector<std::string> files;
  std::string dir = CorpusDir();
  if (dir.empty()) return files;
  std::error_code error;
  // With the error code passed, a missing folder gives an empty list instead of an exception.
  for (auto& entry : fs::directory_iterator(fs::path(dir) / folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == "." + kind) {
      files.push_back(entry.path().string());
    }
  }
  // Directory order is unspecified; sorting keeps the order of tests stable.
  std::sort(files.begin(), files.end());
  return files;
}

DemoRun RunDemo(const std::string& name, const Bytes& demo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path(name), demo);
  DemoRun result;
  result.run = RunScrivel({name, "out.log"}, dir.path);
  result.log = ReadFileBytes(dir.Path("out.log"));
  return result;
}

}  // namespace scrivel::test

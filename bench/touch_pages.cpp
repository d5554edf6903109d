// The machine's own limit for reading a mapped file on several cores: maps
// each file read-only and touches every page of it, a slice per thread, and
// reads nothing else. A yardstick for the large files walked with -j N,
// beside cat.
//
//   scrivel_touch [-j N] FILES...

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::uint64_t TouchSlice(const volatile std::uint8_t* bytes, std::uint64_t from,
                         std::uint64_t to, std::uint64_t page) {
  std::uint64_t sum = 0;
  for (std::uint64_t at = from; at < to; at += page) sum += bytes[at];
  return sum;
}

bool TouchFile(const char* name, unsigned threads) {
  int descriptor = open(name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || info.st_size <= 0) {
    close(descriptor);
    return info.st_size == 0;
  }
  auto length = static_cast<std::uint64_t>(info.st_size);
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, 0);
  close(descriptor);
  if (mapped == MAP_FAILED) return false;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const auto* bytes = static_cast<const volatile std::uint8_t*>(mapped);
  // Slices of whole pages, one a thread.
  std::uint64_t pages = (length + page - 1) / page;
  std::uint64_t slice = (pages + threads - 1) / threads * page;
  std::vector<std::uint64_t> sums(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::uint64_t from = slice * t;
      std::uint64_t to = from + slice < length ? from + slice : length;
      if (from < to) sums[t] = TouchSlice(bytes, from, to, page);
    });
  }
  sums[0] = TouchSlice(bytes, 0, slice < length ? slice : length, page);
  for (std::thread& worker : workers) worker.join();
  // Left for the process's exit to unmap, as the program leaves its last.
  std::uint64_t total = 0;
  for (std::uint64_t sum : sums) total += sum;
  return total != 1;  // never false: keeps the touches from going away
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    if (threads == 0) threads = 1;
    first = 3;
  }
  int failed = 0;
  for (int i = first; i < argc; ++i) {
    if (!TouchFile(argv[i], threads)) {
      std::fprintf(stderr, "scrivel_touch: cannot map %s\n", argv[i]);
      failed = 1;
    }
  }
  return failed;
}

#include "demo_image.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "worker_thread.h"

namespace scrivel {

namespace {

// A large image is read into fresh memory, and with 4 KiB pages every page
// of it costs a fault on first touch: a 256 MiB demo takes 65536 of them,
// several times the cost of the read itself. Transparent huge pages cut that
// by a factor of 512; they need a 2 MiB aligned range, and the kernel only
// gives them to ranges that ask (the usual "madvise" setting). Files of that
// size are mapped instead wherever they can be.
constexpr std::uint64_t kHugePageBytes = 2 * 1024 * 1024;

// Below this size a file is read into a buffer that each thread keeps from
// one image to the next, grown to the largest file it has held, and is
// mapped only from there on. Mapping a file of an archive (real recordings
// are mostly 0.1 to 5 MB) costs more than the copy: every map and unmap
// takes the process's address-space lock and, with several threads, stops
// every core that runs one to flush its address cache, so more jobs would
// be slower than fewer. A kept buffer's pages are cleared by the kernel
// once, not for every file.
constexpr std::uint64_t kReadImageBytes = 8 * 1024 * 1024;

// The kept buffers of all threads together stay within this many bytes: a
// thread whose buffer would pass it reads into memory of the file's own
// (or maps the file, where it can). The buffers hold the images being
// walked, which the batch's budget counts; this bounds what they hold
// beyond that.
constexpr std::uint64_t kKeptBufferBytes = 64 * 1024 * 1024;

// Buffers grow a mebibyte at a time.
constexpr std::uint64_t kBufferGrain = 1024 * 1024;

std::atomic<std::uint64_t> g_keptBufferBytes{0};

// Images of the process that are mapped or in a kept buffer, on any thread.
// A file of 2 MiB or more that is loaded while no other is (one file after
// another, -j 1) is mapped after all: with no other thread touching the
// address space the map costs nothing to wait for, and it spares the copy.
std::atomic<int> g_imagesInUse{0};

// This thread's buffer: `capacity` bytes at `bytes`, or at `lent` while an
// image of it is walked (`bytes` is then null).
struct ImageCache {
  std::uint8_t* bytes = nullptr;
  std::uint8_t* lent = nullptr;
  std::uint64_t capacity = 0;
  ~ImageCache() {
    if (bytes == nullptr) return;
    std::free(bytes);
    g_keptBufferBytes.fetch_sub(capacity);
  }
};
thread_local ImageCache t_imageCache;

// Takes this thread's kept buffer for an image of `length` bytes, growing
// it within the bound of every thread's buffers; null when it is lent out
// (two images at once on one thread) or may not grow.
std::uint8_t* TakeKeptBuffer(std::uint64_t length) {
  ImageCache& cache = t_imageCache;
  if (cache.lent != nullptr) return nullptr;
  if (cache.capacity > length) {
    cache.lent = cache.bytes;
    cache.bytes = nullptr;
    return cache.lent;
  }
  std::uint64_t wanted = (length + kBufferGrain) & ~(kBufferGrain - 1);
  std::uint64_t growth = wanted - cache.capacity;
  if (g_keptBufferBytes.fetch_add(growth) + growth > kKeptBufferBytes) {
    g_keptBufferBytes.fetch_sub(growth);
    return nullptr;
  }
  std::free(cache.bytes);
  cache.bytes = nullptr;
  auto* bytes =
      static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(wanted)));
  if (bytes == nullptr) {
    g_keptBufferBytes.fetch_sub(wanted);
    cache.capacity = 0;
    return nullptr;
  }
  cache.capacity = wanted;
  cache.lent = bytes;
  return bytes;
}

// The mappings walked on several threads, which are not unmapped in the
// run's way (ExpectRunEnd).
struct RetiredMappings {
  std::mutex mutex;
  std::atomic<bool> runEnding{false};
  // The mapping left for the process's exit, or for the next load.
  void* left = nullptr;
  std::size_t leftBytes = 0;
  // Unmaps the last mapping retired while more files followed; joined
  // before the next one starts, and at the process's exit.
  WorkerThread unmapper;
};
RetiredMappings g_retired;
std::atomic<bool> g_mappingLeft{false};

// Under the lock: one unmap at a time runs aside, so the finished files
// waiting for theirs never add up; without a thread, here and now.
void UnmapAside(void* bytes, std::size_t length) {
  g_retired.unmapper.Join();
  if (!StartThread(g_retired.unmapper,
                   [bytes, length] { munmap(bytes, length); })) {
    munmap(bytes, length);
  }
}

void RetireMapping(void* bytes, std::size_t length) {
  std::lock_guard lock(g_retired.mutex);
  if (!g_retired.runEnding.load(std::memory_order_relaxed)) {
    UnmapAside(bytes, length);
    return;
  }
  if (g_retired.left != nullptr)
    UnmapAside(g_retired.left, g_retired.leftBytes);
  g_retired.left = bytes;
  g_retired.leftBytes = length;
  g_mappingLeft.store(true, std::memory_order_relaxed);
}

// A run that goes on after all (a library's next run) unmaps what was left.
void UnmapLeftMapping() {
  if (!g_mappingLeft.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(g_retired.mutex);
  if (g_retired.left == nullptr) return;
  UnmapAside(g_retired.left, g_retired.leftBytes);
  g_retired.left = nullptr;
  g_mappingLeft.store(false, std::memory_order_relaxed);
}

// The run's last file, where this thread's kept buffer would have to grow
// for it, is mapped (when it is loaded alone): a buffer grown now would
// never serve again, and the mapping spares the copy and a fault for every
// page of the new memory (a file of one run of its own is such a file).
// Below this size the faults cost no more than the map and the unmap.
constexpr std::uint64_t kSmallestMappedBytes = 64 * 1024;

bool LastFileOutgrowsBuffer(std::uint64_t length) {
  return g_retired.runEnding.load(std::memory_order_relaxed) &&
         length >= kSmallestMappedBytes && t_imageCache.capacity <= length;
}

}  // namespace

void ExpectRunEnd(bool ending) {
  g_retired.runEnding.store(ending, std::memory_order_relaxed);
}

void ImageRelease::operator()(std::uint8_t* bytes) const {
  if (mappedBytes != 0 || reusable)
    g_imagesInUse.fetch_sub(1, std::memory_order_relaxed);
  if (mappedBytes != 0 && sharedWalk) {
    RetireMapping(bytes, static_cast<std::size_t>(mappedBytes));
  } else if (mappedBytes != 0) {
    munmap(bytes, static_cast<std::size_t>(mappedBytes));
  } else if (reusable && t_imageCache.lent == bytes) {
    // Back to the buffer it was lent from. An image lives and dies on the
    // thread that loaded it; one that did not would only be freed below,
    // and its thread would give its next images memory of their own.
    t_imageCache.bytes = bytes;
    t_imageCache.lent = nullptr;
  } else {
    std::free(bytes);
  }
}

namespace {

// Memory of the image's own, for a file that is not read into the kept
// buffer: 2 MiB aligned, so that the kernel may back it with huge pages.
std::uint8_t* AllocateImage(std::uint64_t length) {
  std::uint64_t rounded = (length + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (rounded < length || rounded > SIZE_MAX) return nullptr;
  if (rounded == 0) rounded = kHugePageBytes;
  void* bytes =
      std::aligned_alloc(kHugePageBytes, static_cast<std::size_t>(rounded));
  // Only a hint: without huge pages the image is as good, just slower to fill.
  if (bytes != nullptr)
    madvise(bytes, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(bytes);
}

// Linux moves at most about 2 GiB per read call.
constexpr std::uint64_t kMaxReadCallBytes = std::uint64_t{1} << 30;

// One read of the whole file, straight into the image: stdio would only add
// its own buffer on the way. A large file may take several calls to deliver;
// like fread, the read ends at the end of the file or at an error, and the
// count is what it delivered. A stream without a descriptor (a memory
// stream) is read through stdio.
std::uint64_t ReadImage(std::FILE* demo, std::uint8_t* bytes,
                        std::uint64_t length) {
  int descriptor = fileno(demo);
  if (descriptor < 0) return std::fread(bytes, 1, length, demo);
  std::uint64_t delivered = 0;
  while (delivered < length) {
    std::uint64_t request = length - delivered;
    if (request > kMaxReadCallBytes) request = kMaxReadCallBytes;
    // pread at the count delivered so far: the file offset that stdio
    // believes in is never relied upon.
    ssize_t got =
        pread(descriptor, bytes + delivered, static_cast<std::size_t>(request),
              static_cast<off_t>(delivered));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<std::uint64_t>(got);
  }
  return delivered;
}

std::uint64_t PageBytes() {
  static const std::uint64_t bytes = static_cast<std::uint64_t>(
      sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  return bytes;
}

// A file of the machine's memory or more, which no demo is.
bool LargerThanMemory(std::uint64_t length) {
  long memoryPages = sysconf(_SC_PHYS_PAGES);
  return memoryPages > 0 &&
         length / PageBytes() >= static_cast<std::uint64_t>(memoryPages);
}

// A regular file of the size measured is mapped read-only: the walk reads
// the page cache itself, where a read would first have the kernel clear a
// fresh image and then copy every byte into it. The size is taken again
// once the mapping stands, so a file that shrank in between is bounded
// there; one that shrinks later is the guard's business (ReadGuarded).
//
// A file larger than the machine's memory is no demo (a disk image with a
// demo's ending, say) and would only be walked over for minutes; it goes the
// read's way, whose allocation fails with "Memory error".
std::optional<DemoImage> MapImage(std::FILE* demo, std::uint64_t length,
                                  bool sharedWalk) {
  int descriptor = fileno(demo);
  struct stat before;
  if (descriptor < 0 || length == 0 || length > SIZE_MAX ||
      LargerThanMemory(length) || fstat(descriptor, &before) != 0 ||
      !S_ISREG(before.st_mode) ||
      static_cast<std::uint64_t>(before.st_size) != length) {
    return std::nullopt;
  }
  auto bytes = static_cast<std::size_t>(length);
  void* mapped =
      mmap(nullptr, bytes, PROT_READ,
           MAP_PRIVATE | (sharedWalk ? 0 : MAP_POPULATE), descriptor, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  std::uint64_t pages = (length + PageBytes() - 1) & ~(PageBytes() - 1);
  DemoImage image;
  image.bytes = std::unique_ptr<std::uint8_t[], ImageRelease>(
      static_cast<std::uint8_t*>(mapped),
      ImageRelease{pages, false, sharedWalk});
  struct stat after;
  image.length = length;
  if (fstat(descriptor, &after) == 0 &&
      static_cast<std::uint64_t>(after.st_size) < length) {
    image.length = static_cast<std::uint64_t>(after.st_size);
  }
  // Only hints: the walk is one forward pass.
  madvise(mapped, bytes, MADV_SEQUENTIAL);
  return image;
}

// The mapped image that this thread walks, for the bus-error handler.
thread_local WalkGuard* t_guardedWalk = nullptr;
struct sigaction g_previousBusAction;

// A bus error inside the mapped image of this thread's walk means that the
// file lost those pages: they, and the rest of the mapping, are replaced by
// zero pages in place (an anonymous mapping over them), and the log drops
// what the walk writes from now on. The faulting read then repeats and sees
// zeros, and the walk runs on to its end with nothing more written; no jump
// leaves the reader's frames, so every destructor runs as usual. Any other
// bus error is a real fault: the previous action takes it.
void OnBusError(int signal, siginfo_t* info, void* context) {
  WalkGuard* walk = t_guardedWalk;
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (walk != nullptr && address >= walk->begin && address < walk->end) {
    std::uintptr_t page =
        address & ~static_cast<std::uintptr_t>(PageBytes() - 1);
    void* zeros =
        mmap(reinterpret_cast<void*>(page), walk->end - page, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      walk->dropping = 1;
      return;
    }
  }
  if (g_previousBusAction.sa_flags & SA_SIGINFO) {
    g_previousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  sigaction(SIGBUS, &g_previousBusAction, nullptr);
}

void InstallBusErrorHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previousBusAction);
  });
}

}  // namespace

WalkGuard::WalkGuard(const DemoImage& image,
                     volatile std::sig_atomic_t& dropping)
    : dropping(dropping) {
  std::uint64_t mapped = image.bytes.get_deleter().mappedBytes;
  if (mapped == 0) return;
  InstallBusErrorHandler();
  begin = reinterpret_cast<std::uintptr_t>(image.bytes.get());
  end = begin + mapped;  // of the mapping, a page boundary
  previous = t_guardedWalk;
  t_guardedWalk = this;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

WalkGuard::~WalkGuard() {
  if (end == 0) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guardedWalk = static_cast<WalkGuard*>(previous);
}

// A thread that touches a page the file lost has the guard replace it, and
// the rest of the mapping, by zeros while other threads may be reading
// there: harmless (such a file is reported as changed while read, whatever
// was walked), but the thread sanitizer reports the replacement as a race
// with every read. Its build has the kernel bring the pages in instead
// (no load of ours, and a lost page is only a failed call), as a touch did
// before; there the time does not matter.
#if defined(__SANITIZE_THREAD__)
#define SCRIVEL_KERNEL_TOUCH 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SCRIVEL_KERNEL_TOUCH 1
#endif
#endif

void TouchPages(const DemoImage& image, std::uint64_t from, std::uint64_t to) {
  if (image.bytes.get_deleter().mappedBytes == 0) return;
  if (to > image.length) to = image.length;
  from &= ~(PageBytes() - 1);
  if (from >= to) return;
#if defined(SCRIVEL_KERNEL_TOUCH) && defined(MADV_POPULATE_READ)
  // The address is the image's own, moved by a page-aligned offset: no demo
  // byte is read here.
  madvise(image.bytes.get() + from, static_cast<std::size_t>(to - from),
          MADV_POPULATE_READ);
#else
  volatile std::sig_atomic_t lost = 0;
  WalkGuard guard(image, lost);
  // One load a page: the fault maps the page, and the kernel maps the
  // cached pages around it with it. Nothing is made of the byte.
  const volatile std::uint8_t* bytes = image.bytes.get();
  for (std::uint64_t at = from; at < to && !lost; at += PageBytes()) {
    std::uint8_t touched = bytes[at];
    (void)touched;
  }
#endif
}

std::optional<DemoImage> LoadDemoFile(std::FILE* demo, const char** failure,
                                      bool sharedWalk, bool mayMap) {
  if (mayMap) UnmapLeftMapping();
  const char* unused;
  if (failure == nullptr) failure = &unused;
  if (fseeko(demo, 0, SEEK_END) != 0) {
    *failure = "File error\n";
    return std::nullopt;
  }
  off_t size = ftello(demo);
  if (size < 0 || fseeko(demo, 0, SEEK_SET) != 0) {
    *failure = "File error\n";
    return std::nullopt;
  }
  auto length = static_cast<std::uint64_t>(size);
  // Such a file is no demo (see MapImage), and read into memory it would
  // only be allocated for.
  if (!mayMap && LargerThanMemory(length)) {
    *failure = "Memory error\n";
    return std::nullopt;
  }
  bool alone = g_imagesInUse.load(std::memory_order_relaxed) == 0;
  bool mapFirst =
      mayMap &&
      (length >= kReadImageBytes ||
       (alone && (length >= kHugePageBytes || LastFileOutgrowsBuffer(length))));
  std::uint8_t* bytes = nullptr;
  if (mapFirst) {
    if (std::optional<DemoImage> mapped = MapImage(demo, length, sharedWalk)) {
      g_imagesInUse.fetch_add(1, std::memory_order_relaxed);
      return mapped;
    }
  }
  // Where no file may be mapped (a library in a process whose allocator is
  // not ours to tune), a file below the mapping size takes memory of its
  // own from the allocator, which gives it what earlier files freed: a
  // buffer kept on each of a call's new threads would be fresh pages,
  // faulted in again by every call.
  bool ownMemory = !mayMap && length < kReadImageBytes;
  if (length < kReadImageBytes && !ownMemory) bytes = TakeKeptBuffer(length);
  bool reusable = bytes != nullptr;
  if (reusable) g_imagesInUse.fetch_add(1, std::memory_order_relaxed);
  if (mayMap && !reusable && !mapFirst && length >= kHugePageBytes) {
    if (std::optional<DemoImage> mapped = MapImage(demo, length, sharedWalk)) {
      g_imagesInUse.fetch_add(1, std::memory_order_relaxed);
      return mapped;
    }
  }
  if (ownMemory) {
    bytes = static_cast<std::uint8_t*>(
        std::malloc(static_cast<std::size_t>(length != 0 ? length : 1)));
  } else if (!reusable) {
    bytes = AllocateImage(length);
  }
  if (bytes == nullptr) {
    *failure = "Memory error\n";
    return std::nullopt;
  }
  DemoImage image;
  image.bytes = std::unique_ptr<std::uint8_t[], ImageRelease>(
      bytes, ImageRelease{0, reusable});
  image.length = length ? ReadImage(demo, bytes, length) : 0;
  return image;
}

std::optional<DemoImage> CopyIntoImage(std::span<const std::uint8_t> bytes) {
  auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.size() + 1));
  if (copy == nullptr) return std::nullopt;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  DemoImage image;
  image.bytes.reset(copy);
  image.length = bytes.size();
  return image;
}

}  // namespace scrivel

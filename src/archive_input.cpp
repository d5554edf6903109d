#include "archive_input.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "archive_libraries.h"
#include "batch.h"
#include "demo_names.h"
#include "dzip_decoder.h"
#include "libarchive_input.h"

namespace scrivel {

namespace {

constexpr std::string_view kGzipExtension = ".gz";
constexpr std::string_view kZipExtension = ".zip";
constexpr std::string_view kDzipExtension = ".dz";

// Stream and Pack: the formats that libarchive reads (libarchive_input.h).
enum class ArchiveKind { Gzip, Zip, Dzip, Stream, Pack };

std::optional<ArchiveKind> ArchiveKindOf(std::string_view name) {
  if (EndsWithFolded(name, kZipExtension)) return ArchiveKind::Zip;
  if (EndsWithFolded(name, kDzipExtension)) return ArchiveKind::Dzip;
  if (IsPackName(name)) return ArchiveKind::Pack;
  if (!StreamCompressionOf(name).empty()) return ArchiveKind::Stream;
  if (EndsWithFolded(name, kGzipExtension)) {
    name.remove_suffix(kGzipExtension.size());
    if (EndsWithDemoExtension(name)) return ArchiveKind::Gzip;
  }
  return std::nullopt;
}

constexpr const char* kCorruptGzip = "corrupt gzip data";
constexpr const char* kCorruptZip = "corrupt zip data";
constexpr const char* kCorruptDzip = "corrupt dzip data";
constexpr const char* kNoMemory = "not enough memory";

}  // namespace

namespace {

// An inflater that ends itself.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  explicit Inflater(int windowBits) {
    ready = zlib::inflateInit2(&stream, windowBits) == Z_OK;
  }
  ~Inflater() {
    if (ready) zlib::inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// zlib counts in 32 bits: large inputs and outputs go in slices.
constexpr std::uint64_t kInflateSliceBytes = std::uint64_t{1} << 30;

void FeedInput(z_stream& stream, const std::uint8_t*& next,
               std::uint64_t& left) {
  if (stream.avail_in != 0 || left == 0) return;
  std::uint64_t slice = left < kInflateSliceBytes ? left : kInflateSliceBytes;
  stream.next_in = const_cast<Bytef*>(next);
  stream.avail_in = static_cast<uInt>(slice);
  next += slice;
  left -= slice;
}

// Inflates one stream from `bytes` onto the end of `grown`, `expected`
// bytes of it at first guess and never more than `limit` in all; `used`
// becomes the input it took. Returns Z_STREAM_END, or what went wrong
// (Z_DATA_ERROR for a stream that would pass the limit).
int InflateStream(z_stream& stream, const std::uint8_t* bytes,
                  std::uint64_t length, GrowingImage& grown,
                  std::uint64_t& used, std::uint64_t expected,
                  std::uint64_t limit) {
  const std::uint8_t* next = bytes;
  std::uint64_t left = length;
  stream.avail_in = 0;
  int status = Z_OK;
  for (;;) {
    FeedInput(stream, next, left);
    if (grown.image.length == grown.capacity && grown.image.length < limit) {
      std::uint64_t want = grown.image.length + (expected ? expected : 1);
      if (want > limit) want = limit;
      if (!Reserve(grown, want)) {
        status = Z_MEM_ERROR;
        break;
      }
    }
    std::uint64_t room = grown.capacity - grown.image.length;
    if (room > limit - grown.image.length) room = limit - grown.image.length;
    if (room > kInflateSliceBytes) room = kInflateSliceBytes;
    // At the limit, one byte of scratch tells a stream that ends there from
    // one that goes on.
    std::uint8_t scratch;
    stream.next_out =
        room ? grown.image.bytes.get() + grown.image.length : &scratch;
    stream.avail_out = room ? static_cast<uInt>(room) : 1;
    status = zlib::inflate(&stream, Z_NO_FLUSH);
    if (room == 0 && stream.avail_out == 0) {
      status = Z_DATA_ERROR;
      break;
    }
    if (room) grown.image.length += room - stream.avail_out;
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && left == 0) break;
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    expected = 0;
  }
  used = length - left - stream.avail_in;
  return status;
}

// Deflate makes at most 1032 bytes of one (runs of 258 bytes, each in a
// code of two bits): a size claimed past that is no guess worth taking.
constexpr std::uint64_t kLargestDeflateRatio = 1032;

constexpr std::uint8_t kGzipMagic0 = 0x1F;
constexpr std::uint8_t kGzipMagic1 = 0x8B;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kZlibWindowBits = 15;

// The console name of a member: the archive's name, a slash, the member's
// path with its folders split by slashes whichever way the archive wrote
// them.
std::string MemberName(const char* archive, std::string_view member) {
  std::string name(archive);
  name += '/';
  for (char c : member) name += c == '\\' ? '/' : c;
  return name;
}

struct ArchiveWalk {
  const char* archiveName;
  DemoOutput* out;
  const ArchiveCalls* calls;
  ReadOutcome outcome = ReadOutcome::Finished;
  int demos = 0;
};

void ReportDamage(DemoOutput& out, const ArchiveCalls& calls, const char* name,
                  const char* damage) {
  ConsoleWrite(out, "%s: %s\n", name, damage);
  if (calls.damaged != nullptr) calls.damaged(calls.context, name, damage, out);
}

void EndArchivedDemo(DemoOutput& out, const ArchiveCalls& calls,
                     const char* name, const char* damage) {
  if (calls.demoEnded != nullptr) {
    calls.demoEnded(calls.context, name, damage, out);
  } else if (damage != nullptr) {
    ConsoleWrite(out, "%s: %s\n", name, damage);
  }
}

bool ReadExtractedDemo(void* context, std::string_view memberName,
                       ExtractedDemo& demo) {
  auto& walk = *static_cast<ArchiveWalk*>(context);
  std::string name = MemberName(walk.archiveName, memberName);
  ++walk.demos;
  ConsoleWrite(*walk.out, "%s: ", name.c_str());
  ReadOutcome outcome = walk.calls->read(walk.calls->context, name.c_str(),
                                         name.c_str(), demo.image, *walk.out);
  EndArchivedDemo(*walk.out, *walk.calls, name.c_str(), demo.damage);
  if (outcome == ReadOutcome::AssertionFailed) {
    walk.outcome = outcome;
    return false;
  }
  return true;
}

std::uint32_t LittleLong(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
         std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// A libzip archive and a member of it, each closed when done with.
struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { libzip::zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { libzip::zip_fclose(file); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* source) const {
    libzip::zip_source_free(source);
  }
};

constexpr std::uint64_t kZipReadBytes = 1 << 20;

// libzip turns the DOS times of the headers it reads (the central directory
// as the archive opens, a member's local header as it opens) into time_t
// with mktime. glibc keeps the time zone state that mktime rewrites under a
// lock of its own, which the thread sanitizer cannot see; this lock around
// those two calls makes archives read on several threads checkable, at the
// cost of reading headers one thread at a time.
std::mutex g_zipHeaderLock;

// Reads one member as far as its data goes. The central directory's size
// is only the first guess of the buffer, never where the read ends: the
// member's own stream says that (a directory that claims 0 bytes for a
// member of a megabyte would make it empty), and a size claimed that the
// data does not bear out is damage, after the bytes there are.
ExtractedDemo ReadZipMember(zip_t* archive, zip_uint64_t index,
                            zip_uint64_t claimed) {
  ExtractedDemo demo;
  GrowingImage grown;
  if (claimed > 0 && !Reserve(grown, claimed)) {
    demo.damage = claimed > LargestDemoBytes() ? kCorruptZip : kNoMemory;
    demo.image = std::move(grown.image);
    return demo;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file;
  {
    std::lock_guard<std::mutex> headers(g_zipHeaderLock);
    file.reset(libzip::zip_fopen_index(archive, index, 0));
  }
  if (!file) {
    demo.damage = kCorruptZip;
    demo.image = std::move(grown.image);
    return demo;
  }
  for (;;) {
    std::uint64_t length = grown.image.length;
    if (length == grown.capacity && !Reserve(grown, length + 1)) {
      demo.damage = length + 1 > LargestDemoBytes() ? kCorruptZip : kNoMemory;
      break;
    }
    std::uint64_t want = grown.capacity - length;
    if (want > kZipReadBytes) want = kZipReadBytes;
    // The check of the member's CRC comes with the read of its end.
    zip_int64_t got =
        libzip::zip_fread(file.get(), grown.image.bytes.get() + length, want);
    if (got < 0) demo.damage = kCorruptZip;
    if (got <= 0) break;
    grown.image.length += static_cast<std::uint64_t>(got);
  }
  if (demo.damage == nullptr && grown.image.length != claimed)
    demo.damage = kCorruptZip;
  demo.image = std::move(grown.image);
  return demo;
}

// The local headers of a zip archive, for one whose central directory is
// lost (a download cut short): each member's header stands ahead of its data.
constexpr std::uint32_t kZipLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kZipDescriptorSignature = 0x08074B50;
constexpr std::uint64_t kZipLocalHeaderBytes = 30;
constexpr std::uint16_t kZipMethodStored = 0;
constexpr std::uint16_t kZipMethodDeflated = 8;
constexpr std::uint16_t kZipSizesAfterData = 0x8;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr int kRawDeflateWindowBits = -15;

struct ZipLocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::string_view name;
  std::uint64_t data = 0;  // where the member's data begins
};

bool ReadZipLocalHeader(MessageCursor& cursor, std::uint64_t at,
                        ZipLocalHeader& header) {
  SetPosition(cursor, at);
  if (static_cast<std::uint32_t>(ReadLong(cursor)) !=
      kZipLocalHeaderSignature) {
    return false;
  }
  Skip(cursor, 2);  // the version needed
  header.flags = ReadShort(cursor);
  header.method = ReadShort(cursor);
  Skip(cursor, 4);  // the DOS time and date
  header.crc = static_cast<std::uint32_t>(ReadLong(cursor));
  header.packed = static_cast<std::uint32_t>(ReadLong(cursor));
  header.size = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint16_t nameBytes = ReadShort(cursor);
  std::uint16_t extraBytes = ReadShort(cursor);
  if (Overran(cursor) || Remaining(cursor) < nameBytes) return false;
  std::span<const std::uint8_t> name =
      ViewBytes(cursor, Position(cursor), Position(cursor) + nameBytes);
  header.name =
      std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
  Skip(cursor, nameBytes);
  // zip64: the real sizes in the extra field, where the header says so.
  if (extraBytes > Remaining(cursor)) return false;
  MessageCursor extra = BlockCursor(cursor, Position(cursor) + extraBytes);
  while (!Overran(extra) && Remaining(extra) >= 4) {
    std::uint16_t tag = ReadShort(extra);
    std::uint16_t bytes = ReadShort(extra);
    MessageCursor field = BlockCursor(extra, Position(extra) + bytes);
    Skip(extra, bytes);
    if (tag != kZip64ExtraTag) continue;
    auto wide = [&field]() {
      std::uint64_t low = static_cast<std::uint32_t>(ReadLong(field));
      return low | std::uint64_t{static_cast<std::uint32_t>(ReadLong(field))}
                       << 32;
    };
    if (header.size == kZip64Marker) header.size = wide();
    if (header.packed == kZip64Marker) header.packed = wide();
  }
  header.data = Position(cursor) + extraBytes;
  return header.data <= Limit(cursor);
}

// The members that the local headers give, as far as the data goes: a
// member cut short is read as far as it goes, and the scan ends there.
void ScanZipLocalHeaders(const std::uint8_t* bytes, std::uint64_t length,
                         void* context, ExtractedDemoSink found) {
  MessageCursor cursor = CursorOver(bytes, length);
  std::uint64_t at = 0;
  ZipLocalHeader header;
  while (length - at >= kZipLocalHeaderBytes &&
         ReadZipLocalHeader(cursor, at, header)) {
    bool sizesAfter = header.flags & kZipSizesAfterData;
    std::uint64_t available = length - header.data;
    ExtractedDemo demo;
    GrowingImage grown;
    std::uint64_t used = 0;
    if (header.method == kZipMethodDeflated) {
      std::uint64_t packed =
          sizesAfter || header.packed > available ? available : header.packed;
      Inflater inflater(kRawDeflateWindowBits);
      int status = Z_MEM_ERROR;
      if (inflater.ready) {
        std::uint64_t expected =
            sizesAfter || header.size > packed * kLargestDeflateRatio
                ? 0
                : header.size;
        status = InflateStream(inflater.stream, bytes + header.data, packed,
                               grown, used, expected, LargestDemoBytes());
      }
      if (status != Z_STREAM_END) {
        demo.damage = status == Z_MEM_ERROR ? kNoMemory : kCorruptZip;
      }
    } else if (header.method == kZipMethodStored && !sizesAfter) {
      used = header.size < available ? header.size : available;
      if (!Reserve(grown, used ? used : 1)) {
        demo.damage = kNoMemory;
        used = 0;
      } else if (used) {
        std::memcpy(grown.image.bytes.get(), bytes + header.data, used);
      }
      grown.image.length = used;
      if (used < header.size) demo.damage = kCorruptZip;
    } else {
      return;  // no way to find where such a member ends
    }
    std::uint64_t next = header.data + used;
    std::uint32_t crc = header.crc;
    if (sizesAfter && demo.damage == nullptr) {
      // The descriptor: a signature perhaps, the CRC, and the two sizes in
      // 4 or (zip64) 8 bytes each; the next header tells which.
      SetPosition(cursor, next);
      std::uint32_t word = static_cast<std::uint32_t>(ReadLong(cursor));
      if (word == kZipDescriptorSignature) {
        next += 4;
        word = static_cast<std::uint32_t>(ReadLong(cursor));
      }
      crc = word;
      next += 4 + 8;
      ZipLocalHeader probe;
      if (!ReadZipLocalHeader(cursor, next, probe)) next += 8;
      if (Overran(cursor)) demo.damage = kCorruptZip;
    }
    if (demo.damage == nullptr) {
      std::uint32_t actual = static_cast<std::uint32_t>(
          zlib::crc32_z(0, grown.image.bytes.get(),
                        static_cast<std::size_t>(grown.image.length)));
      if (actual != crc) demo.damage = kCorruptZip;
    }
    bool whole = demo.damage == nullptr;
    if (EndsWithDemoExtension(header.name) &&
        header.name.find('\0') == std::string_view::npos) {
      demo.image = std::move(grown.image);
      if (!found(context, header.name, demo)) return;
    }
    if (!whole || next <= at) return;
    at = next;
  }
}

// The dzip archive's header and directory entries.
constexpr std::uint32_t kDzipMagic = 'D' | 'Z' << 8;
constexpr std::uint32_t kDzipOldestVersion = 2;
constexpr std::uint32_t kDzipNewestVersion = 3;
constexpr std::uint64_t kDzipHeaderBytes = 12;
constexpr std::uint64_t kDzipEntryBytes = 32;
constexpr std::uint32_t kDzipLongestName = 257;

enum DzipEntryType : std::uint32_t {
  kDzipDeflated = 0,
  kDzipOldDemo = 1,
  kDzipText = 2,
  kDzipPak = 3,
  kDzipNested = 4,
  kDzipDemo = 5,
  kDzipNehahraDemo = 6,
  kDzipFolder = 7,
  kDzipStored = 8,
};

struct DzipEntry {
  std::uint32_t offset = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint32_t pakMembers = 0;
  std::uint32_t crc = 0;
  std::uint32_t type = 0;
  std::uint32_t inflated = 0;
  std::string_view name;
};

// An entry the directory cannot hold: a type dzip never wrote, no name, or
// data that would begin after the directory (dzip writes every member's
// data ahead of it). A directory that begins a byte off reads so.
bool PlausibleDzipEntry(const DzipEntry& entry, std::uint32_t directory) {
  return entry.type <= kDzipStored && !entry.name.empty() &&
         entry.offset >= kDzipHeaderBytes && entry.offset <= directory;
}

bool ReadDzipEntry(MessageCursor& cursor, DzipEntry& entry) {
  entry.offset = static_cast<std::uint32_t>(ReadLong(cursor));
  entry.packed = static_cast<std::uint32_t>(ReadLong(cursor));
  entry.size = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint32_t nameBytes = ReadShort(cursor);
  entry.pakMembers = ReadShort(cursor);
  entry.crc = static_cast<std::uint32_t>(ReadLong(cursor));
  entry.type = static_cast<std::uint32_t>(ReadLong(cursor));
  Skip(cursor, 4);  // the DOS date
  entry.inflated = static_cast<std::uint32_t>(ReadLong(cursor));
  if (Overran(cursor) || nameBytes > kDzipLongestName ||
      Remaining(cursor) < nameBytes) {
    return false;
  }
  auto name = reinterpret_cast<const char*>(
      ViewBytes(cursor, Position(cursor), Position(cursor) + nameBytes).data());
  entry.name = std::string_view(name, strnlen(name, nameBytes));
  Skip(cursor, nameBytes);
  return true;
}

// One file entry's bytes: stored, inflated, or inflated and then decoded
// by the demo coder.
ExtractedDemo ExtractDzipEntry(const std::uint8_t* bytes, std::uint64_t length,
                               const DzipEntry& entry) {
  ExtractedDemo demo;
  GrowingImage grown;
  bool demoCoded = entry.type == kDzipDemo || entry.type == kDzipNehahraDemo;
  std::uint64_t available = entry.offset < length ? length - entry.offset : 0;
  if (entry.type == kDzipStored) {
    std::uint64_t take = entry.size < available ? entry.size : available;
    if (!Reserve(grown, take ? take : 1)) {
      demo.damage = kNoMemory;
    } else {
      if (take)
        std::memcpy(grown.image.bytes.get(), bytes + entry.offset, take);
      grown.image.length = take;
      if (take < entry.size) demo.damage = kCorruptDzip;
    }
  } else if (entry.type == kDzipDeflated || entry.type == kDzipText ||
             entry.type == kDzipNested || demoCoded) {
    std::uint64_t packed = entry.packed < available ? entry.packed : available;
    GrowingImage inflated;
    std::uint64_t expected = entry.inflated;
    if (expected > packed * kLargestDeflateRatio) expected = 0;
    Inflater inflater(kZlibWindowBits);
    std::uint64_t used = 0;
    int status = Z_MEM_ERROR;
    if (inflater.ready) {
      status = InflateStream(inflater.stream, bytes + entry.offset, packed,
                             inflated, used, expected, entry.inflated);
    }
    if (status != Z_STREAM_END) {
      demo.damage = status == Z_MEM_ERROR ? kNoMemory : kCorruptDzip;
    }
    if (inflated.image.length > entry.inflated) {
      inflated.image.length = entry.inflated;
      demo.damage = kCorruptDzip;
    }
    if (!demoCoded) {
      grown = std::move(inflated);
    } else {
      DecodedDemo decoded;
      decoded.limit = entry.size;
      // The decoder may take up to the entry's size, which the budget
      // counts ahead (a size beyond what the data holds only means a wait).
      ChargeGrowth(entry.size);
      bool whole =
          DecodeDzipDemo(std::span<const std::uint8_t>(
                             inflated.image.bytes.get(),
                             static_cast<std::size_t>(inflated.image.length)),
                         decoded);
      grown.image.bytes = std::unique_ptr<std::uint8_t[], ImageRelease>(
          decoded.bytes, ImageRelease{0, false});
      grown.image.length = decoded.length;
      grown.capacity = decoded.capacity;
      if (!whole && demo.damage == nullptr) demo.damage = kCorruptDzip;
    }
  } else {
    demo.damage = kCorruptDzip;
  }
  if (demo.damage == nullptr) {
    std::uint64_t crc =
        zlib::crc32_z(0, grown.image.bytes.get(),
                      static_cast<std::size_t>(grown.image.length));
    // dzip keeps the CRC without its final inversion.
    if (grown.image.length != entry.size ||
        (static_cast<std::uint32_t>(crc) ^ 0xFFFFFFFFu) != entry.crc) {
      demo.damage = kCorruptDzip;
    }
  }
  demo.image = std::move(grown.image);
  return demo;
}

}  // namespace

bool InflateGzipDemo(const std::uint8_t* bytes, std::uint64_t length,
                     ExtractedDemo& demo) {
  GrowingImage grown;
  // The last member's size, modulo 4 GiB, is at the end: a first guess.
  std::uint64_t expected = length >= 18 ? LittleLong(bytes + length - 4) : 0;
  if (expected < length) expected = length * 4;
  if (expected > length * kLargestDeflateRatio) expected = 0;
  Inflater inflater(kGzipWindowBits);
  if (!inflater.ready) {
    demo.damage = kNoMemory;
    return false;
  }
  std::uint64_t at = 0;
  do {
    std::uint64_t used = 0;
    int status = InflateStream(inflater.stream, bytes + at, length - at, grown,
                               used, expected, LargestDemoBytes());
    at += used;
    expected = 0;
    if (status != Z_STREAM_END) {
      demo.damage = status == Z_MEM_ERROR ? kNoMemory : kCorruptGzip;
      break;
    }
    // Another member may follow; anything else after a member is left, as
    // gunzip leaves it.
    if (length - at < 2 || bytes[at] != kGzipMagic0 ||
        bytes[at + 1] != kGzipMagic1) {
      break;
    }
    zlib::inflateReset(&inflater.stream);
  } while (at < length);
  demo.image = std::move(grown.image);
  return true;
}

bool ExtractZipDemos(const std::uint8_t* bytes, std::uint64_t length,
                     void* context, ExtractedDemoSink found,
                     const char** damage) {
  zip_error_t error;
  libzip::zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceFree> source(
      libzip::zip_source_buffer_create(bytes, length, 0, &error));
  libzip::zip_error_fini(&error);
  if (!source) {
    *damage = kNoMemory;
    return false;
  }
  libzip::zip_error_init(&error);
  std::unique_ptr<zip_t, ZipArchiveCloser> archive;
  {
    std::lock_guard<std::mutex> headers(g_zipHeaderLock);
    archive.reset(
        libzip::zip_open_from_source(source.get(), ZIP_RDONLY, &error));
  }
  libzip::zip_error_fini(&error);
  if (!archive) {
    *damage = kCorruptZip;
    ScanZipLocalHeaders(bytes, length, context, found);
    return false;
  }
  // The archive owns the source now.
  (void)source.release();
  zip_int64_t entries = libzip::zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    libzip::zip_stat_init(&stat);
    if (libzip::zip_stat_index(archive.get(), index, 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
      continue;
    }
    std::string_view name(stat.name);
    if (!EndsWithDemoExtension(name)) continue;
    ExtractedDemo demo;
    bool plausible = (stat.valid & ZIP_STAT_COMP_SIZE) &&
                     stat.comp_size <= length &&
                     stat.size / kLargestDeflateRatio <= stat.comp_size;
    if (plausible) {
      demo = ReadZipMember(archive.get(), index, stat.size);
    } else {
      demo.damage = kCorruptZip;
    }
    if (!found(context, name, demo)) break;
  }
  return true;
}

bool ExtractDzipDemos(const std::uint8_t* bytes, std::uint64_t length,
                      void* context, ExtractedDemoSink found,
                      const char** damage) {
  *damage = kCorruptDzip;
  MessageCursor cursor = CursorOver(bytes, length);
  std::uint32_t id = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint32_t directory = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint32_t count = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint32_t version = id >> 16 & 0xFF;
  if (Overran(cursor) || (id & 0xFFFF) != kDzipMagic ||
      version < kDzipOldestVersion || version > kDzipNewestVersion ||
      directory < kDzipHeaderBytes || directory >= length ||
      count > (length - directory) / kDzipEntryBytes) {
    return false;
  }
  SetPosition(cursor, directory);
  for (std::uint32_t i = 0; i < count; ++i) {
    DzipEntry entry;
    if (!ReadDzipEntry(cursor, entry) || !PlausibleDzipEntry(entry, directory))
      return false;
    if (entry.type == kDzipPak) {
      // A Quake pak file: its members follow as entries of their own.
      for (std::uint32_t member = 0; member < entry.pakMembers && i + 1 < count;
           ++member, ++i) {
        if (!ReadDzipEntry(cursor, entry) ||
            !PlausibleDzipEntry(entry, directory)) {
          return false;
        }
      }
      continue;
    }
    if (entry.type == kDzipFolder || !EndsWithDemoExtension(entry.name)) {
      continue;
    }
    ExtractedDemo demo = ExtractDzipEntry(bytes, length, entry);
    if (!found(context, entry.name, demo)) break;
  }
  *damage = nullptr;
  return true;
}

ReadOutcome ReadArchive(const char* name, std::FILE* archive, DemoOutput& out,
                        const ArchiveCalls& calls) {
  std::optional<ArchiveKind> kind = ArchiveKindOf(name);
  const char* failure = nullptr;
  std::optional<DemoImage> packed =
      LoadDemoFile(archive, &failure, false, calls.mayMap);
  if (!packed) {
    ConsoleWrite(out, "%s: %s", name, failure);
    if (calls.damaged != nullptr)
      calls.damaged(calls.context, name, failure, out);
    return ReadOutcome::Finished;
  }
  const std::uint8_t* bytes = packed->bytes.get();
  std::uint64_t length = packed->length;
  if (*kind == ArchiveKind::Gzip || *kind == ArchiveKind::Stream) {
    ExtractedDemo demo;
    std::size_t ending = kGzipExtension.size();
    if (*kind == ArchiveKind::Gzip) {
      InflateGzipDemo(bytes, length, demo);
    } else {
      UnpackStreamDemo(name, bytes, length, demo);
      ending = StreamCompressionOf(name).size();
    }
    packed.reset();
    std::string kindName(name, std::strlen(name) - ending);
    ConsoleWrite(out, "%s: ", name);
    ReadOutcome outcome =
        calls.read(calls.context, name, kindName.c_str(), demo.image, out);
    EndArchivedDemo(out, calls, name, demo.damage);
    return outcome;
  }
  ArchiveWalk walk{name, &out, &calls};
  const char* damage = nullptr;
  bool readable = false;
  if (*kind == ArchiveKind::Zip) {
    readable =
        ExtractZipDemos(bytes, length, &walk, ReadExtractedDemo, &damage);
  } else if (*kind == ArchiveKind::Dzip) {
    readable =
        ExtractDzipDemos(bytes, length, &walk, ReadExtractedDemo, &damage);
  } else {
    readable = ExtractPackedDemos(name, bytes, length, &walk, ReadExtractedDemo,
                                  &damage);
  }
  if (!readable) {
    ReportDamage(out, calls, name, damage);
  } else if (walk.demos == 0) {
    ConsoleWrite(out, "%s: No demo inside\n", name);
  }
  return walk.outcome;
}

}  // namespace scrivel

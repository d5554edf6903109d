// Demo recordings kept compressed: a gzip stream (NAME.KIND.gz), the demos
// of a zip archive (NAME.zip) and of a dzip archive (NAME.dz), each read as
// the demo it holds, in the archive's order.
#pragma once

#include <string_view>

#include "block_walk.h"
#include "demo_image.h"
#include "demo_names.h"
#include "extracted_demo.h"
#include "output.h"

namespace scrivel {

// Walks one demo taken out of an archive: `name` as the console and the
// log show it, `kindName` the name whose extension tells the kind;
// `context` is the calls' own.
using ArchiveDemoReader = ReadOutcome (*)(void* context, const char* name,
                                          const char* kindName,
                                          const DemoImage& image,
                                          DemoOutput& out);

// Told of damage: `name` the demo or the archive, `damage` the console's
// words ("corrupt gzip data").
using ArchiveDamageReport = void (*)(void* context, const char* name,
                                     const char* damage, DemoOutput& out);

struct ArchiveCalls {
  ArchiveDemoReader read;
  // The archive itself cannot be read; its console line is out.
  ArchiveDamageReport damaged = nullptr;
  // Each demo once walked, `damage` null where its data was whole. Where
  // given, it writes the damage's console line itself; without it, damage
  // gets the line "NAME: DAMAGE".
  ArchiveDamageReport demoEnded = nullptr;
  // The first argument of every call: the state of this one archive's read.
  void* context = nullptr;
  // False: the archive is read into memory, never mapped (LoadDemoFile).
  bool mayMap = true;
};

// Reads the archive `name` (IsCompressedDemoName) that `archive` holds
// open: for each demo in it, the console gets "NAME/member/path.dem: " and
// `calls.read` walks it. A demo whose data is damaged is walked as far as
// its data goes, and a console line says so afterwards
// ("...: corrupt gzip data").
ReadOutcome ReadArchive(const char* name, std::FILE* archive, DemoOutput& out,
                        const ArchiveCalls& calls);

// The decoders over bytes in memory, for the tests and the fuzz targets.
// Each calls `found(memberName, extracted)` for every demo in the archive,
// in order, and returns false when the archive itself cannot be read
// (`damage` then says why).
bool InflateGzipDemo(const std::uint8_t* bytes, std::uint64_t length,
                     ExtractedDemo& demo);
bool ExtractZipDemos(const std::uint8_t* bytes, std::uint64_t length,
                     void* context, ExtractedDemoSink found,
                     const char** damage);
bool ExtractDzipDemos(const std::uint8_t* bytes, std::uint64_t length,
                      void* context, ExtractedDemoSink found,
                      const char** damage);

}  // namespace scrivel

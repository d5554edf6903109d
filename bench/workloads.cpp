// Makes the benchmark workloads from the real recordings and from the demo
// builder: one large chained demo per kind, a batch of small demos per kind,
// a batch of the real recordings at their real sizes per kind, and
// synthetic worst cases. Nothing it writes belongs in the repository.
//
//   scrivel_workloads OUTDIR [--corpus DIR] [--large-mb N] [--batch N]
//                            [--synthetic-mb N] [--small-kb N] [--real N]

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "demo_builder.h"
#include "demo_framing.h"
#include "quake_protocol.h"

namespace scrivel::bench {

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Msg;

constexpr std::uint64_t kMegabyte = 1024 * 1024;

struct Options {
  std::string outDir;
  std::string corpusDir;
  std::uint64_t largeBytes = 256 * kMegabyte;
  std::uint64_t syntheticBytes = 64 * kMegabyte;
  std::uint64_t smallBytes = 256 * 1024;
  std::size_t batchFiles = 5000;
  std::size_t realFiles = 1500;
};

const char* const kKinds[] = {"dem", "qwd", "dm2", "mvd"};

Bytes ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file),
               std::istreambuf_iterator<char>());
}

std::uint32_t U32At(const Bytes& bytes, std::uint64_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// A file written piece by piece, so that a workload of hundreds of megabytes
// never has to sit in memory whole.
struct Output {
  std::ofstream file;
  std::uint64_t written = 0;
};

bool OpenOutput(Output& out, const fs::path& path) {
  out.file.open(path, std::ios::binary | std::ios::trunc);
  out.written = 0;
  if (!out.file) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out.file);
}

void Put(Output& out, const std::uint8_t* bytes, std::uint64_t count) {
  out.file.write(reinterpret_cast<const char*>(bytes),
                 static_cast<std::streamsize>(count));
  out.written += count;
}

void Put(Output& out, const Bytes& bytes) {
  Put(out, bytes.data(), bytes.size());
}

bool CloseOutput(Output& out, const fs::path& path) {
  out.file.close();
  if (!out.file) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%-40s %12llu bytes\n", path.filename().c_str(),
              static_cast<unsigned long long>(out.written));
  return true;
}

std::vector<fs::path> CorpusFiles(const std::string& corpusDir,
                                  const std::string& folder,
                                  const std::string& kind) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(fs::path(corpusDir) / folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == "." + kind) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// --- Chaining real recordings -------------------------------------------

std::string_view View(const Bytes& demo) {
  return std::string_view(reinterpret_cast<const char*>(demo.data()),
                          demo.size());
}

// Where the whole blocks of a recording end: a recording cut off inside a
// block would make the chain read the next recording's start as its rest.
// A Quake II or Quake III end marker is left out, so that the chain walks
// on.
std::uint64_t WholeBlocksEnd(const test::Framing& framing, const Bytes& demo) {
  std::uint64_t end = framing.firstBlock;
  for (const test::Block& block : framing.blocks) {
    bool endMarker = block.messages == block.end &&
                     ((block.end - block.start == 4 &&
                       U32At(demo, block.start) == 0xFFFFFFFF) ||
                      (block.end - block.start == 8 &&
                       U32At(demo, block.start + 4) == 0xFFFFFFFF));
    if (endMarker) break;
    end = block.end;
  }
  return end;
}

// Only recordings of the protocol that the readers know go into the
// workloads: a recording with another layout stops early, and its rest would
// be loaded but never walked. A chained demo is read with the version of its
// first server data, so the version must be the same throughout too.

// Quake II: the first message is a server data of protocol 34.
bool IsProtocol34Quake2Demo(const Bytes& demo) {
  constexpr std::uint8_t svc_serverdata = 12;
  return demo.size() >= 9 && demo[4] == svc_serverdata && U32At(demo, 5) == 34;
}

// QuakeWorld: the first packet opens with a server data of protocol 28 (not,
// for instance, an extension's tag where the version belongs).
bool IsProtocol28QwDemo(const Bytes& demo) {
  constexpr std::uint8_t svc_serverdata = 11;
  std::uint64_t at = 0;
  while (demo.size() - at >= 22) {
    std::uint8_t type = demo[at + 4];
    if (type == 0) {
      at += 41;
    } else if (type == 2) {
      at += 13;
    } else if (type == 1 && U32At(demo, at + 9) == 0xFFFFFFFF) {
      at += 9 + std::uint64_t{U32At(demo, at + 5)};
    } else {
      return type == 1 && demo[at + 17] == svc_serverdata &&
             U32At(demo, at + 18) == 28;
    }
  }
  return false;
}

bool WalksThrough(const std::string& kind, const Bytes& demo) {
  if (kind == "dm2") return IsProtocol34Quake2Demo(demo);
  if (kind == "qwd") return IsProtocol28QwDemo(demo);
  return true;
}

// Quake: the first block holds a server info of protocol 666 (the
// recordings of today's engines open with it, behind the server's banner).
bool IsProtocol666QuakeDemo(const Bytes& demo) {
  test::Framing framing = test::FramingOf(test::DemoKind::Quake, View(demo));
  if (framing.blocks.empty()) return false;
  const test::Block& first = framing.blocks.front();
  Bytes info = Msg().U8(quake::svc_serverinfo).I32(quake::PROTOCOL_FITZQUAKE);
  return std::search(demo.begin() + first.messages, demo.begin() + first.end,
                     info.begin(), info.end()) != demo.begin() + first.end;
}

// One large demo chained from the recordings of a corpus folder that pass
// `walksThrough`, written as large/`name`.
bool WriteChain(const Options& options, const std::string& folder,
                const std::string& kind, const std::string& name,
                bool (*walksThrough)(const std::string&, const Bytes&)) {
  std::vector<Bytes> pieces;
  Bytes quakeTextLine;
  std::vector<fs::path> files = CorpusFiles(options.corpusDir, folder, kind);
  // Quake III's 70 and 71 share one layout: one chain holds both, each
  // piece opening with its game state.
  if (kind == "dm_71") {
    for (const fs::path& path : CorpusFiles(options.corpusDir, folder, "dm_70"))
      files.push_back(path);
  }
  for (const fs::path& path : files) {
    Bytes demo = ReadWhole(path);
    if (!walksThrough(kind, demo)) continue;
    test::DemoKind demoKind = test::DemoKind::Quake;
    test::KindOfName("." + kind, demoKind);
    test::Framing framing = test::FramingOf(demoKind, View(demo));
    // Quake keeps one leading text line for the whole chain.
    if (kind == "dem" && quakeTextLine.empty())
      quakeTextLine.assign(demo.begin(), demo.begin() + framing.firstBlock);
    pieces.emplace_back(demo.begin() + framing.firstBlock,
                        demo.begin() + WholeBlocksEnd(framing, demo));
  }
  if (pieces.empty()) {
    std::fprintf(stderr, "no %s recordings in %s/%s\n", kind.c_str(),
                 options.corpusDir.c_str(), folder.c_str());
    return false;
  }
  fs::path path = fs::path(options.outDir) / "large" / name;
  Output out;
  if (!OpenOutput(out, path)) return false;
  Put(out, quakeTextLine);
  while (out.written < options.largeBytes) {
    for (const Bytes& piece : pieces) {
      Put(out, piece);
      if (out.written >= options.largeBytes) break;
    }
  }
  if (kind == "dm2") Put(out, test::Q2EndMarker());
  if (kind == "dm_71") Put(out, Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  return CloseOutput(out, path);
}

bool WriteLargeDemo(const Options& options, const std::string& kind) {
  return WriteChain(options, kind, kind, "large." + kind, WalksThrough);
}

// FitzQuake 666 recordings: each piece of the chain opens with its own
// server info, so each is read with its own layout.
bool WriteFitzQuakeChain(const Options& options) {
  return WriteChain(options, "dem-modern", "dem", "large666.dem",
                    [](const std::string&, const Bytes& demo) {
                      return IsProtocol666QuakeDemo(demo);
                    });
}

// vkQuake's and QuakeSpasm-Spiked's recordings with FTE's extensions: each
// piece negotiates them in its own server info.
bool WriteFteChain(const Options& options) {
  return WriteChain(options, "dem-fte", "dem", "largefte.dem",
                    [](const std::string&, const Bytes&) { return true; });
}

// Copies of the small real recordings, round robin, under short names so
// that thousands of them fit on one command line.
bool WriteBatch(const Options& options, const std::string& kind) {
  std::vector<Bytes> small;
  for (const fs::path& path : CorpusFiles(options.corpusDir, kind, kind)) {
    if (fs::file_size(path) > options.smallBytes) continue;
    Bytes demo = ReadWhole(path);
    if (WalksThrough(kind, demo)) small.push_back(std::move(demo));
  }
  if (small.empty()) {
    std::fprintf(stderr, "no small %s recordings in %s\n", kind.c_str(),
                 options.corpusDir.c_str());
    return false;
  }
  fs::path dir = fs::path(options.outDir) / "batch" / kind;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < options.batchFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05zu.%s", i, kind.c_str());
    Output out;
    if (!OpenOutput(out, dir / name)) return false;
    Put(out, small[i % small.size()]);
    out.file.close();
    if (!out.file) return false;
    total += out.written;
  }
  std::printf("%-40s %12llu bytes in %zu files\n", ("batch/" + kind).c_str(),
              static_cast<unsigned long long>(total), options.batchFiles);
  return true;
}

// Every real recording of a kind, at its own size, one copy each under
// real/sources/KIND, and `realFiles` hard links to them round robin under
// real/KIND: an archive's mix of sizes (mostly 0.1 to 5 MB) and layouts
// (a recording whose extension the readers do not know stops early, as it
// would in an archive) without its disk space. The page cache holds each
// recording once, as it would hold a warm archive's files.
bool WriteRealBatch(const Options& options, const std::string& kind) {
  fs::path sources = fs::path(options.outDir) / "real" / "sources" / kind;
  fs::path dir = fs::path(options.outDir) / "real" / kind;
  fs::remove_all(sources);
  fs::remove_all(dir);
  fs::create_directories(sources);
  fs::create_directories(dir);
  std::vector<fs::path> copies;
  std::vector<std::uint64_t> sizes;
  for (const fs::path& path : CorpusFiles(options.corpusDir, kind, kind)) {
    Bytes demo = ReadWhole(path);
    fs::path copy = sources / path.filename();
    Output out;
    if (!OpenOutput(out, copy)) return false;
    Put(out, demo);
    out.file.close();
    if (!out.file) return false;
    copies.push_back(copy);
    sizes.push_back(demo.size());
  }
  if (copies.empty()) {
    std::fprintf(stderr, "no %s recordings in %s\n", kind.c_str(),
                 options.corpusDir.c_str());
    return false;
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < options.realFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05zu.%s", i, kind.c_str());
    std::error_code error;
    fs::create_hard_link(copies[i % copies.size()], dir / name, error);
    if (error) {
      std::fprintf(stderr, "cannot link %s: %s\n", (dir / name).c_str(),
                   error.message().c_str());
      return false;
    }
    total += sizes[i % copies.size()];
  }
  std::printf("%-40s %12llu bytes in %zu files (%zu recordings)\n",
              ("real/" + kind).c_str(), static_cast<unsigned long long>(total),
              options.realFiles, copies.size());
  return true;
}

// --- Synthetic worst cases ----------------------------------------------

// Print text of the longest kind that one string read takes whole (2046
// characters and the terminator: at 2047 the read would stop before the
// terminator), broken into lines so that the log's CR LF translation has
// work to do.
std::string LongPrintText() {
  std::string text;
  while (text.size() < 2046) {
    text += "the quick brown fox jumps over the lazy dog, again and again\n";
  }
  text.resize(2046);
  return text;
}

// Quake: updates with every flag (18 bytes each), one-message blocks, and
// blocks of four 2047-character prints.
Bytes QuakeEntityBlock() {
  test::ByteWriter messages;
  for (int i = 0; i < 444; ++i) {
    messages.U8(0xFF).U8(0xFF).U16(100 + i).Fill(14, 0x11);
  }
  return test::QuakeBlock(messages);
}

Bytes QuakeTinyBlock() { return test::QuakeBlock(Msg().U8(quake::svc_nop)); }

Bytes QuakePrintBlock() {
  test::ByteWriter messages;
  for (int i = 0; i < 4; ++i)
    messages.U8(quake::svc_print).Str(LongPrintText());
  return test::QuakeBlock(messages);
}

Bytes QuakeServerInfoBlock() {
  return test::QuakeBlock(Msg()
                              .U8(quake::svc_serverinfo)
                              .I32(quake::PROTOCOL_NETQUAKE)
                              .U8(16)
                              .U8(1)
                              .Str("synthetic worst case")
                              .Str("maps/start.bsp")
                              .Str("")
                              .Str("weapons/r_exp3.wav")
                              .Str(""));
}

// QuakeWorld: packet entities whose deltas carry every field (17 bytes each),
// one-message packets, and packets of four 2047-character prints.
Bytes QwServerDataBlock() {
  constexpr std::uint8_t svc_serverdata = 11;
  return test::QwReadBlock(Msg()
                               .U8(svc_serverdata)
                               .I32(28)
                               .U32(1)
                               .Str("qw")
                               .U8(0)
                               .Str("synthetic worst case")
                               .Fill(40));
}

Bytes QwEntityBlock() {
  constexpr std::uint8_t svc_packetentities = 47;
  test::ByteWriter messages;
  messages.U8(svc_packetentities);
  for (int i = 0; i < 80; ++i)
    messages.U16(0xFE00 | (1 + i)).U8(0xFF).Fill(14, 0x22);
  messages.U16(0);
  return test::QwReadBlock(messages);
}

Bytes QwTinyBlock() {
  constexpr std::uint8_t svc_nop = 1;
  return test::QwReadBlock(Msg().U8(svc_nop));
}

Bytes QwPrintBlock() {
  constexpr std::uint8_t svc_print = 8;
  test::ByteWriter messages;
  for (int i = 0; i < 4; ++i) messages.U8(svc_print).U8(2).Str(LongPrintText());
  return test::QwReadBlock(messages);
}

// Quake II: packet entities with all 32 bits (44 bytes each), one-message
// blocks, and blocks of four 2047-character prints.
Bytes Q2ServerDataBlock() {
  constexpr std::uint8_t svc_serverdata = 12;
  return test::Q2Block(Msg()
                           .U8(svc_serverdata)
                           .I32(34)
                           .U32(1)
                           .U8(0)
                           .Str("baseq2")
                           .U16(0)
                           .Str("synthetic worst case"));
}

Bytes Q2EntityBlock() {
  constexpr std::uint8_t svc_packetentities = 18;
  test::ByteWriter messages;
  messages.U8(svc_packetentities);
  for (int i = 0; i < 31; ++i) {
    messages.U8(0xFF).U8(0xFF).U8(0xFF).U8(0xFF).U16(1 + i).Fill(38, 0x33);
  }
  messages.U8(0).U8(0);  // no bits, entity number 0: the list ends
  return test::Q2Block(messages);
}

Bytes Q2TinyBlock() {
  constexpr std::uint8_t svc_nop = 6;
  return test::Q2Block(Msg().U8(svc_nop));
}

Bytes Q2PrintBlock() {
  constexpr std::uint8_t svc_print = 10;
  test::ByteWriter messages;
  for (int i = 0; i < 4; ++i) messages.U8(svc_print).U8(2).Str(LongPrintText());
  return test::Q2Block(messages);
}

struct SyntheticCase {
  const char* name;
  const char* kind;
  Bytes (*head)();
  Bytes (*block)();
};

Bytes QuakeHead() {
  return test::Concat({test::QuakeDemo({}), QuakeServerInfoBlock()});
}

const SyntheticCase kSyntheticCases[] = {
    {"entities", "dem", QuakeHead, QuakeEntityBlock},
    {"tiny", "dem", QuakeHead, QuakeTinyBlock},
    {"prints", "dem", QuakeHead, QuakePrintBlock},
    {"entities", "qwd", QwServerDataBlock, QwEntityBlock},
    {"tiny", "qwd", QwServerDataBlock, QwTinyBlock},
    {"prints", "qwd", QwServerDataBlock, QwPrintBlock},
    {"entities", "dm2", Q2ServerDataBlock, Q2EntityBlock},
    {"tiny", "dm2", Q2ServerDataBlock, Q2TinyBlock},
    {"prints", "dm2", Q2ServerDataBlock, Q2PrintBlock},
};

bool WriteSynthetic(const Options& options, const SyntheticCase& c) {
  fs::path path = fs::path(options.outDir) / "synthetic" /
                  (std::string(c.name) + "." + c.kind);
  Output out;
  if (!OpenOutput(out, path)) return false;
  Put(out, c.head());
  // Many copies of one block, written in runs to keep the writes large.
  Bytes block = c.block();
  Bytes run;
  while (run.size() < kMegabyte)
    run.insert(run.end(), block.begin(), block.end());
  while (out.written < options.syntheticBytes) Put(out, run);
  if (std::strcmp(c.kind, "dm2") == 0) Put(out, test::Q2EndMarker());
  return CloseOutput(out, path);
}

bool ParseSize(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return false;
  value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  const char* corpus = std::getenv("SCRIVEL_CORPUS");
  if (corpus != nullptr) options.corpusDir = corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::uint64_t value = 0;
    bool hasValue = i + 1 < argc;
    if (arg == "--corpus" && hasValue) {
      options.corpusDir = argv[++i];
    } else if (arg == "--large-mb" && hasValue && ParseSize(argv[++i], value)) {
      options.largeBytes = value * kMegabyte;
    } else if (arg == "--synthetic-mb" && hasValue &&
               ParseSize(argv[++i], value)) {
      options.syntheticBytes = value * kMegabyte;
    } else if (arg == "--small-kb" && hasValue && ParseSize(argv[++i], value)) {
      options.smallBytes = value * 1024;
    } else if (arg == "--batch" && hasValue && ParseSize(argv[++i], value)) {
      options.batchFiles = value;
    } else if (arg == "--real" && hasValue && ParseSize(argv[++i], value)) {
      options.realFiles = value;
    } else if (arg[0] != '-' && options.outDir.empty()) {
      options.outDir = arg;
    } else {
      return false;
    }
  }
  return !options.outDir.empty();
}

int Run(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: scrivel_workloads OUTDIR [--corpus DIR] [--large-mb N]"
                 " [--batch N] [--synthetic-mb N] [--small-kb N] [--real N]\n");
    return 2;
  }
  fs::create_directories(fs::path(options.outDir) / "large");
  fs::create_directories(fs::path(options.outDir) / "synthetic");
  bool ok = true;
  for (const SyntheticCase& c : kSyntheticCases)
    ok = WriteSynthetic(options, c) && ok;
  if (options.corpusDir.empty() || !fs::is_directory(options.corpusDir)) {
    std::fprintf(stderr,
                 "no corpus folder (%s): only the synthetic workloads made\n",
                 options.corpusDir.c_str());
    return ok ? 0 : 1;
  }
  for (const char* kind : kKinds) {
    ok = WriteLargeDemo(options, kind) && ok;
    ok = WriteBatch(options, kind) && ok;
    ok = WriteRealBatch(options, kind) && ok;
  }
  ok = WriteChain(options, "q3", "dm_71", "large.dm_71", WalksThrough) && ok;
  ok = WriteFitzQuakeChain(options) && ok;
  ok = WriteFteChain(options) && ok;
  return ok ? 0 : 1;
}

}  // namespace

}  // namespace scrivel::bench

int main(int argc, char** argv) { return scrivel::bench::Run(argc, argv); }

// Demos read out of archives: gzip'd, zipped and dzip'd recordings give the
// console and log of the recordings themselves (apart from the names), and
// damaged archives give what comes before the damage, a console line that
// says so, and never a crash or a hang.
//
// The gzip and zip archives are made here from the real recordings (zlib
// and libzip; the zip64 case with the zip command where it is installed),
// and so are the bzip2, xz and zstd streams, tars and 7z archives (with
// libarchive, which the program loads to read them); the dzip archives are
// the real ones in the corpus's dz/ folder.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "archive_input.h"
#include "demo_builder.h"
#include "quakeworld_protocol.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRunBoundSeconds = 120;

std::string Gzip(const std::string& data, int level = 1) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string packed(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

struct ZipMember {
  std::string name;
  std::string data;
  bool stored = false;
};

void WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const ZipMember& member : members) {
    zip_source_t* source =
        zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t index =
        zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// An archive written with libarchive: its format (a tar, a 7z archive, or
// a raw stream of one member) through a filter (a compression, or none).
struct Packing {
  const char* extension;  // after the demo's own name, for a stream
  int (*format)(struct archive*);
  int filter;
};
const Packing kStreams[] = {
    {".bz2", archive_write_set_format_raw, ARCHIVE_FILTER_BZIP2},
    {".xz", archive_write_set_format_raw, ARCHIVE_FILTER_XZ},
    {".zst", archive_write_set_format_raw, ARCHIVE_FILTER_ZSTD},
};
const Packing kPacks[] = {
    {".tar", archive_write_set_format_pax_restricted, ARCHIVE_FILTER_NONE},
    {".tar.gz", archive_write_set_format_pax_restricted, ARCHIVE_FILTER_GZIP},
    {".tbz2", archive_write_set_format_pax_restricted, ARCHIVE_FILTER_BZIP2},
    {".tar.xz", archive_write_set_format_pax_restricted, ARCHIVE_FILTER_XZ},
    {".tar.zst", archive_write_set_format_pax_restricted, ARCHIVE_FILTER_ZSTD},
    {".7z", archive_write_set_format_7zip, ARCHIVE_FILTER_NONE},
};

void WriteWithLibarchive(const std::string& path, const Packing& packing,
                         const std::vector<ZipMember>& members) {
  struct archive* writer = archive_write_new();
  ASSERT_NE(writer, nullptr);
  if (packing.filter != ARCHIVE_FILTER_NONE) {
    ASSERT_EQ(archive_write_add_filter(writer, packing.filter), ARCHIVE_OK);
  }
  ASSERT_EQ(packing.format(writer), ARCHIVE_OK);
  // Fast rather than small: the tests pack every real recording.
  archive_write_set_options(writer, "compression-level=1");
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const ZipMember& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    ASSERT_EQ(
        archive_write_data(writer, member.data.data(), member.data.size()),
        static_cast<la_ssize_t>(member.data.size()));
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
}

std::vector<std::string> AllCorpusDemos() {
  std::vector<std::string> files;
  std::string dir = CorpusDir();
  if (dir.empty()) return files;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() &&
        EndsWithDemoExtension(entry.path().string())) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct ArchiveRun {
  RunResult run;
  std::string log;
};

ArchiveRun RunOn(const ScratchDir& dir, const std::vector<std::string>& names,
                 const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  args.push_back("-o");
  args.push_back(dir.Path("out.log"));
  args.insert(args.end(), names.begin(), names.end());
  ArchiveRun result;
  result.run = RunScrivel(args, dir.path, kRunBoundSeconds);
  result.log = ReadFileBytes(dir.Path("out.log"));
  return result;
}

// Damage that the console names, standard error names too, and the run's
// status is that of a demo not read whole.
void ExpectDamageReported(const ArchiveRun& run) {
  static const std::regex kDamage(
      "([^ \n]+): (corrupt gzip data|corrupt zip data|corrupt dzip data|not "
      "enough memory)\n");
  std::string expected;
  for (std::sregex_iterator it(run.run.out.begin(), run.run.out.end(), kDamage);
       it != std::sregex_iterator(); ++it) {
    expected += "scrivel: " + (*it)[1].str() + ": " + (*it)[2].str() + "\n";
  }
  EXPECT_EQ(run.run.err, expected) << run.run.out;
  EXPECT_EQ(run.run.status, expected.empty() ? 0 : 1) << run.run.out;
}

// The archives' run against the originals' run: the same status, standard
// error and log, and the same console once each original's name is the
// archive member's.
void ExpectSameAsOriginals(
    const ScratchDir& dir, const std::vector<std::string>& archives,
    const std::vector<std::pair<std::string, std::string>>& originalToMember,
    const std::vector<std::string>& options = {}) {
  std::vector<std::string> originals;
  for (const auto& [original, member] : originalToMember) {
    originals.push_back(original);
  }
  ArchiveRun expected = RunOn(dir, originals, options);
  ArchiveRun got = RunOn(dir, archives, options);
  std::string console = expected.run.out;
  std::string errors = expected.run.err;
  std::string log = expected.log;
  for (const auto& [original, member] : originalToMember) {
    console = Replaced(console, original + ": ", member + ": ");
    errors = Replaced(errors, "scrivel: " + original + ": ",
                      "scrivel: " + member + ": ");
    log = Replaced(log, original, member);
  }
  EXPECT_EQ(got.run.status, expected.run.status);
  EXPECT_EQ(got.run.err, errors);
  EXPECT_EQ(got.run.out, console);
  EXPECT_TRUE(got.log == log) << "the logs differ";
}

#define SKIP_WITHOUT_CORPUS()                                           \
  if (CorpusDir().empty()) {                                            \
    GTEST_SKIP() << "no corpus (set SCRIVEL_CORPUS to the recordings)"; \
  }

TEST(ArchiveNames, CompressedDemoNamesInAnyCase) {
  struct Case {
    const char* name;
    bool compressed;
  };
  const Case cases[] = {
      {"match.mvd.gz", true}, {"MATCH.MVD.GZ", true},  {"a.Dem.Gz", true},
      {"a.qwd.gz", true},     {"a.dm2.gz", true},      {"pack.zip", true},
      {"PACK.ZIP", true},     {"run.dz", true},        {"RUN.DZ", true},
      {"dir/x.dem.gz", true}, {"a.gz", false},         {"a.txt.gz", false},
      {"a.tar.gz", false},    {"a.dem", false},        {"a.zip.dem", false},
      {"a.dzip", false},      {"gz", false},           {"", false},
      {".dem.gz", true},      {"a.dem.gz.bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCompressedDemoName(c.name), c.compressed) << c.name;
  }
}

// A name the program reads as it always did: an archive's extension does
// not make a demo's name into an archive.
TEST(ArchiveNames, ArchiveOfNoDemoAndMissingArchive) {
  ScratchDir dir;
  WriteZip(dir.Path("empty.zip"), {{"readme.txt", "nothing here"}});
  ArchiveRun run = RunOn(dir, {dir.Path("empty.zip"), dir.Path("missing.dz")});
  // The missing one is a demo not read.
  EXPECT_EQ(run.run.status, 1);
  EXPECT_EQ(run.run.err, "scrivel: " + dir.Path("missing.dz") +
                             ": No such file or directory\n");
  EXPECT_EQ(run.run.out, dir.Path("empty.zip") + ": No demo inside\n" +
                             dir.Path("missing.dz") + ": Could not open\n");
  EXPECT_EQ(run.log, "");
}

// `scrivel *.dem *.zip` with no -o makes the last archive the log: it is
// refused as a demo would be, and left as it was.
TEST(ArchiveNames, LogThatIsAnArchiveIsNotOverwritten) {
  ScratchDir dir;
  const std::vector<std::string> archives = {"kept.zip", "kept.DZ",
                                             "kept.qwd.gz"};
  for (const std::string& name : archives) {
    WriteFileBytes(dir.Path(name), std::string("not empty"));
    RunResult run = RunScrivel({dir.Path("a.dem"), dir.Path(name)}, dir.path);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.out, "Will not overwrite demo file " + dir.Path(name) + "\n");
    EXPECT_EQ(ReadFileBytes(dir.Path(name)), "not empty");
  }
}

// zlib and libzip are opened only when a run meets an archive: the
// dynamic loader's own account of the files it loads (glibc's LD_DEBUG)
// names neither for a plain demo, zlib alone for a gzip'd one, and both
// for a zip archive; each run reads its demo as ever.
TEST(ArchiveLibraries, OpenedOnlyWhenAnArchiveIsMet) {
  ScratchDir dir;
  std::string demo = ReadFileBytes(SourceDir() + "/samples/sample.dem");
  ASSERT_FALSE(demo.empty());
  WriteFileBytes(dir.Path("plain.dem"), demo);
  WriteFileBytes(dir.Path("packed.dem.gz"), Gzip(demo));
  WriteZip(dir.Path("packed.zip"), {{"inside.dem", demo}});
  struct Case {
    const char* name;
    bool zlib;
    bool libzip;
  };
  const Case cases[] = {{"plain.dem", false, false},
                        {"packed.dem.gz", true, false},
                        {"packed.zip", true, true}};
  ScopedEnv debug("LD_DEBUG", "files");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunScrivel({c.name, "log.txt"}, dir.path);
    if (run.err.find("file=") == std::string::npos)
      GTEST_SKIP() << "the dynamic loader does not tell the files it loads";
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(": DEM v15\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("file=libz.so") != std::string::npos, c.zlib);
    EXPECT_EQ(run.err.find("file=libzip.so") != std::string::npos, c.libzip);
    EXPECT_NE(ReadFileBytes(dir.Path("log.txt")), "");
  }
}

TEST(ArchiveCorpus, EveryRecordingGzipped) {
  SKIP_WITHOUT_CORPUS();
  ScratchDir dir;
  std::vector<std::string> archives;
  std::vector<std::pair<std::string, std::string>> pairs;
  int count = 0;
  for (const std::string& original : AllCorpusDemos()) {
    std::string name = fs::path(original).filename().string();
    // Every other one with the extensions in capitals.
    std::string packed = dir.Path(std::to_string(count) + "_" + name +
                                  (count % 2 ? ".GZ" : ".gz"));
    if (count % 2) {
      std::transform(packed.end() - 7, packed.end(), packed.end() - 7,
                     [](char c) { return static_cast<char>(std::toupper(c)); });
    }
    WriteFileBytes(packed, Gzip(ReadFileBytes(original)));
    archives.push_back(packed);
    pairs.emplace_back(original, packed);
    ++count;
  }
  ExpectSameAsOriginals(dir, archives, pairs);
  ExpectSameAsOriginals(dir, archives, pairs, {"-f", "text"});
  ExpectSameAsOriginals(dir, archives, pairs, {"-j", "4", "-f", "jsonl"});
}

TEST(ArchiveNames, KeptArchivesAndQizmoDemosInAnyCase) {
  struct Case {
    const char* name;
    const char* stream;  // StreamCompressionOf
    bool pack;
    bool qizmo;
  };
  const Case cases[] = {
      {"m.mvd.bz2", ".bz2", false, false}, {"M.MVD.XZ", ".xz", false, false},
      {"a.dm2.Zst", ".zst", false, false}, {"a.qwd.xz", ".xz", false, false},
      {"a.bz2", "", false, false},         {"a.txt.xz", "", false, false},
      {"a.tar", "", true, false},          {"A.TAR.GZ", "", true, false},
      {"a.tgz", "", true, false},          {"a.tar.bz2", "", true, false},
      {"a.tbz2", "", true, false},         {"a.tbz", "", true, false},
      {"a.tar.xz", "", true, false},       {"a.txz", "", true, false},
      {"a.tar.zst", "", true, false},      {"a.tzst", "", true, false},
      {"pack.7z", "", true, false},        {"pack.7Z", "", true, false},
      {"a.tar.dem", "", false, false},     {"a.7z.bak", "", false, false},
      {"match.qwz", "", false, true},      {"MATCH.QWZ", "", false, true},
      {"a.dem", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamCompressionOf(c.name), std::string_view(c.stream));
    EXPECT_EQ(IsPackName(c.name), c.pack);
    EXPECT_EQ(IsQizmoDemoName(c.name), c.qizmo);
    // None of them changes what a run without options does with a name.
    EXPECT_FALSE(IsCompressedDemoName(c.name));
  }
}

// Without options a kept archive and a Qizmo demo are names of no demo kind,
// as they always were; with options each is read, or named as not read, and
// a folder finds them all.
TEST(ArchiveNames, KeptArchivesAreReadWithOptionsOnly) {
  ScratchDir dir;
  Bytes demo = QuakeWithVersion();
  std::string bytes(demo.begin(), demo.end());
  WriteWithLibarchive(dir.Path("a.dem.xz"), kStreams[1], {{"data", bytes}});
  WriteWithLibarchive(dir.Path("pack.7z"), kPacks[5], {{"in/b.dem", bytes}});
  WriteFileBytes(dir.Path("c.qwz"), std::string("QWZ data"));
  RunResult plain =
      RunScrivel({"a.dem.xz", "pack.7z", "c.qwz", "out.log"}, dir.path);
  EXPECT_EQ(plain.out,
            "a.dem.xz: Unknown demo type\npack.7z: Unknown demo type\n"
            "c.qwz: Unknown demo type\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.status, 0);
  RunResult run =
      RunScrivel({"-o", "out.log", "a.dem.xz", "pack.7z", "c.qwz"}, dir.path);
  EXPECT_EQ(run.out,
            "a.dem.xz: DEM v15\npack.7z/in/b.dem: DEM v15\n"
            "c.qwz: Qizmo demo, not read\n");
  EXPECT_EQ(run.err,
            "scrivel: c.qwz: Qizmo's compressed demo, a closed format: not "
            "read\n");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(mkdir(dir.Path("tree").c_str(), 0755), 0);
  for (std::string name : {"a.dem.xz", "pack.7z", "c.qwz"}) {
    ASSERT_EQ(
        std::rename(dir.Path(name).c_str(), dir.Path("tree/" + name).c_str()),
        0);
  }
  RunResult folder = RunScrivel({"-o", "out.log", "tree"}, dir.path);
  EXPECT_EQ(folder.out,
            "tree/a.dem.xz: DEM v15\ntree/c.qwz: Qizmo demo, not read\n"
            "tree/pack.7z/in/b.dem: DEM v15\n");
  EXPECT_EQ(folder.status, 1);
}

// Every recording in a bzip2, an xz and a zstd stream of its own: the log,
// console and standard error of the originals, under the streams' names;
// in JSON Lines too, whose times and summary follow the kind of the name
// inside the stream.
TEST(ArchiveCorpus, EveryRecordingInAStream) {
  SKIP_WITHOUT_CORPUS();
  for (const Packing& stream : kStreams) {
    SCOPED_TRACE(stream.extension);
    ScratchDir dir;
    std::vector<std::string> archives;
    std::vector<std::pair<std::string, std::string>> pairs;
    int count = 0;
    for (const std::string& original : AllCorpusDemos()) {
      std::string packed =
          dir.Path(std::to_string(count++) + "_" +
                   fs::path(original).filename().string() + stream.extension);
      WriteWithLibarchive(packed, stream, {{"data", ReadFileBytes(original)}});
      archives.push_back(packed);
      pairs.emplace_back(original, packed);
    }
    ExpectSameAsOriginals(dir, archives, pairs, {"-j", "4"});
    ExpectSameAsOriginals(dir, archives, pairs, {"-j", "4", "-f", "jsonl"});
  }
}

// Every recording in one tar.gz and in one 7z archive, in folders (tar's
// "./" ahead of some); every twelfth in a plain tar and in the other
// compressed tars.
TEST(ArchiveCorpus, RecordingsInTarsAnd7z) {
  SKIP_WITHOUT_CORPUS();
  for (const Packing& pack : kPacks) {
    std::string extension = pack.extension;
    bool all = extension == ".tar.gz" || extension == ".7z";
    SCOPED_TRACE(extension);
    ScratchDir dir;
    std::string archive = dir.Path("all" + extension);
    std::vector<ZipMember> members;
    std::vector<std::pair<std::string, std::string>> pairs;
    int count = 0;
    for (const std::string& original : AllCorpusDemos()) {
      if (!all && count++ % 12 != 0) continue;
      std::string name =
          std::to_string(count) + "_" + fs::path(original).filename().string();
      bool dotted = count % 2 == 1;
      members.push_back({(dotted ? "./demos/" : "demos/deeper/") + name,
                         ReadFileBytes(original)});
      pairs.emplace_back(
          original, archive + (dotted ? "/demos/" : "/demos/deeper/") + name);
      if (all) ++count;
    }
    // Files that are no demos are passed over.
    members.push_back({"demos/notes.txt", "text"});
    WriteWithLibarchive(archive, pack, members);
    ExpectSameAsOriginals(dir, {archive}, pairs);
  }
}

// gunzip reads concatenated members as one stream, and so does the program.
TEST(ArchiveCorpus, GzipOfSeveralMembers) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> demos = CorpusFiles("dem");
  ASSERT_FALSE(demos.empty());
  ScratchDir dir;
  std::string bytes = ReadFileBytes(demos.front());
  std::size_t third = bytes.size() / 3;
  std::string packed = Gzip(bytes.substr(0, third), 9) +
                       Gzip(bytes.substr(third, third), 1) +
                       Gzip(bytes.substr(2 * third), 6);
  WriteFileBytes(dir.Path("parts.dem.gz"), packed);
  ExpectSameAsOriginals(dir, {dir.Path("parts.dem.gz")},
                        {{demos.front(), dir.Path("parts.dem.gz")}});
}

TEST(ArchiveCorpus, RecordingsZippedInFolders) {
  SKIP_WITHOUT_CORPUS();
  ScratchDir dir;
  std::vector<ZipMember> members;
  std::vector<std::pair<std::string, std::string>> pairs;
  int count = 0;
  for (const char* kind : {"dem", "qwd", "mvd", "dm2"}) {
    std::vector<std::string> files = CorpusFiles(kind);
    for (std::size_t i = 0; i < files.size() && i < 6; ++i) {
      std::string member = std::string(kind) + "/" + (i % 2 ? "deeper/" : "") +
                           fs::path(files[i]).filename().string();
      members.push_back({member, ReadFileBytes(files[i]), count % 3 == 0});
      pairs.emplace_back(files[i], dir.Path("all.zip") + "/" + member);
      ++count;
    }
    // Files that are no demos are passed over.
    members.push_back({std::string(kind) + "/notes.txt", "text", false});
  }
  WriteZip(dir.Path("all.zip"), members);
  ExpectSameAsOriginals(dir, {dir.Path("all.zip")}, pairs);
  ExpectSameAsOriginals(dir, {dir.Path("all.zip")}, pairs, {"-j", "4"});
}

// Info-ZIP writes the zip64 records on request; libzip only where a file
// needs them.
TEST(ArchiveCorpus, Zip64Archive) {
  SKIP_WITHOUT_CORPUS();
  if (!FileExists("/usr/bin/zip")) GTEST_SKIP() << "no zip command";
  std::vector<std::string> demos = CorpusFiles("dem");
  ASSERT_GE(demos.size(), 2u);
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> args = {"-q", "-j", "-fz", dir.Path("big.zip")};
  for (int i = 0; i < 2; ++i) {
    args.push_back(demos[static_cast<std::size_t>(i)]);
    pairs.emplace_back(
        demos[static_cast<std::size_t>(i)],
        dir.Path("big.zip") + "/" +
            fs::path(demos[static_cast<std::size_t>(i)]).filename().string());
  }
  RunResult zipped = RunProgram("/usr/bin/zip", args, dir.path);
  ASSERT_EQ(zipped.status, 0) << zipped.err;
  std::string bytes = ReadFileBytes(dir.Path("big.zip"));
  // The zip64 end of central directory record.
  ASSERT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  ExpectSameAsOriginals(dir, {dir.Path("big.zip")}, pairs);
}

// The real dzip archives, and the recordings each was made from (the
// corpus's manifest).
struct DzipArchive {
  const char* archive;
  std::vector<std::pair<const char*, const char*>> members;  // original, path
};

const std::vector<DzipArchive>& RealDzipArchives() {
  static const std::vector<DzipArchive> archives = {
      {"dz_qsw_demo1.dz", {{"dem/qsw_demo1.dem", "qsw_demo1.dem"}}},
      {"dz_qba_iwbot16_iwbot.dz",
       {{"dem/qba_iwbot16_iwbot.dem", "qba_iwbot16_iwbot.dem"}}},
      {"dz_3wctf_ctfdemo1.dz",
       {{"dem/3wctf_ctfdemo1.dem", "3wctf_ctfdemo1.dem"}}},
      {"dz_multi_4demos.dz",
       {{"dem/qsw_demo2.dem", "qsw_demo2.dem"},
        {"dem/qsw_demo3.dem", "qsw_demo3.dem"},
        {"dem/qba_btsk23_attack1.dem", "qba_btsk23_attack1.dem"},
        {"dem/qba_mikebot5_mikebot9.dem", "extra/qba_mikebot5_mikebot9.dem"}}},
      {"dz_q1_sp_666.dz", {{"dem-modern/q1_sp_666.dem", "q1_sp_666.dem"}}},
      {"dz_lq_swampy.dz", {{"dem-modern/lq_swampy.dem", "lq_swampy.dem"}}},
      {"dz_vektar_demo1_txt.dz",
       {{"dem/vektar_demo1.dem", "vektar_demo1.dem"}}},
  };
  return archives;
}

TEST(ArchiveCorpus, RealDzipArchivesGiveTheirOriginals) {
  SKIP_WITHOUT_CORPUS();
  std::string corpus = CorpusDir();
  ScratchDir dir;
  std::vector<std::string> archives;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const DzipArchive& dz : RealDzipArchives()) {
    std::string archive = corpus + "/dz/" + dz.archive;
    if (!FileExists(archive)) GTEST_SKIP() << archive << " is missing";
    archives.push_back(archive);
    for (const auto& [original, member] : dz.members) {
      pairs.emplace_back(corpus + "/" + original,
                         archive + "/" + std::string(member));
    }
  }
  ExpectSameAsOriginals(dir, archives, pairs);
  ExpectSameAsOriginals(dir, archives, pairs, {"-f", "text"});
  ExpectSameAsOriginals(dir, archives, pairs, {"-j", "4"});
}

// The decoder gives back each demo byte for byte (the CRC of the archive's
// directory checks it as well).
TEST(ArchiveCorpus, DzipDecoderRestoresTheExactBytes) {
  SKIP_WITHOUT_CORPUS();
  std::string corpus = CorpusDir();
  for (const DzipArchive& dz : RealDzipArchives()) {
    std::string bytes = ReadFileBytes(corpus + "/dz/" + dz.archive);
    struct Found {
      std::vector<std::pair<std::string, std::string>> demos;
      bool damaged = false;
    } found;
    const char* damage = nullptr;
    ASSERT_TRUE(ExtractDzipDemos(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
        &found,
        [](void* context, std::string_view name, ExtractedDemo& demo) {
          auto& into = *static_cast<Found*>(context);
          into.demos.emplace_back(
              std::string(name),
              std::string(reinterpret_cast<const char*>(demo.image.bytes.get()),
                          demo.image.length));
          into.damaged |= demo.damage != nullptr;
          return true;
        },
        &damage))
        << dz.archive;
    EXPECT_FALSE(found.damaged) << dz.archive;
    ASSERT_EQ(found.demos.size(), dz.members.size()) << dz.archive;
    for (std::size_t i = 0; i < dz.members.size(); ++i) {
      EXPECT_EQ(Replaced(found.demos[i].first, "\\", "/"),
                dz.members[i].second);
      EXPECT_TRUE(found.demos[i].second ==
                  ReadFileBytes(corpus + "/" + dz.members[i].first))
          << dz.members[i].second;
    }
  }
}

// The log of a Quake demo cut inside a block is a prefix of the full log,
// less the one line end that the cut block's flush may add.
void ExpectLogPrefix(const std::string& log, const std::string& full) {
  std::string head = log;
  if (full.compare(0, head.size(), head) != 0 && head.size() >= 2 &&
      head.compare(head.size() - 2, 2, "\r\n") == 0) {
    head.resize(head.size() - 2);
  }
  EXPECT_EQ(full.compare(0, head.size(), head), 0) << "not a prefix";
}

TEST(ArchiveDamage, CutGzipKeepsTheWholeBlocksBefore) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> demos = CorpusFiles("dem");
  ASSERT_FALSE(demos.empty());
  ScratchDir dir;
  std::string packed = Gzip(ReadFileBytes(demos.front()), 6);
  ArchiveRun full = RunOn(dir, {demos.front()});
  for (std::size_t cut : {std::size_t{5}, std::size_t{30}, packed.size() / 4,
                          packed.size() / 2, packed.size() - 9}) {
    std::string name = dir.Path("cut.dem.gz");
    WriteFileBytes(name, packed.substr(0, cut));
    ArchiveRun run = RunOn(dir, {name});
    ExpectDamageReported(run);
    std::string last = name + ": corrupt gzip data\n";
    ASSERT_GE(run.run.out.size(), last.size());
    EXPECT_EQ(run.run.out.substr(run.run.out.size() - last.size()), last)
        << run.run.out;
    ExpectLogPrefix(run.log, full.log);
    if (cut > packed.size() / 3) {
      EXPECT_FALSE(run.log.empty());
    }
  }
}

// What a damaged archive gave of its demo has its summary, as the same bytes
// uncompressed would have: the maps and players read before the damage.
TEST(ArchiveDamage, ADemoReadInPartHasItsSummary) {
  SKIP_WITHOUT_CORPUS();
  std::string original = CorpusDir() + "/mvd/psk_duel_dm3_1154.mvd";
  if (!FileExists(original)) GTEST_SKIP() << original << " is not here";
  ScratchDir dir;
  std::string packed = Gzip(ReadFileBytes(original), 6);
  WriteFileBytes(dir.Path("cut.mvd.gz"), packed.substr(0, packed.size() / 2));
  RunResult run = RunScrivel({"-f", "summary", "-o", "out.log", "cut.mvd.gz"},
                             dir.path, kRunBoundSeconds);
  EXPECT_NE(run.out.find("corrupt gzip data"), std::string::npos) << run.out;
  std::string log = ReadFileBytes(dir.Path("out.log"));
  EXPECT_NE(log.find("== summary: cut.mvd.gz\nkind: mvd, protocol 28\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" dm3 \"The Abandoned Base\"\n"), std::string::npos);
  EXPECT_NE(log.find("== run summary: 1 demo\n"), std::string::npos);
}

std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

TEST(ArchiveDamage, DzipEntryCutShortKeepsTheWholeBlocksBefore) {
  SKIP_WITHOUT_CORPUS();
  std::string corpus = CorpusDir();
  std::string archive = corpus + "/dz/dz_qsw_demo1.dz";
  if (!FileExists(archive)) GTEST_SKIP() << archive << " is missing";
  std::string bytes = ReadFileBytes(archive);
  ScratchDir dir;
  ArchiveRun full = RunOn(dir, {corpus + "/dem/qsw_demo1.dem"});
  // The directory's first entry: its offset, then its packed size.
  std::uint32_t directory = static_cast<std::uint8_t>(bytes[4]) |
                            static_cast<std::uint8_t>(bytes[5]) << 8;
  std::size_t packedField = directory + 4;
  std::string name = dir.Path("cut.dz");
  for (int shift : {1, 2, 4}) {
    std::string damaged = bytes;
    std::uint32_t packed = static_cast<std::uint8_t>(damaged[packedField]) |
                           static_cast<std::uint8_t>(damaged[packedField + 1])
                               << 8;
    packed >>= shift;
    damaged[packedField] = static_cast<char>(packed);
    damaged[packedField + 1] = static_cast<char>(packed >> 8);
    WriteFileBytes(name, damaged);
    ArchiveRun run = RunOn(dir, {name});
    ExpectDamageReported(run);
    EXPECT_NE(run.run.out.find(name + "/qsw_demo1.dem: corrupt dzip data\n"),
              std::string::npos)
        << run.run.out;
    ExpectLogPrefix(run.log, full.log);
    EXPECT_FALSE(run.log.empty());
  }
  // No header, or a directory past the end: the archive cannot be read.
  for (const std::string& damaged :
       {WithByte(bytes, 1, 'X'), WithByte(bytes, 7, '\x7f'),
        bytes.substr(0, 11)}) {
    WriteFileBytes(name, damaged);
    ArchiveRun run = RunOn(dir, {name});
    ExpectDamageReported(run);
    EXPECT_EQ(run.run.out, name + ": corrupt dzip data\n");
  }
}

// A directory offset a few bytes off reads entries that no dzip archive
// holds: the archive is corrupt dzip data (before, every entry was taken
// for a file of another kind, and the archive said it held no demo).
TEST(ArchiveDamage, DzipDirectoryOffsetOffIsCorruptDzipData) {
  SKIP_WITHOUT_CORPUS();
  ScratchDir dir;
  std::string name = dir.Path("off.dz");
  for (const DzipArchive& dz : RealDzipArchives()) {
    std::string archive = CorpusDir() + "/dz/" + dz.archive;
    if (!FileExists(archive)) GTEST_SKIP() << archive << " is missing";
    std::string bytes = ReadFileBytes(archive);
    std::uint32_t directory = 0;
    for (int b = 0; b < 4; ++b)
      directory |= std::uint32_t{static_cast<std::uint8_t>(bytes[4 + b])}
                   << (8 * b);
    for (int off : {-2, -1, 1, 2}) {
      SCOPED_TRACE(std::string(dz.archive) + ", " + std::to_string(off));
      std::string damaged = bytes;
      std::uint32_t moved = directory + static_cast<std::uint32_t>(off);
      for (int b = 0; b < 4; ++b)
        damaged[4 + b] = static_cast<char>(moved >> (8 * b));
      WriteFileBytes(name, damaged);
      ArchiveRun run = RunOn(dir, {name});
      EXPECT_EQ(run.run.out, name + ": corrupt dzip data\n");
      ExpectDamageReported(run);
    }
  }
}

TEST(ArchiveDamage, CorruptZipMemberSaysSo) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> demos = CorpusFiles("dem");
  ASSERT_FALSE(demos.empty());
  ScratchDir dir;
  std::string name = dir.Path("bad.zip");
  WriteZip(name, {{"a.dem", ReadFileBytes(demos.front())}});
  std::string bytes = ReadFileBytes(name);
  // A byte well inside the deflated data of the only member.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  WriteFileBytes(name, bytes);
  ArchiveRun run = RunOn(dir, {name});
  ExpectDamageReported(run);
  EXPECT_NE(run.run.out.find(name + "/a.dem: corrupt zip data\n"),
            std::string::npos)
      << run.run.out;
  // Without its central directory, the member is found by its local
  // header, and is as damaged as before; the archive says so as well.
  WriteFileBytes(name, bytes.substr(0, bytes.size() - 30));
  run = RunOn(dir, {name});
  EXPECT_NE(run.run.out.find(name + "/a.dem: corrupt zip data\n"),
            std::string::npos)
      << run.run.out;
  std::string last = name + ": corrupt zip data\n";
  ASSERT_GE(run.run.out.size(), last.size());
  EXPECT_EQ(run.run.out.substr(run.run.out.size() - last.size()), last);
}

// The central directory's size of a member checked against its data: a
// claim of nothing, or of more or less than the member holds, never cuts
// the read, stored or deflated; the demo is walked whole (the log of the
// demo itself) and the claim that the data contradicts is damage.
TEST(ArchiveDamage, ZipSizeClaimsAreCheckedAgainstTheData) {
  ByteWriter demo;
  demo.Append(QuakeWorldWithVersion());
  for (int i = 0; i < 4000; ++i) {
    demo.Append(QwReadBlock(
        Msg().U8(qw::svc_print).U8(2).Str("line " + std::to_string(i) + "\n")));
  }
  std::string bytes(demo.bytes.begin(), demo.bytes.end());
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.qwd"), bytes);
  ArchiveRun original = RunOn(dir, {"a.qwd"});
  ASSERT_EQ(original.run.status, 0);
  std::string name = dir.Path("claims.zip");
  constexpr std::size_t kCentralSizeField = 24;
  for (bool stored : {false, true}) {
    for (std::int64_t claim : {std::int64_t{0}, std::int64_t{1},
                               static_cast<std::int64_t>(bytes.size()) - 100,
                               static_cast<std::int64_t>(bytes.size()) + 100}) {
      SCOPED_TRACE((stored ? "stored, claim " : "deflated, claim ") +
                   std::to_string(claim));
      WriteZip(name, {{"a.qwd", bytes, stored}});
      std::string archive = ReadFileBytes(name);
      std::size_t central = archive.find("PK\x01\x02");
      ASSERT_NE(central, std::string::npos);
      for (int b = 0; b < 4; ++b) {
        archive[central + kCentralSizeField + b] =
            static_cast<char>(static_cast<std::uint64_t>(claim) >> (8 * b));
      }
      WriteFileBytes(name, archive);
      ArchiveRun run = RunOn(dir, {name});
      EXPECT_TRUE(run.log == Replaced(original.log, "a.qwd", name + "/a.qwd"))
          << "the logs differ";
      EXPECT_EQ(run.run.out,
                Replaced(original.run.out, "a.qwd: ", name + "/a.qwd: ") +
                    name + "/a.qwd: corrupt zip data\n");
      ExpectDamageReported(run);
    }
  }
}

// A download cut short loses the central directory at the end of the
// archive: the members are found by their local headers, each whole member
// is read as it is, and the member that the cut went through is read as far
// as its data goes.
TEST(ArchiveDamage, CutZipKeepsTheWholeMembersAndBlocksBefore) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> demos = CorpusFiles("dem");
  ASSERT_GE(demos.size(), 3u);
  ScratchDir dir;
  std::string name = dir.Path("cut.zip");
  std::vector<ZipMember> members = {{"one/a.dem", ReadFileBytes(demos[0])},
                                    {"b.dem", ReadFileBytes(demos[1]), true},
                                    {"c.dem", ReadFileBytes(demos[2])}};
  WriteZip(name, members);
  std::string bytes = ReadFileBytes(name);
  ArchiveRun first = RunOn(dir, {demos[0]});
  ArchiveRun both = RunOn(dir, {demos[0], demos[1]});
  // Through the stored member, whose bytes begin after the first member's.
  std::size_t second = bytes.find(members[1].data.substr(0, 64));
  ASSERT_NE(second, std::string::npos);
  for (std::size_t cut : {second + members[1].data.size() / 2,
                          second + members[1].data.size() + 10}) {
    WriteFileBytes(name, bytes.substr(0, cut));
    ArchiveRun run = RunOn(dir, {name});
    ExpectDamageReported(run);
    std::string console =
        Replaced(first.run.out, demos[0] + ": ", name + "/one/a.dem: ");
    EXPECT_EQ(run.run.out.substr(0, console.size()), console);
    EXPECT_EQ(run.log.substr(0, first.log.size()), first.log);
    ExpectLogPrefix(run.log, both.log);
    std::string last = name + ": corrupt zip data\n";
    ASSERT_GE(run.run.out.size(), last.size());
    EXPECT_EQ(run.run.out.substr(run.run.out.size() - last.size()), last);
  }
}

// Local headers of a zip without its central directory, built byte by
// byte: each scan ends, whatever the header claims.
TEST(ArchiveDamage, HostileZipLocalHeadersEnd) {
  auto header = [](std::uint16_t flags, std::uint16_t method,
                   std::uint32_t packed, std::uint32_t size,
                   const std::string& name, const std::string& extra) {
    std::string bytes("PK\x03\x04", 4);
    auto put = [&bytes](std::uint64_t value, int count) {
      for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>(value >> (8 * i));
      }
    };
    put(20, 2);
    put(flags, 2);
    put(method, 2);
    put(0, 4);
    put(0, 4);  // CRC
    put(packed, 4);
    put(size, 4);
    put(name.size(), 2);
    put(extra.size(), 2);
    return bytes + name + extra;
  };
  const std::string zip64Overrun("\x01\x00\xff\xff\x10", 5);
  const std::string fieldOverrun("\x09\x00\xff\xff\x01\x02\x03\x04", 8);
  const std::string cases[] = {
      // An extra field longer than the extra data.
      header(0, 0, 0xFFFFFFFF, 0xFFFFFFFF, "a.dem", zip64Overrun),
      header(0, 0, 4, 4, "a.dem", fieldOverrun) + "data",
      // Empty stored members one after another, and one claiming more
      // bytes than there are.
      header(0, 0, 0, 0, "a.dem", "") + header(0, 0, 0, 0, "b.dem", "") +
          header(0, 0, 9999, 9999, "c.dem", "") + "tail",
      // A deflated member with its sizes after the data, and no data.
      header(8, 8, 0, 0, "d.dem", ""),
      // A stored member with its sizes after the data: no end to find.
      header(8, 0, 0, 0, "e.dem", "") + std::string(100, 'x'),
      // A name running past the end.
      header(0, 0, 0, 0, "f.dem", "").substr(0, 32),
  };
  for (const std::string& bytes : cases) {
    int demos = 0;
    const char* damage = nullptr;
    EXPECT_FALSE(ExtractZipDemos(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
        &demos,
        [](void* context, std::string_view, ExtractedDemo&) {
          ++*static_cast<int*>(context);
          return true;
        },
        &damage));
    EXPECT_STREQ(damage, "corrupt zip data");
    EXPECT_LE(demos, 3);
  }
}

// Each archive (its name, its bytes) cut at evenly spaced points, and with
// the byte there flipped: SCRIVEL_SWEEP_POINTS points (12 unless set). The
// copies' paths in `dir`.
std::vector<std::string> DamagedCopies(
    const ScratchDir& dir,
    const std::vector<std::pair<std::string, std::string>>& archives) {
  const char* points = std::getenv("SCRIVEL_SWEEP_POINTS");
  int count = points ? std::max(1, std::atoi(points)) : 12;
  std::vector<std::string> names;
  for (const auto& [base, bytes] : archives) {
    for (int i = 1; i <= count; ++i) {
      std::size_t at = bytes.size() * static_cast<std::size_t>(i) /
                       static_cast<std::size_t>(count + 1);
      std::string cut = dir.Path("cut" + std::to_string(i) + "_" + base);
      WriteFileBytes(cut, bytes.substr(0, at));
      std::string flip = dir.Path("flip" + std::to_string(i) + "_" + base);
      WriteFileBytes(flip,
                     WithByte(bytes, at, static_cast<char>(bytes[at] ^ 0xA5)));
      names.push_back(cut);
      names.push_back(flip);
    }
  }
  return names;
}

// Cuts and flipped bytes all over small archives of every kind: every run
// ends in time, with status 0 and nothing on standard error (under the
// sanitizers, no report), and one batch with -j 4 gives what -j 1 gives.
TEST(ArchiveDamage, SweepOfCutAndFlippedArchives) {
  SKIP_WITHOUT_CORPUS();
  std::string corpus = CorpusDir();
  std::vector<std::string> demos = CorpusFiles("dem");
  std::vector<std::string> worlds = CorpusFiles("qwd");
  ASSERT_FALSE(demos.empty());
  ScratchDir dir;
  std::string small = ReadFileBytes(demos.front());
  std::vector<std::pair<std::string, std::string>> archives;  // name, bytes
  archives.emplace_back("s.dem.gz", Gzip(small, 6));
  WriteZip(dir.Path("made.zip"),
           {{"x/a.dem", small},
            {"b.dem", small, true},
            {"c.qwd", worlds.empty() ? small : ReadFileBytes(worlds.front())}});
  archives.emplace_back("s.zip", ReadFileBytes(dir.Path("made.zip")));
  for (const char* dz :
       {"dz_qsw_demo1.dz", "dz_lq_swampy.dz", "dz_vektar_demo1_txt.dz"}) {
    std::string path = corpus + "/dz/" + dz;
    if (FileExists(path)) archives.emplace_back(dz, ReadFileBytes(path));
  }
  std::vector<std::string> names = DamagedCopies(dir, archives);
  for (const std::string& name : names) {
    ArchiveRun run = RunOn(dir, {name});
    EXPECT_FALSE(run.run.timedOut) << name;
    SCOPED_TRACE(name);
    ExpectDamageReported(run);
  }
  ArchiveRun one = RunOn(dir, names, {"-j", "1"});
  ArchiveRun four = RunOn(dir, names, {"-j", "4"});
  EXPECT_EQ(four.run.err, one.run.err);
  EXPECT_EQ(four.run.out, one.run.out);
  EXPECT_EQ(four.run.status, one.run.status);
  EXPECT_TRUE(four.log == one.log) << "the logs differ";
}

// Damage named on the console is on standard error, each name there once,
// and the status says whether anything was.
void ExpectProblemsReported(const ArchiveRun& run) {
  static const std::regex kDamage(
      "([^\n]+): (corrupt (gzip|zip|dzip|bzip2|xz|zstd|tar|7z) data|not "
      "enough memory)\n");
  const std::string& err = run.run.err;
  for (std::sregex_iterator it(run.run.out.begin(), run.run.out.end(), kDamage);
       it != std::sregex_iterator(); ++it) {
    std::string line = (*it)[1].str();
    // The damage on a member's open line: the name is the line's start.
    std::size_t colon = line.find(": ");
    std::string name =
        colon == std::string::npos ? line : line.substr(0, colon);
    EXPECT_NE(err.find("scrivel: " + name + ": " + (*it)[2].str() + "\n"),
              std::string::npos)
        << name << "\n"
        << err;
  }
  std::vector<std::string> names;
  std::size_t at = 0;
  for (std::size_t end; (end = err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    std::string line = err.substr(at, end - at);
    ASSERT_EQ(line.rfind("scrivel: ", 0), 0u) << line;
    // Names here hold no ": ".
    names.push_back(line.substr(9, line.find(": ", 9) - 9));
  }
  std::vector<std::string> unique = names;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << err;
  EXPECT_EQ(run.run.status, err.empty() ? 0 : 1) << err;
}

// Cuts and flipped bytes all over small archives of the kinds libarchive
// reads: every run ends in time, says each problem once (under the
// sanitizers, with no report), and -j 4 gives what -j 1 gives.
TEST(ArchiveDamage, SweepOfCutAndFlippedKeptArchives) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> demos = CorpusFiles("dem");
  std::vector<std::string> worlds = CorpusFiles("qwd");
  ASSERT_FALSE(demos.empty());
  ScratchDir dir;
  std::string small = ReadFileBytes(demos.front());
  std::string world = worlds.empty() ? small : ReadFileBytes(worlds.front());
  std::vector<std::pair<std::string, std::string>> archives;  // name, bytes
  for (const Packing& stream : kStreams) {
    std::string name = std::string("s.dem") + stream.extension;
    WriteWithLibarchive(dir.Path("made"), stream, {{"data", small}});
    archives.emplace_back(name, ReadFileBytes(dir.Path("made")));
  }
  for (const Packing& pack : kPacks) {
    std::string extension = pack.extension;
    if (extension != ".tar" && extension != ".tar.gz" && extension != ".7z")
      continue;
    WriteWithLibarchive(dir.Path("made"), pack,
                        {{"x/a.dem", small}, {"b.qwd", world}});
    archives.emplace_back("p" + extension, ReadFileBytes(dir.Path("made")));
  }
  std::vector<std::string> names = DamagedCopies(dir, archives);
  for (const std::string& name : names) {
    ArchiveRun run = RunOn(dir, {name});
    EXPECT_FALSE(run.run.timedOut) << name;
    SCOPED_TRACE(name);
    ExpectProblemsReported(run);
  }
  ArchiveRun one = RunOn(dir, names, {"-j", "1"});
  ArchiveRun four = RunOn(dir, names, {"-j", "4"});
  ExpectProblemsReported(one);
  EXPECT_EQ(four.run.err, one.run.err);
  EXPECT_EQ(four.run.out, one.run.out);
  EXPECT_EQ(four.run.status, one.run.status);
  EXPECT_TRUE(four.log == one.log) << "the logs differ";
}

}  // namespace
}  // namespace scrivel::test

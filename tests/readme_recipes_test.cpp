// The README's recipes for an archive, run as written: every `sh` block of
// "Find one player's chat across an archive", "Tables" (and its `python`
// block, with Debian's python3 and pandas) and "A large archive on many
// machines", on a folder named `archive` of plain and compressed demos, with
// the built program first on the PATH.

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "scrivel_run.h"
#include "test_archives.h"

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;

// The `sh` blocks (or those of another language) of the README between two
// headings.
std::vector<std::string> ShellBlocks(const std::string& readme,
                                     const std::string& from,
                                     const std::string& to,
                                     const std::string& language = "sh") {
  std::vector<std::string> blocks;
  std::size_t at = readme.find(from);
  std::size_t end = readme.find(to, at);
  if (at == std::string::npos || end == std::string::npos) return blocks;
  const std::string open = "```" + language + "\n";
  while ((at = readme.find(open, at)) != std::string::npos && at < end) {
    at += open.size();
    std::size_t close = readme.find("```", at);
    blocks.push_back(readme.substr(at, close - at));
    at = close + 3;
  }
  return blocks;
}

Bytes QuakeChat(const std::string& line) {
  return QuakeDemo(
      {QuakeBlock(
           Msg().U8(11).I32(15).U8(8).U8(1).Str("Start").Str("").Str("")),
       QuakeBlock(Msg().U8(8).Str("\x01" + line + "\n")),
       QuakeBlock(Msg().U8(8).Str("Ranger got the shotgun\n"))});
}
Bytes QuakeWorldChat(const std::string& line) {
  Bytes messages = Msg()
                       .U8(11)
                       .I32(28)
                       .U32(1)
                       .Str("qw")
                       .U8(0)
                       .Str("Dm6")
                       .Fill(40)
                       .U8(8)
                       .U8(3)
                       .Str(line + "\n");
  return QwDemo({QwReadBlock(messages)});
}

void MakeArchive(const ScratchDir& dir) {
  fs::create_directories(dir.Path("archive/2024/cup"));
  WriteFileBytes(dir.Path("archive/2024/a.dem"), QuakeChat("Wolf: hello"));
  WriteGzip(dir.Path("archive/2024/cup/b.qwd.gz"), QuakeWorldChat("Wolf: gg"));
  WriteGzip(dir.Path("archive/C.DEM.GZ"), QuakeChat("Ranger: hi"));
  WriteZip(dir.Path("archive/pack.zip"),
           {{"in/d.dem", QuakeChat("Wolf: zipped")}});
  WriteFileBytes(dir.Path("archive/readme.txt"), std::string("no demo\n"));
}

RunResult RunRecipe(const std::string& block, const std::string& workDir) {
  std::string path = fs::path(ScrivelBinary()).parent_path().string();
  return RunProgram("/bin/sh",
                    {"-c", "PATH='" + path + "':\"$PATH\"\n" + block}, workDir,
                    120);
}

bool Have(const char* program) {
  return std::system(
             ("command -v " + std::string(program) + " >/dev/null").c_str()) ==
         0;
}

TEST(ReadmeRecipes, RunAsWritten) {
  std::string readme = ReadFileBytes(SourceDir() + "/README.md");
  std::vector<std::string> chat = ShellBlocks(
      readme, "### Find one player's chat across an archive", "## Tables");
  std::vector<std::string> spread =
      ShellBlocks(readme, "## A large archive on many machines", "## Design");
  ASSERT_EQ(chat.size(), 3u);
  ASSERT_EQ(spread.size(), 1u);
  ScratchDir dir;
  MakeArchive(dir);
  RunResult reference = RunScrivel(
      {"-f", "jsonl", "--chat-only", "-o", "reference.jsonl", "archive"},
      dir.path);
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::string expected = ReadFileBytes(dir.Path("reference.jsonl"));
  for (const char* chat : {"Wolf: hello", "Wolf: gg", "Wolf: zipped"})
    ASSERT_NE(expected.find(chat), std::string::npos) << chat;

  // One run over the folder, then jq; the same log from find's list.
  if (Have("jq")) {
    RunResult run = RunRecipe(chat[0], dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir.Path("chat.jsonl")) == expected);
    EXPECT_EQ(run.out,
              "archive/2024/a.dem\tStart\t0\tWolf: hello\n"
              "archive/2024/cup/b.qwd.gz\tDm6\t0\tWolf: gg\n"
              "archive/pack.zip/in/d.dem\tStart\t0\tWolf: zipped\n");
  }
  std::remove(dir.Path("chat.jsonl").c_str());
  RunResult found = RunRecipe(chat[1], dir.path);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.err, "");
  EXPECT_TRUE(ReadFileBytes(dir.Path("chat.jsonl")) == expected);

  RunResult grepped = RunRecipe(chat[2], dir.path);
  EXPECT_EQ(grepped.status, 0) << grepped.err;
  EXPECT_EQ(grepped.out,
            "== demo: archive/2024/a.dem\n[00:00] Wolf: hello\n"
            "== demo: archive/2024/cup/b.qwd.gz\n[00:00] Wolf: gg\n"
            "== demo: archive/C.DEM.GZ\n"
            "== demo: archive/pack.zip/in/d.dem\n[00:00] Wolf: zipped\n");

  // Batches on this machine, joined into the log and console of one run.
  if (!Have("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  WriteFileBytes(dir.Path("machines"), std::string(":\n"));
  fs::create_directories(dir.Path(".parallel"));
  WriteFileBytes(dir.Path(".parallel/will-cite"), std::string());
  ScopedEnv home("HOME", dir.path);
  RunResult one = RunScrivel({"-o", "one.log", "archive"}, dir.path);
  RunResult batches = RunRecipe(spread[0], dir.path);
  EXPECT_EQ(batches.status, 0) << batches.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("archive.log")) ==
              ReadFileBytes(dir.Path("one.log")));
  EXPECT_EQ(ReadFileBytes(dir.Path("archive.txt")), one.out);
}

// Every chat line of the archive, as the tables' recipes print it: from
// the tables (path, member, time, text), then from the log (demo, time,
// text).
constexpr const char* kChatFromTables =
    "archive/2024/a.dem\t\t0\tWolf: hello\n"
    "archive/2024/cup/b.qwd.gz\t\t0\tWolf: gg\n"
    "archive/C.DEM.GZ\t\t0\tRanger: hi\n"
    "archive/pack.zip\tin/d.dem\t0\tWolf: zipped\n";
constexpr const char* kChatFromLog =
    "archive/2024/a.dem\t0.0\tWolf: hello\n"
    "archive/2024/cup/b.qwd.gz\t0.0\tWolf: gg\n"
    "archive/C.DEM.GZ\t0.0\tRanger: hi\n"
    "archive/pack.zip/in/d.dem\t0.0\tWolf: zipped\n";

struct TablesRecipes {
  std::vector<std::string> shell;
  std::vector<std::string> python;
};

TablesRecipes TablesRecipesOf(const std::string& readme) {
  return {ShellBlocks(readme, "## Tables", "## Broken and hostile files"),
          ShellBlocks(readme, "## Tables", "## Broken and hostile files",
                      "python")};
}

// The archive and the tables the section's first recipe makes of it.
void MakeTables(const ScratchDir& dir, const TablesRecipes& recipes) {
  MakeArchive(dir);
  RunResult made = RunRecipe(recipes.shell[0], dir.path);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* table :
       {"demos", "levels", "prints", "frags", "scores", "players"}) {
    EXPECT_TRUE(FileExists(dir.Path("tables/") + table + ".csv")) << table;
  }
}

TEST(ReadmeRecipes, TablesRunAsWritten) {
  TablesRecipes recipes =
      TablesRecipesOf(ReadFileBytes(SourceDir() + "/README.md"));
  ASSERT_EQ(recipes.shell.size(), 2u);
  ASSERT_EQ(recipes.python.size(), 1u);
  ScratchDir dir;
  MakeTables(dir, recipes);
  RunResult pandas =
      RunProgram("/usr/bin/python3", {"-c", recipes.python[0]}, dir.path, 120);
  EXPECT_EQ(pandas.status, 0) << pandas.err;
  EXPECT_EQ(pandas.out, std::string(kChatFromTables) + kChatFromLog);
}

TEST(ReadmeRecipes, TablesInDuckDbRunAsWritten) {
  if (!Have("duckdb"))
    GTEST_SKIP() << "duckdb is not on the PATH (Debian 12 has no package of "
                    "it): its recipe is not run";
  TablesRecipes recipes =
      TablesRecipesOf(ReadFileBytes(SourceDir() + "/README.md"));
  ASSERT_EQ(recipes.shell.size(), 2u);
  ScratchDir dir;
  MakeTables(dir, recipes);
  // DuckDB writes the times in its own way: the lines' words are checked.
  RunResult duckdb = RunRecipe(recipes.shell[1], dir.path);
  EXPECT_EQ(duckdb.status, 0) << duckdb.err;
  for (const char* said : {"Wolf: hello", "Wolf: gg", "Ranger: hi",
                           "Wolf: zipped", "archive/pack.zip,in/d.dem,"}) {
    EXPECT_NE(duckdb.out.find(said), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace scrivel::test

// Reading many demo files at once: each file is read on a worker thread into
// memory of its own, and one thread writes every file's console text and log
// in the order of the arguments, so the output is byte for byte that of a
// run that reads them one after another.
#pragma once

#include <cstdint>

#include "demo_image.h"
#include "log_formats.h"
#include "output.h"

namespace scrivel {

// Reads one demo argument: its console text and log text go to `out`; a
// large file may be walked on `walkJobs` cores.
using FileReader = ReadOutcome (*)(const char* name, DemoOutput& out,
                                   int walkJobs);

// What a run over many files may hold in memory at once: the sizes of the
// files being walked and the captured output not yet written. A file larger
// than the budget is still read, alone.
constexpr std::uint64_t kDefaultBatchBudgetBytes = std::uint64_t{256} << 20;

struct BatchOptions {
  int jobs = 1;  // worker threads; 1 reads the files one after another
  std::uint64_t budgetBytes = kDefaultBatchBudgetBytes;
};

// Reads `count` files into `log` and the settings' console stream, each
// file through an output chain of the settings (format, filter). Returns
// EndRun when a file ends the whole run: its output so far is written,
// nothing of a later file is.
ReadOutcome ReadBatch(const char* const* names, int count, LogStream& log,
                      const OutputSettings& settings,
                      const BatchOptions& options, FileReader read);

}  // namespace scrivel

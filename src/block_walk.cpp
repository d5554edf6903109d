#include "block_walk.h"

#include <csignal>
#include <cstdint>

#include "output.h"

namespace scrivel {

ReadOutcome ReadGuarded(const DemoImage& image, DemoOutput& out,
                        ImageReader read) {
  volatile std::sig_atomic_t unwritten = 0;
  volatile std::sig_atomic_t& dropping =
      out.dropping != nullptr ? *out.dropping : unwritten;
  ReadOutcome outcome;
  {
    WalkGuard guard(image, dropping);
    outcome = read(image, out);
  }
  // A file whose data ended under the walk ends the way a stop would not:
  // quietly, and never the whole run.
  if (dropping) {
    dropping = 0;
    return ReadOutcome::Finished;
  }
  return outcome;
}

bool StopOnUnknownMessageAt(DemoOutput& out, std::uint8_t opcode,
                            std::uint64_t position) {
  // The cast fits %llX where std::uint64_t is unsigned long.
  return ReportStop(out, StopScope::InBlock,
                    "unknown game msg = 0x%02X @ 0x%llX\n", opcode,
                    static_cast<unsigned long long>(position));
}

}  // namespace scrivel

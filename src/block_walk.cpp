/*
 * Words the stop message for an opcode that a block's reader does not know.
 */
#include "block_walk.h"

#include <cstdint>

#include "output.h"

namespace scrivel {

bool StopOnUnknownMessageAt(DemoOutput& out, std::uint8_t opcode,
                            std::uint64_t position) {
  // The cast fits %llX where std::uint64_t is unsigned long.
  return ReportStop(out, StopScope::InBlock,
                    "unknown game msg = 0x%02X @ 0x%llX\n", opcode,
                    static_cast<unsigned long long>(position));
}

}  // namespace scrivel

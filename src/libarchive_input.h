// The archives people keep beside gzip, zip and dzip, read in place through
// libarchive: a bzip2, xz or zstd stream around one demo (NAME.KIND.bz2,
// .xz, .zst), and the demos of a tar archive, plain or compressed, or of a
// 7z archive. Every call of libarchive is in this module, so that the
// library can be loaded at the first such archive.
#pragma once

#include <cstdint>
#include <string_view>

#include "extracted_demo.h"

namespace scrivel {

// Unpacks the stream of `name` (StreamCompressionOf tells its ending) from
// `bytes`: the demo as far as its data goes, and its damage ("corrupt xz
// data") where the stream is cut or corrupt, or is not of that compression.
void UnpackStreamDemo(std::string_view name, const std::uint8_t* bytes,
                      std::uint64_t length, ExtractedDemo& demo);

// Calls `found(memberName, demo)` for every regular file of the tar or 7z
// archive `name` (IsPackName) whose name ends in a demo kind's extension,
// in the archive's order, each read as far as its data goes. False when the
// archive cannot be read on from some point (`damage` then says so, unless
// the demo being read when it broke said it already).
bool ExtractPackedDemos(std::string_view name, const std::uint8_t* bytes,
                        std::uint64_t length, void* context,
                        ExtractedDemoSink found, const char** damage);

}  // namespace scrivel

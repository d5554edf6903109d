// The names of demo files: the extensions that tell a demo's kind, and those
// of the archives that hold demos. Letter case never matters.
#pragma once

#include <string_view>

namespace scrivel {

// Whether `name` ends in `ending` (lower case), whatever the case of its
// letters.
bool EndsWithFolded(std::string_view name, std::string_view ending);

// Whether the name ends in a demo kind's extension: .dem, .qwd, .dm2, .mvd,
// and Quake III's .dm_68, .dm_70, .dm_71.
bool EndsWithDemoExtension(std::string_view name);

// True for NAME.KIND.gz (KIND a demo kind), NAME.zip and NAME.dz.
bool IsCompressedDemoName(std::string_view name);

}  // namespace scrivel

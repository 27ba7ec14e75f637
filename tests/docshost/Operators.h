// The four allocation operators this executable exports to the plug-in.
// Every block carries a header with the caller's return address, so that
// the blocks the plug-in made can be told apart (integrating.md: the
// plug-in calls each operator from code inside its own module) and counted
// after the unload, whoever gave them back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace docshost {

// The plug-in module's address ranges, known once it is loaded.
void SetPluginRanges(const uintptr_t (*ranges)[2], int count);
void ClearPluginRanges();

struct BlockCounts {
  long long pluginBlocksMade = 0;  // blocks made by the plug-in since its ranges were set
  long long pluginBlocksLive = 0;  // live blocks whose caller lies in the plug-in's ranges
  long long pluginBytesLive = 0;
  long long mismatched = 0;  // new freed with delete[] or new[] with delete
};
BlockCounts CountBlocks();

}  // namespace docshost

#pragma once
// How the C library's allocator treats large blocks in a process that makes and frees
// many of them on many threads, as an import does.

namespace samdb {

// From now on, blocks of 1 MiB and more are mapped from the system and given back to it
// when freed. Without it glibc raises that threshold to the size of each large block
// freed (up to 32 MiB) and keeps such blocks in the heaps of the threads that freed them,
// which about doubles what an import holds. Call it before starting threads.
void giveBackLargeBlocks();

}  // namespace samdb

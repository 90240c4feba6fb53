/*
 * Fixes glibc's mmap threshold at 1 MiB, ending its automatic adjustment.
 */
#include "samdb/util/heap.h"

#include <malloc.h>

namespace samdb {

void giveBackLargeBlocks() { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace samdb

#pragma once
// Which links zelvano follows in a folder. A user who may change a folder's entries can
// plant a link there, and zelvano may run with more rights than that user (as root, say).
// No operating-system calls: PosixFiles gathers the facts (fstat of the folder, lstat or
// fstat of the entry) and judges them here.

#include <cstdint>

#include "protocol/interface.h"

namespace zelvano {

// True when a user other than `uid` and root may add, remove or rename entries of
// `folder`: it belongs to another user (who may give itself the right at any time), or
// its group or others may write it. The sticky bit does not change this: it keeps others
// from removing entries that are not theirs, not from adding new ones.
bool othersMayWrite(const mux::PathFacts& folder, uint32_t uid);

enum class LinkRule {
  kFollow,      // links lead wherever they point
  kStayInside,  // a link is followed only while it stays inside the folder
};

// How a file of `folder`, whose entry lstat describes as `entry`, is opened for reading:
// links followed where only `uid` and root may change the folder's entries, or where the
// entry is a link of `uid` or root in a sticky folder of theirs (no one else may replace
// it); else only links that stay inside the folder, such as the data folder's links to
// its served build.
LinkRule readLinkRule(const mux::PathFacts& folder, const mux::PathFacts& entry, uint32_t uid);

// Whether a link of user `linkOwner`, taken inside a folder others may write, may lead to
// the file `target`: only to one that user could read anyway (its own, or one everyone
// may read), so that a link planted there shows zelvano's reader nothing new.
bool linkMayLeadTo(uint32_t linkOwner, const mux::PathFacts& target);

// Whether a file opened (without following a link) for writing in `folder` may be
// written: in a folder others may write, only a regular file with one name, so that no
// hard link planted there leads the writes to another file.
bool mayWriteInto(const mux::PathFacts& folder, bool regularFile, uint64_t names, uint32_t uid);

}  // namespace zelvano

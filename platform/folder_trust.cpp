/*
 * Judges from owner, mode and link facts alone whether links may be followed and files written in
 * a folder. The reading and the writing rule both start from othersMayWrite and add conditions
 * only when it says yes.
 */
#include "platform/folder_trust.h"

namespace zelvano {

namespace {

constexpr uint32_t kRoot = 0;
constexpr uint32_t kGroupOrOthersWrite = 0022;
constexpr uint32_t kSticky = 01000;
constexpr uint32_t kOthersRead = 0004;

bool trusted(uint32_t owner, uint32_t uid) { return owner == uid || owner == kRoot; }

}  // namespace

bool othersMayWrite(const mux::PathFacts& folder, uint32_t uid) {
  return !trusted(folder.owner, uid) || (folder.mode & kGroupOrOthersWrite) != 0;
}

LinkRule readLinkRule(const mux::PathFacts& folder, const mux::PathFacts& entry, uint32_t uid) {
  if (!othersMayWrite(folder, uid)) return LinkRule::kFollow;
  // A sticky folder of a third user does not count, since its owner may remove or replace entries
  // despite the bit.
  bool sticky = (folder.mode & kSticky) != 0 && trusted(folder.owner, uid);
  if (sticky && entry.isLink && trusted(entry.owner, uid)) return LinkRule::kFollow;
  return LinkRule::kStayInside;
}

bool linkMayLeadTo(uint32_t linkOwner, const mux::PathFacts& target) {
  return target.owner == linkOwner || (target.mode & kOthersRead) != 0;
}

bool mayWriteInto(const mux::PathFacts& folder, bool regularFile, uint64_t names, uint32_t uid) {
  return !othersMayWrite(folder, uid) || (regularFile && names == 1);
}

}  // namespace zelvano

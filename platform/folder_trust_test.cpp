/*
 * Checks the folder rules with made-up facts, so no files, users or special rights are needed. The
 * folder and link helpers build the facts, and the tables run them through othersMayWrite and
 * readLinkRule as seen by user kMe. The last two tests cover where a link may lead and which files
 * may be written.
 */
#include "platform/folder_trust.h"

#include <gtest/gtest.h>

namespace zelvano {
namespace {

constexpr uint32_t kMe = 1000;
constexpr uint32_t kOther = 1001;

mux::PathFacts folder(uint32_t owner, uint32_t mode) {
  mux::PathFacts f;
  f.exists = f.isDirectory = true;
  f.owner = owner;
  f.mode = mode;
  return f;
}

// The mode stays at its default because readLinkRule looks only at the entry's owner and whether
// it is a link.
mux::PathFacts link(uint32_t owner) {
  mux::PathFacts f;
  f.exists = f.isLink = true;
  f.owner = owner;
  return f;
}

// Folders of kOther count as writable even with mode 0555, since an owner can change the mode at
// any time. A sticky 01777 folder counts too, because others may still add entries.
TEST(FolderTrust, OthersMayWriteAFolderOfAnotherUserOrWithGroupOrOtherWrite) {
  static const struct {
    uint32_t owner, mode;
    bool othersMayWrite;
  } kCases[] = {
      {kMe, 0755, false},   {kMe, 0700, false},   {0, 0755, false},     {0, 01755, false},
      {kMe, 0775, true},    {kMe, 0757, true},    {kMe, 01777, true},   {0, 01777, true},
      {kOther, 0755, true}, {kOther, 0555, true}, {kOther, 0700, true},
  };
  for (const auto& c : kCases) {
    // The mode is traced in decimal, so a failing 0755 case reads as 493.
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
    EXPECT_EQ(othersMayWrite(folder(c.owner, c.mode), kMe), c.othersMayWrite);
  }
  // Root trusts only itself.
  EXPECT_TRUE(othersMayWrite(folder(kMe, 0755), 0));
  EXPECT_FALSE(othersMayWrite(folder(0, 0755), 0));
}

// In a folder only kMe and root can change, the link's owner plays no part, so even a link of
// kOther is followed there. The owner matters once the folder is sticky and open to others.
TEST(FolderTrust, LinksAreFollowedOnlyWhereNoOtherUserCouldHavePlantedThem) {
  static const struct {
    const char* what;
    mux::PathFacts folder, entry;
    LinkRule rule;
  } kCases[] = {
      {"own folder", folder(kMe, 0755), link(kOther), LinkRule::kFollow},
      {"root's folder", folder(0, 0755), link(kMe), LinkRule::kFollow},
      {"folder of another user", folder(kOther, 0755), link(kOther), LinkRule::kStayInside},
      {"group may write", folder(kMe, 0775), link(kMe), LinkRule::kStayInside},
      {"sticky, own link", folder(0, 01777), link(kMe), LinkRule::kFollow},
      {"sticky, root's link", folder(kMe, 01777), link(0), LinkRule::kFollow},
      {"sticky, another's link", folder(0, 01777), link(kOther), LinkRule::kStayInside},
      {"sticky folder of another", folder(kOther, 01777), link(kMe), LinkRule::kStayInside},
      {"not sticky, own link", folder(0, 0777), link(kMe), LinkRule::kStayInside},
      {"sticky, no link", folder(0, 01777), mux::PathFacts{}, LinkRule::kStayInside},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readLinkRule(c.folder, c.entry, kMe), c.rule);
  }
}

TEST(FolderTrust, APlantedLinkLeadsOnlyToWhatItsOwnerMayRead) {
  mux::PathFacts target;
  target.exists = true;
  target.owner = 0;
  target.mode = 0600;
  EXPECT_FALSE(linkMayLeadTo(kOther, target));
  EXPECT_TRUE(linkMayLeadTo(0, target));
  target.mode = 0644;
  EXPECT_TRUE(linkMayLeadTo(kOther, target));
  // 0640 lacks the read bit for others (0004), so the answer is no even if kOther belongs to the
  // group.
  target.mode = 0640;  // the group's members are not known here
  EXPECT_FALSE(linkMayLeadTo(kOther, target));
}

TEST(FolderTrust, WritesInAFolderOthersMayWriteGoOnlyToARegularFileOfOneName) {
  // Three names and a file that is not regular pass here, because those limits apply only where
  // others may write.
  EXPECT_TRUE(mayWriteInto(folder(kMe, 0755), false, 3, kMe));
  EXPECT_TRUE(mayWriteInto(folder(kMe, 0777), true, 1, kMe));
  EXPECT_FALSE(mayWriteInto(folder(kMe, 0777), true, 2, kMe));
  EXPECT_FALSE(mayWriteInto(folder(kOther, 0755), false, 1, kMe));
}

}  // namespace
}  // namespace zelvano

/*
 * Checks how the multiplex number is chosen and parsed, and which directories privateDirectory()
 * accepts, using real ones inside a temporary directory.
 */
#include "samdb/serve/interface_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

// 0x99 is 153, so {"153", "200"} shows both the decimal reading and the option winning over
// SAMAPI. Out of range, SAMAPI's "300" falls back to 0x99 while the option's "256" throws. "12a"
// has no hexadecimal mark, so its letter is refused.
TEST(ServeSetupTest, MuxNumber) {
  struct Case {
    std::optional<std::string> option, samapi;
    int mux;  // -1: refused
  } cases[] = {
      {std::nullopt, std::nullopt, 0x99}, {std::nullopt, "200", 0xC8}, {std::nullopt, "junk", 0x99},
      {std::nullopt, "300", 0x99},        {"153", "200", 0x99},        {"99h", std::nullopt, 0x99},
      {"0xC8", std::nullopt, 0xC8},       {"1", std::nullopt, 1},      {"0", std::nullopt, -1},
      {"256", std::nullopt, -1},          {"12a", std::nullopt, -1},   {"", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.value_or("-") + " " + c.samapi.value_or("-"));
    if (c.mux < 0) {
      EXPECT_THROW(muxNumber(c.option, c.samapi), std::runtime_error);
    } else {
      EXPECT_EQ(muxNumber(c.option, c.samapi), c.mux);
    }
  }
}

TEST(ServeSetupTest, PrivateDirectory) {
  testing::TempDir temp;
  std::filesystem::path dir = temp / "samapi";
  EXPECT_EQ(privateDirectory(dir), dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0722);
  // Mode 0722 lets group and others write, which is enough for a refusal though the owner is
  // right.
  EXPECT_THROW(privateDirectory(dir), std::runtime_error);
  std::filesystem::create_symlink(temp.path(), temp / "link");
  // The link leads to a directory, but the link itself is judged.
  EXPECT_THROW(privateDirectory(temp / "link"), std::runtime_error);
}

}  // namespace
}  // namespace samdb

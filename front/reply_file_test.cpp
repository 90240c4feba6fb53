/*
 * Calls finishReply on a run filled by hand and compares the reply file's bytes, once without a
 * trailer and once with one.
 */
#include "front/reply_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake_platform.h"

namespace zelvano {
namespace {

// A run whose answer wrote U1.OUT, with the data folder C:\SAM\.
class FinishReplyTest : public ::testing::Test {
 protected:
  FinishReplyTest() : run_(p_) {
    run_.request.replyFileName = "U1.OUT";
    run_.setup.samDataPath = "C:\\SAM\\";
    run_.bannerLine = bannerLine();
  }

  FakePlatform p_;
  zelvano::Run run_;
};

TEST_F(FinishReplyTest, CreatesAMissingTrailer) {
  // The folder must exist for the open to create the trailer in it.
  std::filesystem::create_directory(p_.dir() / "SAM");
  p_.putFile("U1.OUT", "answer\r\n");
  finishReply(run_);
  EXPECT_EQ(p_.fileBytes("U1.OUT"), "answer\r\n" + bannerLine() + "\r\n");
  EXPECT_EQ(p_.fileBytes("SAM/ZELVANO.TRL"), "");
}

TEST_F(FinishReplyTest, CopiesTheTrailerLines) {
  // No U1.OUT exists here, so the append creates it. The lower-case trailer name is still found,
  // and each line gets CR LF whatever ended it.
  p_.putFile("sam/zelvano.trl", "one\r\ntwo\nthree");
  finishReply(run_);
  EXPECT_EQ(p_.fileBytes("U1.OUT"), "one\r\ntwo\r\nthree\r\n" + bannerLine() + "\r\n");
}

}  // namespace
}  // namespace zelvano

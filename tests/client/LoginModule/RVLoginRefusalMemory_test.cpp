// The last refusal's file, under the test's root, on a clock the test moves.

#include "client/LoginModule/RVLoginRefusalMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_root.h"

namespace {

class RVLoginRefusalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = ravelo_test::MakeScratchDir() + "/login-refusal"; }

  RVLoginRefusalFile File() {
    return RVLoginRefusalFile(path_, [this] { return now_ms_; });
  }

  std::string path_;
  int64_t now_ms_ = 1000000;
};

TEST_F(RVLoginRefusalFileTest, ARefusalIsRecentForItsTimeAndSharedBetweenObjects) {
  File().Remember("Wrong PIN.");
  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Another conversation's object reads it.
  EXPECT_EQ(File().Recent(30000), "Wrong PIN.");
  now_ms_ += 30000;
  EXPECT_EQ(File().Recent(30000), "Wrong PIN.");
  now_ms_ += 1;
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  // A clock that went back (a file from before a restart): not recent.
  now_ms_ -= 60000;
  EXPECT_EQ(File().Recent(30000), std::nullopt);
}

TEST_F(RVLoginRefusalFileTest, ForgottenNewerOrNoneAtAll) {
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  File().Forget();
  File().Remember("First.");
  File().Remember("Second, with\nits own line.");
  EXPECT_EQ(File().Recent(30000), "Second, with\nits own line.");
  File().Forget();
  EXPECT_EQ(File().Recent(30000), std::nullopt);
}

TEST_F(RVLoginRefusalFileTest, ALongTextIsCutAndADamagedOrForeignFileIsNotShown) {
  File().Remember(std::string(RVLoginRefusalFile::kMaxBytes + 100, 'x'));
  EXPECT_EQ(File().Recent(30000), std::string(RVLoginRefusalFile::kMaxBytes, 'x'));

  const std::string kDamaged[] = {"", "no stamp", "12ab\nText", "\nText",
                                  std::to_string(now_ms_) + "\n"};
  for (const std::string& bytes : kDamaged) {
    std::filesystem::remove(path_);
    std::ofstream(path_) << bytes;
    chmod(path_.c_str(), 0600);
    EXPECT_EQ(File().Recent(30000), std::nullopt) << bytes;
  }
  // Writable by others, or a link: not ours to show.
  std::filesystem::remove(path_);
  std::ofstream(path_) << std::to_string(now_ms_) << "\nPlanted.";
  chmod(path_.c_str(), 0666);
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  const std::string target = path_ + ".target";
  std::filesystem::rename(path_, target);
  chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, path_);
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  // Remembering replaces the link, never writes through it.
  File().Remember("Ours.");
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(File().Recent(30000), "Ours.");
  std::ifstream planted(target);
  std::string first;
  std::getline(planted, first);
  std::getline(planted, first);
  EXPECT_EQ(first, "Planted.");
}

}  // namespace

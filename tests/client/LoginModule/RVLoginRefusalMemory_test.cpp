// The last refusal's file, under the test's root, on a clock the test moves.

#include "client/LoginModule/RVLoginRefusalMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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

  // The text alone of what a new conversation would read.
  std::optional<std::string> RecentText() {
    std::optional<RVLoginRefusal> recent = File().Recent(30000);
    return recent ? std::optional<std::string>(recent->text) : std::nullopt;
  }

  std::string path_;
  int64_t now_ms_ = 1000000;
};

TEST_F(RVLoginRefusalFileTest, ARefusalIsRecentForItsTimeAndSharedBetweenObjects) {
  File().Remember({"Wrong PIN.", "patron1", false});
  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Another conversation's object reads it.
  EXPECT_EQ(File().Recent(30000), (RVLoginRefusal{"Wrong PIN.", "patron1", false}));
  now_ms_ += 30000;
  EXPECT_EQ(RecentText(), "Wrong PIN.");
  now_ms_ += 1;
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  // A clock that went back (a file from before a restart): not recent.
  now_ms_ -= 60000;
  EXPECT_EQ(File().Recent(30000), std::nullopt);
}

TEST_F(RVLoginRefusalFileTest, ForgottenNewerOrNoneAtAll) {
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  File().Forget();
  File().Remember({"First.", "patron1", false});
  File().Remember({"Second, with\nits own line.", "patron2", true});
  EXPECT_EQ(File().Recent(30000), (RVLoginRefusal{"Second, with\nits own line.", "patron2", true}));
  File().Forget();
  EXPECT_EQ(File().Recent(30000), std::nullopt);
}

TEST_F(RVLoginRefusalFileTest, ALongTextIsCutAndADamagedOrForeignFileIsNotShown) {
  File().Remember({std::string(RVLoginRefusalFile::kMaxBytes + 100, 'x'), "patron1", false});
  EXPECT_EQ(RecentText(), std::string(RVLoginRefusalFile::kMaxBytes, 'x'));

  const std::string stamp = std::to_string(now_ms_);
  const std::string kDamaged[] = {
      "", "no stamp", "12ab refused 0\n\nText", "\nText", stamp + " refused 0\n\n",
      stamp + " refused\n\nText", stamp + " maybe 0\n\nText", stamp + " refused -1\n\nText",
      stamp + " refused 9\npatron1\nText", stamp + " refused 3\npatron1\nText",
      stamp + " refused 999999\npatron1\nText",
      // The old layout: a stamp line and the text.
      stamp + "\nText"};
  for (const std::string& bytes : kDamaged) {
    std::filesystem::remove(path_);
    std::ofstream(path_) << bytes;
    chmod(path_.c_str(), 0600);
    EXPECT_EQ(File().Recent(30000), std::nullopt) << bytes;
  }
  // The file as written reads back whole, and a hand-made one alike.
  std::filesystem::remove(path_);
  std::ofstream(path_) << stamp << " unanswered 7\npatron1\nText";
  chmod(path_.c_str(), 0600);
  EXPECT_EQ(File().Recent(30000), (RVLoginRefusal{"Text", "patron1", true}));
  // Writable by others, or a link: not ours to show.
  std::filesystem::remove(path_);
  std::ofstream(path_) << stamp << " refused 0\n\nPlanted.";
  chmod(path_.c_str(), 0666);
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  const std::string target = path_ + ".target";
  std::filesystem::rename(path_, target);
  chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, path_);
  EXPECT_EQ(File().Recent(30000), std::nullopt);
  // Remembering replaces the link, never writes through it.
  File().Remember({"Ours.", "", false});
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(RecentText(), "Ours.");
  std::ifstream planted(target);
  std::string line;
  std::getline(planted, line);
  std::getline(planted, line);
  std::getline(planted, line);
  EXPECT_EQ(line, "Planted.");
}

TEST_F(RVLoginRefusalFileTest, ANameIsKeptByteForByteOrNotAtAll) {
  // A name is counted, never a line: one holding a line break or the
  // header's own words reads back as it was, and its text stays whole.
  const std::string kNames[] = {"patron1", "", "two\nlines", "7 refused 3\n",
                                std::string(RVLoginRefusalFile::kMaxNameBytes, 'n')};
  for (const std::string& name : kNames) {
    File().Remember({"Text.", name, false});
    EXPECT_EQ(File().Recent(30000), (RVLoginRefusal{"Text.", name, false})) << name;
  }
  // Too long to keep: kept without a name, so it concerns nobody named.
  File().Remember({"Text.", std::string(RVLoginRefusalFile::kMaxNameBytes + 1, 'n'), false});
  EXPECT_EQ(File().Recent(30000), (RVLoginRefusal{"Text.", "", false}));
}

}  // namespace

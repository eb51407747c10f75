// Installs the daemon's component as an administrator or a package would
// (another --prefix than the configured one, a DESTDIR staging for /usr, the
// configured prefix) and checks that the daemon, from where it landed, finds
// the notice helper where it landed too. Everything goes under the test's
// temporary root.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notices/notify_helper.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"

namespace {

using ravelo_test::ProgramResult;
using ravelo_test::RunProgram;

// Installs the component; |destdir| empty for none.
void Install(const std::vector<std::string>& extra, const std::string& destdir) {
  std::vector<std::string> argv = {RAVELO_CMAKE_COMMAND, "--install", RAVELO_BUILD_DIR,
                                   "--component", "daemon"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ProgramResult result = RunProgram(argv, {{"DESTDIR", destdir}}, 60000);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

TEST(NotifyHelperInstallTest, TheDaemonFindsTheHelperWhateverThePrefix) {
  const std::string prefix = ravelo_test::MakeScratchDir() + "/prefix";
  Install({"--prefix", prefix}, "");
  const std::string daemon = prefix + "/" RAVELO_INSTALL_SBINDIR "/RaveloDaemon";
  ASSERT_TRUE(IsExecutableFile(daemon)) << daemon;
  const std::string helper = platform::NotifyHelperPathBeside(daemon);
  EXPECT_EQ(helper.rfind(prefix + "/", 0), 0u) << helper;
  EXPECT_TRUE(IsExecutableFile(helper)) << helper;
}

TEST(NotifyHelperInstallTest, AStagedInstallForTheSystemPrefixFindsTheHelperThere) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--prefix", "/usr"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(extra.empty() ? "the configured prefix" : "--prefix /usr");
    const std::string stage = ravelo_test::MakeScratchDir();
    Install(extra, stage);
    const std::string prefix = extra.empty() ? RAVELO_CONFIGURED_PREFIX : "/usr";
    const std::string daemon = prefix + "/" RAVELO_INSTALL_SBINDIR "/RaveloDaemon";
    ASSERT_TRUE(IsExecutableFile(stage + daemon)) << stage + daemon;
    // The daemon runs at the real path; the staging is only where it lies now.
    const std::string helper = platform::NotifyHelperPathBeside(daemon);
    EXPECT_EQ(helper.rfind(prefix + "/", 0), 0u) << helper;
    EXPECT_TRUE(IsExecutableFile(stage + helper)) << stage + helper;
  }
}

TEST(NotifyHelperInstallTest, ThePathIsWorkedOutFromTheDaemonsFolder) {
  EXPECT_EQ(platform::NotifyHelperPathBeside("/opt/x/" RAVELO_INSTALL_SBINDIR "/RaveloDaemon"),
            "/opt/x/" RAVELO_INSTALL_LIBEXECDIR "/ravelo/ravelo-notify");
  EXPECT_EQ(platform::NotifyHelperPathBeside("/usr/" RAVELO_INSTALL_SBINDIR "/RaveloDaemon"),
            "/usr/" RAVELO_INSTALL_LIBEXECDIR "/ravelo/ravelo-notify");
}

}  // namespace

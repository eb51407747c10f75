// pam_ravelo.so as a display manager holds it: loaded for a conversation and
// unloaded at its end, again and again, inside the manager's own process. It
// must leave no thread behind and export nothing but the PAM entries.

#include <dirent.h>
#include <dlfcn.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_root.h"

namespace {

size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks)
    return 0;
  while (dirent* entry = readdir(tasks))
    count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

// Answers every question with "patron1".
int Answer(int count, const pam_message** messages, pam_response** responses, void*) {
  auto* replies =
      static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON ||
        messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
      replies[i].resp = strdup("patron1");
  }
  *responses = replies;
  return PAM_SUCCESS;
}

TEST(PamModuleLifecycleTest, LoadedAndUnloadedRepeatedlyItLeavesNoThreadBehind) {
  // A root of its own with Ravelo enabled and no daemon: each conversation
  // reads the rights, finds no port, and fails the log-on.
  const std::string root = ravelo_test::MakeScratchDir();
  const std::string rights = root + "/etc/ravelo/authorization.plist";
  ASSERT_EQ(system(("mkdir -p " + root + "/etc/ravelo").c_str()), 0);
  std::ofstream(rights)
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>system.login.console</key>"
         "<dict><key>mechanisms</key><array><string>Ravelo:rv_login</string></array></dict>"
         "</dict></plist>";
  const std::string confdir = ravelo_test::MakeScratchDir();
  std::ofstream(confdir + "/gdm-password") << "auth [success=done ignore=ignore default=die] "
                                           << RAVELO_PAM_MODULE << " root=" << root << "\n"
                                           << "auth required pam_deny.so\n";

  const size_t threads = ThreadCount();
  const pam_conv conversation = {Answer, nullptr};
  for (int i = 0; i < 5; ++i) {
    pam_handle_t* pamh = nullptr;
    ASSERT_EQ(pam_start_confdir("gdm-password", nullptr, &conversation, confdir.c_str(), &pamh),
              PAM_SUCCESS);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_AUTHINFO_UNAVAIL);
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
    EXPECT_EQ(ThreadCount(), threads) << "after conversation " << i;
  }
}

TEST(PamModuleLifecycleTest, OnlyThePamEntriesAreExported) {
  void* module = dlopen(RAVELO_PAM_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* entry : {"pam_sm_authenticate", "pam_sm_setcred", "pam_sm_acct_mgmt",
                            "pam_sm_open_session", "pam_sm_close_session"})
    EXPECT_NE(dlsym(module, entry), nullptr) << entry;
  // The module's own code and what it links stay inside it.
  for (const char* inside :
       {"_ZN11RVLoginRoad11DisplayableERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
        "_ZN8platform16ResolvePathUnderB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEES3_"})
    EXPECT_EQ(dlsym(module, inside), nullptr) << inside;
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace

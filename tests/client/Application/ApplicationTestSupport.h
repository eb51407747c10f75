// Helpers of the daemon entry's and start-up context's tests: the sample
// library's scenario, and the context's collaborators over a test's own
// server link, verb table and fake network, with the managers made by the
// context and the listener on the loopback.

#ifndef RAVELO_TESTS_CLIENT_APPLICATION_APPLICATIONTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_APPLICATION_APPLICATIONTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/Application/Context.h"
#include "client/Comms/RVVerbManager.h"
#include "platform/testing/fake_reachability_network.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tools/testing/test_server/scenario.h"

namespace application_test {

// The only address the test server and the daemon's listener use.
inline constexpr char kServerHost[] = "127.0.0.1";

// tools/testing/test_server/scenarios/small-library.scenario.
inline std::string LibraryScenario() {
  std::string text;
  std::string error;
  EXPECT_TRUE(test_server::ReadScenarioText(RAVELO_LIBRARY_SCENARIO, &text, &error)) << error;
  return text;
}

// The collaborators of a context over |link|, |verbs| and |network|; the
// pauses of the cache-folder wait do nothing, and the process must not end.
inline CContext::Collaborators TestCollaborators(
    config_test::ServerLink& link,
    RVVerbManager& verbs,
    std::shared_ptr<platform::FakeReachabilityNetwork> network) {
  CContext::Collaborators collaborators;
  collaborators.server_info = &link.info();
  collaborators.server_link = link.client();
  collaborators.verb_manager = &verbs;
  collaborators.preferences = &link.store();
  collaborators.reachability_network = std::move(network);
  collaborators.process_wide_managers = false;
  collaborators.install_string_loader = false;
  collaborators.listener_bind_address = kServerHost;
  collaborators.exit_process = [](int status) { ADD_FAILURE() << "exit " << status; };
  collaborators.sleep = [](int32_t) {};
  return collaborators;
}

}  // namespace application_test

#endif  // RAVELO_TESTS_CLIENT_APPLICATION_APPLICATIONTESTSUPPORT_H_

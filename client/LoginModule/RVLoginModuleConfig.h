// What pam_ravelo.so learns before it acts: its arguments, whether it acts
// for this service at all, and the settings of the Ravelo installation under
// its root. Everything is read from the files of that root, through the
// platform's own path functions (so the folder map of the installation
// applies), and nothing from the environment: the module runs inside a
// display manager whose environment is not ours.
//
// Module arguments:
//   root=DIR     the root every system path lives under (tests); default "/".
//   service=NAME one more PAM service to act for besides the display
//                managers' (tests).
//
// Free functions; any thread.

#ifndef RAVELO_CLIENT_LOGINMODULE_RVLOGINMODULECONFIG_H_
#define RAVELO_CLIENT_LOGINMODULE_RVLOGINMODULECONFIG_H_

#include <string>
#include <vector>

#include "client/Daemon/RVPluginPortCodec.h"
#include "client/LoginModule/RVLoginRoad.h"

struct RVLoginModuleArgs {
  std::string root = "/";
  std::vector<std::string> extra_services;
  // Arguments that were not understood, for a log line.
  std::vector<std::string> rejected;
};

// The display managers' log-in services the module acts for.
inline constexpr const char* kDisplayManagerServices[] = {"gdm-password", "lightdm", "sddm"};

RVLoginModuleArgs ParseLoginModuleArgs(int argc, const char** argv);

bool ActsForService(const std::string& service, const RVLoginModuleArgs& args);

// True when the console log-in right of the rights database under |root|
// names the Ravelo mechanisms, as RaveloEnabler leaves it when the client is
// enabled. |why| says why not.
bool ConsoleRightNamesRavelo(const std::string& root, std::string* why);

// The administrators' group and the time-outs, from the daemon's preferences
// under |root|.
RVLoginSettings LoadLoginSettings(const std::string& root);

// The daemon's port socket and the port key under |root|.
std::string DaemonSocketPath(const std::string& root);
RVPluginPortCodec::Key LoadPortKey(const std::string& root);

// The login screen's last refusal (RVLoginRefusalMemory.h), beside the
// daemon's port socket under |root|.
std::string LoginRefusalPath(const std::string& root);

#endif  // RAVELO_CLIENT_LOGINMODULE_RVLOGINMODULECONFIG_H_

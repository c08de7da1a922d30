#pragma once

#include <string>

// The user's own folders, by one rule for the plug-ins, the host program and the registration
// programs: a folder named by an XDG_* variable counts only when it is an absolute path (the XDG
// base-directory rule: a relative one is invalid and ignored), and so does $HOME, which is read
// against whatever working folder the process happens to have otherwise; without a usable $HOME
// the user's home comes from the password database. Each function answers "" when no folder is
// known, so that a caller never writes below a folder relative to where it was started.
//
// Thread: any. Nothing is cached (a test or a program may change the environment between calls);
// the password database is read with the re-entrant look-up, which shares no record with other
// threads. As with every reader of the environment, no thread may change it during a call.
namespace tl::platform {

// $HOME when absolute, else the password database's home of the real user when absolute.
std::string userHome();
// $XDG_DATA_HOME when absolute, else userHome() + "/.local/share".
std::string userDataHome();
// $XDG_CONFIG_HOME when absolute, else userHome() + "/.config".
std::string userConfigHome();
// $XDG_RUNTIME_DIR when absolute; the rule gives it no default.
std::string userRuntimeDir();

}  // namespace tl::platform

#pragma once

#include <string>

namespace hostapp::platform {

// The folder of the running program's file, links resolved (a link to the program names the
// folder of the real file), with its final "/"; empty, with the reason logged, when it cannot be
// read. The host's version folder: its call side is loaded from there.
std::string programFolder();

}  // namespace hostapp::platform

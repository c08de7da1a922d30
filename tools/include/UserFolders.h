#pragma once

#include <string>

// The per-user folders that browsers read their registrations from.
namespace tltools {

// $HOME, else the password database's home of the real user; empty when neither is known.
std::string homeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else homeFolder() + "/.config"; empty when
// there is no home folder.
std::string configFolder();

}  // namespace tltools

#pragma once

#include "NPApi.h"

#include <string>

// The browser's function table as NP_Initialize handed it over, and small helpers over it.
// Set once on the main thread before any instance exists; read-only afterwards, so any thread
// may read it (only pluginthreadasynccall may be called off the main thread).
namespace FB {
namespace Npapi {

// Copies the browser table (at most our own size, the rest zeroed).
void setBrowserFuncs(const NPNetscapeFuncs* funcs);
const NPNetscapeFuncs& browser();
// The low byte of the browser table's version.
int browserMinorVersion();

// The identifier's text; empty for an integer identifier.
std::string identifierName(NPIdentifier id);
NPIdentifier stringIdentifier(const std::string& name);
// A copy of `text` in browser memory, for strings handed to the browser in results.
char* copyToBrowserMemory(const std::string& text);

}  // namespace Npapi
}  // namespace FB

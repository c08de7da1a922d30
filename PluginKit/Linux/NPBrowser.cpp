/*
 * Keeps the browser's NPAPI function table in one global copy and wraps the identifier and memory
 * calls the kit uses.
 */
#include "NPBrowser.h"

#include <algorithm>
#include <cstring>

namespace FB {
namespace Npapi {

namespace {
NPNetscapeFuncs gBrowserFuncs;
}

void setBrowserFuncs(const NPNetscapeFuncs* funcs) {
  std::memset(&gBrowserFuncs, 0, sizeof gBrowserFuncs);
  // A shorter table leaves the later entries null, and a longer one is cut to our size.
  std::memcpy(&gBrowserFuncs, funcs, std::min<size_t>(funcs->size, sizeof gBrowserFuncs));
}

const NPNetscapeFuncs& browser() { return gBrowserFuncs; }

int browserMinorVersion() { return gBrowserFuncs.version & 0xFF; }

std::string identifierName(NPIdentifier id) {
  if (!gBrowserFuncs.identifierisstring(id)) return std::string();
  NPUTF8* name = gBrowserFuncs.utf8fromidentifier(id);
  if (name == nullptr) return std::string();
  std::string text(name);
  // The browser's string is copied, then freed with the browser's own allocator.
  gBrowserFuncs.memfree(name);
  return text;
}

NPIdentifier stringIdentifier(const std::string& name) {
  return gBrowserFuncs.getstringidentifier(name.c_str());
}

char* copyToBrowserMemory(const std::string& text) {
  // The extra byte holds the terminator, and the result is null when the browser allocation fails.
  char* copy = static_cast<char*>(gBrowserFuncs.memalloc(static_cast<uint32_t>(text.size() + 1)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace Npapi
}  // namespace FB

#pragma once

#include "IdentifierTable.h"
#include "MainLoop.h"
#include "NPApi.h"
#include "ObjectTable.h"
#include "PageHost.h"
#include "PluginBrowser.h"
#include "PluginInstance.h"
#include "PluginLibraries.h"
#include "ScriptPage.h"
#include "StreamLoader.h"

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tlbrowser {

class X11Surface;

// The browser of one run: it wires the plug-in libraries, the page's elements, the npruntime
// tables, the main loop, the streams and the page script together, runs the page, and tears it
// all down in a browser's order. Everything runs on the thread that called runPage() (the main
// thread), except the NPN_PluginThreadAsyncCall of plug-in threads and the URL fetchers, which
// only hand work to the loop.
class Browser : public PageHost {
 public:
  Browser(const Options& options, std::ostream& out, std::ostream& err);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  int run(const std::string& pagePath);

  // The one browser of the running page (the NPN functions are plain C functions).
  static Browser* current();

  // --- what the NPN functions work on ---
  const Options& options() const { return mOptions; }
  ObjectTable& objects() { return mObjects; }
  IdentifierTable& identifiers() { return mIdentifiers; }
  MainLoop& loop() { return mLoop; }
  StreamLoader& streams() { return mStreams; }
  ScriptPage& page() { return mPage; }
  // Null without a display.
  X11Surface* surface() { return mSurface.get(); }
  // Whether `npp` is an element of the page that is not destroyed.
  bool isInstance(NPP npp) const { return liveInstance(npp) != nullptr; }
  // The answer of the first --proxy pattern that `url` matches, else "DIRECT".
  std::string proxyFor(const std::string& url) const;

  // --- PageHost ---
  bool load(const std::string& mime, std::string* error) override;
  bool embed(const std::string& mime,
             const std::vector<std::pair<std::string, std::string>>& params, int width,
             int height, bool windowed, NPObject** scriptable, std::string* error) override;
  bool remove(NPObject* element) override;
  bool mouse(NPObject* element, const std::string& kind, int x, int y,
             std::string* error) override;
  bool reattach(NPObject* element, std::string* error) override;

 private:
  PluginInstance* liveInstance(NPP npp) const;
  // The live element that `element` (a scripting object) belongs to; null for none.
  PluginInstance* instanceOf(NPObject* element) const;
  // Ends the element's streams, timers and pending async calls, then the instance, then the
  // page's proxies of its objects, then its window.
  void destroyInstance(PluginInstance* instance);
  // Drops the destroyed instances from the table. Only from the loop, between its tasks and
  // timers: a page handler that removes an element may run inside a call of that element's
  // plug-in, whose NPP must stay valid until the call returns.
  void eraseRemovedInstances();

  const Options mOptions;
  std::ostream& mErr;
  PluginLibraries mLibraries;
  ObjectTable mObjects;
  IdentifierTable mIdentifiers;
  MainLoop mLoop;
  StreamLoader mStreams;
  ScriptPage mPage;
  std::unique_ptr<X11Surface> mSurface;
  std::vector<std::unique_ptr<PluginInstance>> mInstances;
  bool mInstancesRemoved = false;  // some of mInstances are destroyed
  unsigned long mMouseTime = 1;
};

}  // namespace tlbrowser

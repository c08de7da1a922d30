/*
 * Runs one page from start to finish. The constructor makes this browser the one the C-level NPN
 * functions reach, and gives the stream loader a lookup that finds the function table of a live
 * instance. run() reads the page, opens a display if one is asked for, loads the libraries, starts
 * the page script and drives the loop until the page stops or time runs out. It then tears
 * everything down and turns the result into an exit code. Page calls reach an instance through its
 * scripting object's owner NPP. A removed instance is marked destroyed at once but leaves the
 * table only between loop steps.
 */
#include "Browser.h"

#include "UrlPattern.h"
#include "X11Surface.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

namespace tlbrowser {

namespace {
// The browser that B() in the NPN functions reads. It is atomic because npnPluginThreadAsyncCall
// reads it from plug-in threads.
std::atomic<Browser*> gCurrent{nullptr};
}  // namespace

Browser* Browser::current() { return gCurrent.load(); }

Browser::Browser(const Options& options, std::ostream& out, std::ostream& err)
    : mOptions(options),
      mErr(err),
      mStreams(
          mLoop,
          [this](NPP npp) {
            // Gives null for an NPP that is unknown or already destroyed, so the stream loader has
            // no plug-in functions to call for it.
            PluginInstance* instance = liveInstance(npp);
            return instance == nullptr ? nullptr : &instance->funcs();
          },
          options.caFile, options.stallSeconds, err),
      mPage(PageServices{*this, mObjects, mIdentifiers, mLibraries.browserFuncs(), mLoop, out,
                         err}) {
  // The destructor clears this without checking which browser is set, so every NPN call needs a
  // live Browser.
  gCurrent = this;
}

Browser::~Browser() { gCurrent = nullptr; }

int Browser::run(const std::string& pagePath) {
  std::ifstream in(pagePath, std::ios::binary);
  if (!in) {
    mErr << "tl_plugin_browser: cannot read " << pagePath << std::endl;
    return kExitScriptError;
  }
  // Reads the whole page as raw bytes.
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With no display, mSurface stays null: instances get a null surface, and the display queries in
  // npnGetValue fail.
  if (!mOptions.display.empty()) {
    std::string error;
    mSurface = X11Surface::open(mOptions.display, &error);
    if (!mSurface) {
      mErr << "tl_plugin_browser: " << error << std::endl;
      // A display that cannot be opened counts as a usage error, not a script error.
      return kExitUsage;
    }
  }
  if (!mLibraries.load(mOptions, mErr)) return kExitUsage;
  // If start() fails, the loop is skipped but the full teardown and exit-code checks below still
  // run.
  if (mPage.start(source, pagePath, mOptions.url)) {
    // Fractional seconds are kept to the millisecond, so 2.5 seconds gives a deadline 2500 ms from
    // now.
    auto deadline = MainLoop::Clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(mOptions.seconds * 1000));
    // Destroyed instances are erased only through afterEach, between tasks and timers, never
    // inside a plug-in call.
    mLoop.run(deadline, [this]() { return mPage.stopped(); },
              [this]() { eraseRemovedInstances(); });
  }

  // Teardown in a browser's order: elements, then the libraries, then the object check.
  for (auto& instance : mInstances) destroyInstance(instance.get());
  // This and shutdown() come before the object check, so references they give back are not
  // reported as leaks.
  mPage.dropAllProxies();
  mLibraries.shutdown();
  bool objectsOk = mObjects.check(mErr);
  mPage.end();
  mStreams.clear();
  mInstances.clear();
  mLibraries.unload();
  mSurface.reset();
  // Precedence: a failed object check beats a script failure, which beats the time limit; the
  // page's own code is returned only when all of them pass.
  if (!objectsOk) return kExitObjectCheck;
  if (mPage.failed()) return kExitScriptError;
  if (!mPage.exiting()) {
    mErr << "tl_plugin_browser: the page did not call exit() within " << mOptions.seconds << " s"
         << std::endl;
    return kExitTimeLimit;
  }
  return mPage.exitCode();
}

// Instances that are destroyed but not yet erased are skipped, so a removed element's NPP reads as
// dead at once.
PluginInstance* Browser::liveInstance(NPP npp) const {
  for (const auto& instance : mInstances) {
    if (instance->npp() == npp && !instance->destroyed()) return instance.get();
  }
  return nullptr;
}

// Liveness is checked first, so a freed object is never looked up as an owner.
PluginInstance* Browser::instanceOf(NPObject* element) const {
  if (!mObjects.isLive(element)) return nullptr;
  return liveInstance(mObjects.ownerOf(element));
}

// Only initializes the library for the type; no instance is made.
bool Browser::load(const std::string& mime, std::string* error) {
  return mLibraries.initializedFor(mime, error) != nullptr;
}

bool Browser::embed(const std::string& mime,
                    const std::vector<std::pair<std::string, std::string>>& params, int width,
                    int height, bool windowed, NPObject** scriptable, std::string* error) {
  PluginModule* module = mLibraries.initializedFor(mime, error);
  if (module == nullptr) return false;
  // In the table and admitted before NPP_New, which may already call back with its NPP.
  mInstances.push_back(std::make_unique<PluginInstance>(*module, mSurface.get()));
  PluginInstance* instance = mInstances.back().get();
  // Admitted before start(), so timers and async calls that NPP_New makes for this NPP are kept.
  mLoop.admit(instance->npp());
  if (!instance->start(mime, params, width, height, windowed, error)) {
    // What NPP_New asked for before it failed (URLs, timers, async calls) goes with the instance:
    // its NPP is freed with it.
    mStreams.abort(instance->npp(), instance->funcs());
    mLoop.drop(instance->npp());
    // Flags the table, so the next eraseRemovedInstances pass sweeps it.
    mInstancesRemoved = true;
    return false;
  }
  *scriptable = instance->scriptableObject();
  return true;
}

bool Browser::remove(NPObject* element) {
  PluginInstance* instance = instanceOf(element);
  if (instance == nullptr) return false;
  destroyInstance(instance);
  return true;
}

bool Browser::mouse(NPObject* element, const std::string& kind, int x, int y,
                    std::string* error) {
  PluginInstance* instance = instanceOf(element);
  if (instance == nullptr) {
    *error = "mouse: the element is gone";
    return false;
  }
  // One mouse clock is shared by every instance; each instance gets it by pointer, so it can move
  // the clock forward.
  return instance->mouse(kind, x, y, &mMouseTime, error);
}

bool Browser::reattach(NPObject* element, std::string* error) {
  PluginInstance* instance = instanceOf(element);
  if (instance == nullptr || !instance->windowed()) {
    *error = "reattach: not a live windowed element";
    return false;
  }
  instance->reattach();
  return true;
}

// Does nothing for an instance already destroyed, so the teardown loop in run() may meet instances
// that were removed before.
void Browser::destroyInstance(PluginInstance* instance) {
  if (instance == nullptr || instance->destroyed()) return;
  NPP npp = instance->npp();
  // Open streams end first, then timers and pending async calls go, then the instance.
  mStreams.abort(npp, instance->funcs());
  mLoop.drop(npp);
  // The instance goes before the page drops its proxies and before its window closes.
  instance->destroy();
  mInstancesRemoved = true;
  mPage.dropProxies(npp);
  instance->closeWindow();
}

// remove_if keeps the surviving instances in their order.
void Browser::eraseRemovedInstances() {
  if (!mInstancesRemoved) return;
  mInstancesRemoved = false;
  mInstances.erase(std::remove_if(mInstances.begin(), mInstances.end(),
                                  [](const std::unique_ptr<PluginInstance>& instance) {
                                    return instance->destroyed();
                                  }),
                   mInstances.end());
}

// Patterns are tried in option order; when two match, the earlier one's answer wins.
std::string Browser::proxyFor(const std::string& url) const {
  for (const auto& [pattern, answer] : mOptions.proxies) {
    if (urlMatchesPattern(pattern, url)) return answer;
  }
  return "DIRECT";
}

}  // namespace tlbrowser

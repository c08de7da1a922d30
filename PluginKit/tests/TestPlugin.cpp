// A small plug-in built with the kit, for the kit's and the test browser's tests: one method per
// argument kind, properties, events from worker threads, streams, proxy answers, and objects
// leaked or over-released on purpose.
#include "FBLog.h"
#include "FactoryBase.h"
#include "JSAPIAuto.h"
#include "KitLogWriter.h"
#include "JSObject.h"
#include "NPAPIBrowserHost.h"
#include "NPBrowser.h"
#include "PluginCore.h"
#include "SimpleStreamHelper.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {


// Threads that outlive their instance on purpose (they fire at an invalidated object); joined
// when the library shuts down.
struct LingeringThreads {
  // Guards only the vector; stop is atomic, so each loop reads it without taking the lock.
  std::mutex mutex;
  std::vector<std::thread> threads;  // guarded by mutex
  // Set once by joinAll; each fireForever loop checks it before every event it fires.
  std::atomic<bool> stop{false};
  void joinAll() {
    // Raised before the joins; without it the loops would never end and each join would block
    // forever.
    stop = true;
    std::vector<std::thread> all;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Takes the threads out under the lock and joins them after the lock is released, so a
      // fireForever call never waits behind a join.
      all.swap(threads);
    }
    for (auto& t : all) t.join();
  }
};
LingeringThreads gLingering;

// Xors each byte into the hash, then multiplies, with 32-bit wraparound; an empty buffer returns
// the start value unchanged.
uint32_t fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

class TestAPI : public FB::JSAPIAuto {
 public:
  // Only the names registered here reach script; a method of the class left out of this list is
  // not callable from the page.
  explicit TestAPI(FB::BrowserHostPtr host) : mHost(std::move(host)) {
    registerMethod("concat", FB::make_method(this, &TestAPI::concat));
    registerMethod("charCode", FB::make_method(this, &TestAPI::charCode));
    registerMethod("typeOf", FB::make_method(this, &TestAPI::typeOf));
    registerMethod("echo", FB::make_method(this, &TestAPI::echo));
    registerMethod("noArgs", FB::make_method(this, &TestAPI::noArgs));
    registerMethod("noop", FB::make_method(this, &TestAPI::noop));
    registerMethod("makeList", FB::make_method(this, &TestAPI::makeList));
    registerMethod("makeMap", FB::make_method(this, &TestAPI::makeMap));
    registerMethod("raise", FB::make_method(this, &TestAPI::raise));
    registerMethod("fireAndJoin", FB::make_method(this, &TestAPI::fireAndJoin));
    registerMethod("fireForever", FB::make_method(this, &TestAPI::fireForever));
    registerMethod("fire", FB::make_method(this, &TestAPI::fire));
    registerMethod("fireThenReuse", FB::make_method(this, &TestAPI::fireThenReuse));
    registerMethod("fetch", FB::make_method(this, &TestAPI::fetch));
    registerMethod("proxyFor", FB::make_method(this, &TestAPI::proxyFor));
    registerMethod("pageURL", FB::make_method(this, &TestAPI::pageURL));
    registerMethod("log", FB::make_method(this, &TestAPI::log));
    registerMethod("keep", FB::make_method(this, &TestAPI::keep));
    registerMethod("callKept", FB::make_method(this, &TestAPI::callKept));
    registerMethod("leakObject", FB::make_method(this, &TestAPI::leakObject));
    registerMethod("overRelease", FB::make_method(this, &TestAPI::overRelease));
    registerMethod("browserName", FB::make_method(this, &TestAPI::browserName));
    registerProperty("readOnly", [] { return FB::variant("fixed"); });
    // The setter converts whatever the page assigns to an int; readOnly has no setter at all.
    registerProperty("value", [this] { return FB::variant(mValue); },
                     [this](const FB::variant& v) { mValue = v.convertToInt(); });
  }

  std::string concat(const std::string& text, int number, bool flag, double real) {
    std::ostringstream out;
    // Default stream formatting is used, so concat("a", 2, true, 1.5) gives "a|2|true|1.5".
    out << text << "|" << number << "|" << (flag ? "true" : "false") << "|" << real;
    return out.str();
  }
  // Goes through unsigned char so bytes above 127 come back as 128 to 255, e.g. 0xE9 as 233 rather
  // than -23.
  int charCode(char c) { return static_cast<unsigned char>(c); }
  std::string typeOf(const FB::variant& value) { return value.typeName(); }
  FB::variant echo(const FB::variant& value) { return value; }
  std::string noArgs() { return "ok"; }
  void noop(const std::string&) {}
  FB::VariantList makeList() { return {FB::variant(1), FB::variant("two"), FB::variant(3.5), FB::variant(true)}; }
  FB::VariantMap makeMap() { return {{"a", FB::variant(1)}, {"b", FB::variant("x")}}; }
  void raise(const std::string& text) { throw FB::script_error(text); }

  // Fires `count` events from a worker thread and waits for it: the events are all queued before
  // this method returns, yet none may reach the page until the page's code has finished.
  void fireAndJoin(const std::string& name, int count) {
    // shared_from_this needs the object to be owned by a shared_ptr already, as createJSAPI makes
    // it; the copy in the lambda keeps it alive while the worker runs.
    auto self = std::static_pointer_cast<TestAPI>(shared_from_this());
    std::thread worker([self, name, count]() {
      for (int i = 0; i < count; ++i) self->fireEvent("on" + name, {FB::variant(i), FB::variant("from worker")});
    });
    // Joined before returning, so all count fireEvent calls have been made by the time the script
    // call ends.
    worker.join();
  }

  // Keeps firing from a thread that outlives the instance, at an object that gets invalidated.
  void fireForever(const std::string& name) {
    auto self = std::static_pointer_cast<TestAPI>(shared_from_this());
    // The lock covers only the push into the shared vector; the thread itself never takes it.
    std::lock_guard<std::mutex> lock(gLingering.mutex);
    // The captured self keeps the API object alive after its instance ends, until
    // globalPluginDeinitialize joins the thread.
    gLingering.threads.emplace_back([self, name]() {
      int i = 0;
      while (!gLingering.stop) {
        self->fireEvent("on" + name, {FB::variant(i++)});
        // About one event per millisecond until stop is raised.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  void fire(const std::string& name, const FB::variant& value) { fireEvent("on" + name, {value}); }

  // Fires "on<name>"(text, [{media: text}]) from a worker thread and, once the kit hands the
  // arguments back as delivered, overwrites both texts in place, as a reused buffer would be
  // written with the next frame, then fires "on<name>done".
  void fireThenReuse(const std::string& name, const std::string& text) {
    auto self = std::static_pointer_cast<TestAPI>(shared_from_this());
    std::thread worker([self, name, text]() {
      // The same text goes out twice: as the first argument and inside the list's only map, under
      // "media".
      FB::VariantList records{FB::variant(FB::VariantMap{{"media", FB::variant(text)}})};
      self->fireEvent("on" + name, {FB::variant(text), FB::variant(std::move(records))},
                      [self, name](FB::VariantList delivered) {
                        // Each delivered text is filled with '#' at its existing length, so "abc"
                        // becomes "###".
                        std::string& direct = delivered[0].get<std::string>();
                        std::fill(direct.begin(), direct.end(), '#');
                        FB::variant& record = delivered[1].get<FB::VariantList>()[0];
                        std::string& media = record.get<FB::VariantMap>()["media"].get<std::string>();
                        std::fill(media.begin(), media.end(), '#');
                        // Fired from the thread that runs this callback, after both texts have
                        // been overwritten.
                        self->fireEvent("on" + name + "done", {});
                      });
    });
    worker.join();
  }

  // Fires "onfetchData"(url) when the stream's first block arrives and "onfetched"(success,
  // size, hash, progress calls) when the stream completes.
  void fetch(const std::string& url) {
    // A weak pointer, so an unfinished stream does not keep the API alive; once it is gone,
    // neither callback fires anything.
    std::weak_ptr<FB::JSAPIAuto> weak = shared_from_this();
    // Shared by the handler, which counts data blocks, and the completion callback, which reports
    // that count.
    auto progressCalls = std::make_shared<int>(0);
    class Handler : public FB::SimpleStreamHelper {
     public:
      Handler(FB::HttpCallback cb, std::shared_ptr<int> calls, std::function<void()> firstBlock)
          : SimpleStreamHelper(std::move(cb), 4096), mCalls(std::move(calls)),
            mFirstBlock(std::move(firstBlock)) {}
      bool onStreamDataArrived(FB::BrowserStream* s, const void* d, size_t n, size_t o, double p) override {
        // The first block fires onfetchData before its data is handed on to the base helper.
        if (++*mCalls == 1) mFirstBlock();
        return SimpleStreamHelper::onStreamDataArrived(s, d, n, o, p);
      }
     private:
      std::shared_ptr<int> mCalls;
      std::function<void()> mFirstBlock;
    };
    auto handler = std::make_shared<Handler>(
        [weak, progressCalls](bool ok, const FB::HeaderMap&, const std::shared_ptr<uint8_t[]>& data, size_t size) {
          auto self = weak.lock();
          if (!self) return;
          char hash[16];
          // Eight hex digits plus the NUL fit in the 16 bytes; on failure the hash reads
          // "00000000" whatever data holds.
          std::snprintf(hash, sizeof hash, "%08x", ok ? fnv1a(data.get(), size) : 0u);
          self->fireEvent("onfetched", {FB::variant(ok), FB::variant(static_cast<int>(size)),
                                        FB::variant(std::string(hash)), FB::variant(*progressCalls)});
        },
        progressCalls,
        [weak, url]() {
          if (auto self = weak.lock()) self->fireEvent("onfetchData", {FB::variant(url)});
        });
    mHost->createStream(url, handler, false, false, 262144);
  }

  FB::VariantMap proxyFor(const std::string& url) {
    std::map<std::string, std::string> settings;
    bool answered = mHost->DetectProxySettings(settings, url);
    // The "answered" key is written last, so it replaces any setting of that name; with no
    // settings the result is just {"answered": false} or true.
    FB::VariantMap out(settings.begin(), settings.end());
    out["answered"] = FB::variant(answered);
    return out;
  }

  std::string pageURL() { return mHost->getPageURL(); }
  void log(const std::string& text) { mHost->htmlLog(text); }
  // Keeps a page object until the instance ends: the kit must release it then.
  void keep(const FB::variant& value) { mKept.push_back(value); }
  int callKept() {
    int called = 0;
    for (const auto& v : mKept) {
      // Only kept page objects whose default call succeeds are counted; each gets the count so
      // far, so the first success receives 0, the next 1.
      if (v.is<FB::JSObjectPtr>() && v.get<FB::JSObjectPtr>()->invokeDefault({FB::variant(called)}, nullptr)) ++called;
    }
    return called;
  }

  static NPClass sBareClass;
  void leakObject() {
    // static_pointer_cast does no check: this method and overRelease assume the host is an
    // NPAPIBrowserHost.
    auto host = std::static_pointer_cast<FB::NPAPIBrowserHost>(mHost);
    // The object is never released, so it stays with the instance's browser.
    FB::Npapi::browser().createobject(host->npp(), &sBareClass);
  }
  void overRelease() {
    auto host = std::static_pointer_cast<FB::NPAPIBrowserHost>(mHost);
    NPObject* object = FB::Npapi::browser().createobject(host->npp(), &sBareClass);
    FB::Npapi::browser().releaseobject(object);
    // createobject gave one reference and it is released twice, the over-release this method
    // exists for.
    FB::Npapi::browser().releaseobject(object);
  }
  std::string browserName() { return FB::PluginCore::getBrowserName(); }

 private:
  FB::BrowserHostPtr mHost;
  int mValue = 0;
  // Values passed to keep stay here until the TestAPI itself is destroyed.
  FB::VariantList mKept;
};

// The class version, then null for every hook, so the object has no behaviour of its own.
NPClass TestAPI::sBareClass = {NP_CLASS_STRUCT_VERSION, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr};

class TestPlugin : public FB::PluginCore {
 public:
  void onPluginReady() override {
    FB::VariantList params;
    // One "key=value" text per parameter, all sent together as the single argument of onready.
    for (const auto& [key, value] : getParams()) params.push_back(FB::variant(key + "=" + value.convertToString()));
    getRootJSAPI()->fireEvent("onready", {FB::variant(params)});
  }

  bool handleEvent(const FB::PluginEvent& event) override {
    static const char* const kNames[] = {"attached", "detached", "down", "up", "dblclick", "move"};
    // The name is looked up with the type's numeric value as the index into kNames.
    const char* name = kNames[static_cast<int>(event.type)];
    if (event.type == FB::PluginEvent::Type::WindowAttached ||
        event.type == FB::PluginEvent::Type::WindowDetached) {
      // Window events report whether a window handle is set (non-zero); every other type reports
      // its x and y instead.
      getRootJSAPI()->fireEvent("onwindow", {FB::variant(name), FB::variant(event.window != 0)});
    } else {
      getRootJSAPI()->fireEvent("onmouse", {FB::variant(name), FB::variant(event.x), FB::variant(event.y)});
    }
    // Every event is reported as handled, whatever its type.
    return true;
  }

 protected:
  // Each plugin instance gets its own TestAPI, bound to that instance's host.
  FB::JSAPIPtr createJSAPI() override { return std::make_shared<TestAPI>(getHost()); }
};

class TestFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override {
    // Only this exact MIME type gets a plugin; any other gives nullptr.
    if (mimetype == "application/x-kit-test") return std::make_shared<TestPlugin>();
    return nullptr;
  }
  // Stops and joins the threads fireForever left running before the library goes away.
  void globalPluginDeinitialize() override { gLingering.joinAll(); }
};

}  // namespace

FB::FactoryBasePtr getFactoryInstance() {
  // Built on the first call; each later call returns the same factory.
  static FB::FactoryBasePtr factory = std::make_shared<TestFactory>();
  return factory;
}

const FB::PluginInfo& getPluginInfo() {
  // The MIME text pairs the type with its description, separated by "::".
  static const FB::PluginInfo info{"Kit test plug-in", "The plug-in kit's test plug-in",
                                   "application/x-kit-test::Kit test plug-in", "1.0"};
  return info;
}

namespace FB {
namespace Log {
// Nothing to set up here: the writer is made when the first line is logged.
void initLogging() {}
void stopLogging() {}
// Kit lines go through the plug-ins' log writer, as a plug-in's do, into an "FBLog-" file in the
// folder named by PLUGINKIT_TEST_LOG, when set.
void log(const std::string& level, const std::string& category, const std::string& message,
         const char* file, int line, const char* function) {
  // Read on every call; when unset, the line is dropped before any writer exists.
  const char* folder = std::getenv("PLUGINKIT_TEST_LOG");
  if (folder == nullptr) return;
  // Never destroyed: the kit may log until the process ends.
  static KitLogWriter* const writer = new KitLogWriter(KitLogWriter::kFBLog, folder);
  // The folder is the one seen when the writer was first built; a later change of the variable
  // does not move the file.
  writer->log(level, category, message, file, line, function);
}
}  // namespace Log
}  // namespace FB

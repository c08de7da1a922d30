/*
 * Implements a scripting object whose members come from tables of named method and property
 * functors, plus the event plumbing each such object carries. The constructor registers
 * attachEvent/detachEvent and addEventListener/removeEventListener. All four feed addHandler and
 * removeHandler, which keep a map from event name to a list of handlers. fireEvent reads validity
 * and the host under the mutex, then hands deliverEvent to the host's main-thread queue, where
 * each handler is called. invalidate() stops further delivery and drops the handlers.
 */
#include "JSAPIAuto.h"

#include "BrowserHost.h"
#include "FBLog.h"
#include "JSObject.h"

#include <algorithm>

namespace FB {

namespace detail {
// A script call must pass exactly the expected count. Too few reports the first missing position:
// one argument where two are expected gives "Argument 2 is not optional."
void checkArgumentCount(size_t given, size_t expected) {
  if (given < expected) {
    throw script_error("Error: Argument " + std::to_string(given + 1) + " is not optional.");
  }
  if (given > expected) {
    throw script_error("Too many arguments, expected " + std::to_string(expected) + ".");
  }
}
}  // namespace detail

namespace {
const std::string kEventPrefix = "on";

// Handlers match by the identity of the page object, not by variant equality; a value that is not
// an object never matches.
bool sameHandler(const variant& a, const variant& b) {
  return a.is<JSObjectPtr>() && b.is<JSObjectPtr>() &&
         a.get<JSObjectPtr>()->identity() == b.get<JSObjectPtr>()->identity();
}
}  // namespace

JSAPIAuto::JSAPIAuto() {
  registerMethod("attachEvent", [this](const VariantList& args) {
    detail::checkArgumentCount(args.size(), 2);
    addHandler(detail::convertArgument<std::string>(args, 0), args[1]);
    return variant();
  });
  registerMethod("detachEvent", [this](const VariantList& args) {
    detail::checkArgumentCount(args.size(), 2);
    removeHandler(detail::convertArgument<std::string>(args, 0), args[1]);
    return variant();
  });
  // addEventListener(name, fn[, useCapture]): the page's DOM form, without the "on".
  auto listener = [this](bool add) {
    return [this, add](const VariantList& args) {
      // Takes 2 or 3 arguments and ignores the third (useCapture). A count outside that range
      // calls checkArgumentCount only for its error text, so 4 arguments report "expected 3".
      if (args.size() < 2) detail::checkArgumentCount(args.size(), 2);
      if (args.size() > 3) detail::checkArgumentCount(args.size(), 3);
      std::string fullName = kEventPrefix + detail::convertArgument<std::string>(args, 0);
      if (add) {
        addHandler(fullName, args[1]);
      } else {
        removeHandler(fullName, args[1]);
      }
      return variant();
    };
  };
  registerMethod("addEventListener", listener(true));
  registerMethod("removeEventListener", listener(false));
}

JSAPIAuto::~JSAPIAuto() = default;

// Registering a name again replaces the earlier functor.
void JSAPIAuto::registerMethod(const std::string& name, CallMethodFunctor method) {
  mMethods[name] = std::move(method);
}

void JSAPIAuto::registerProperty(const std::string& name, GetPropFunctor getter,
                                 SetPropFunctor setter) {
  mProperties[name] = Property{std::move(getter), std::move(setter)};
}

bool JSAPIAuto::hasMethod(const std::string& name) const { return mMethods.count(name) != 0; }
bool JSAPIAuto::hasProperty(const std::string& name) const { return mProperties.count(name) != 0; }

variant JSAPIAuto::invoke(const std::string& name, const VariantList& args) {
  auto it = mMethods.find(name);
  if (it == mMethods.end()) throw script_error("Method " + name + " does not exist");
  return it->second(args);
}

variant JSAPIAuto::getProperty(const std::string& name) {
  auto it = mProperties.find(name);
  if (it == mProperties.end()) throw script_error("Property " + name + " does not exist");
  return it->second.getter();
}

void JSAPIAuto::setProperty(const std::string& name, const variant& value) {
  auto it = mProperties.find(name);
  if (it == mProperties.end()) throw script_error("Property " + name + " does not exist");
  // A property registered without a setter is read-only.
  if (!it->second.setter) throw script_error("Property " + name + " is read-only");
  it->second.setter(value);
}

// Methods are listed first, then properties; a name present in both maps appears twice.
std::vector<std::string> JSAPIAuto::getMemberNames() const {
  std::vector<std::string> names;
  for (const auto& entry : mMethods) names.push_back(entry.first);
  for (const auto& entry : mProperties) names.push_back(entry.first);
  return names;
}

void JSAPIAuto::setHost(const std::shared_ptr<BrowserHost>& host) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHost = host;
}

void JSAPIAuto::invalidate() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mValid = false;
  }
  // The handlers are page objects: released here, on the main thread, while the browser still
  // knows them.
  mHandlers.clear();
}

bool JSAPIAuto::isValid() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mValid;
}

void JSAPIAuto::fireEvent(const std::string& fullName, VariantList args) {
  fireEvent(fullName, std::move(args), nullptr);
}

void JSAPIAuto::fireEvent(const std::string& fullName, VariantList args,
                          std::function<void(VariantList)> delivered) {
  std::shared_ptr<BrowserHost> host;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // An invalid object or a vanished host drops the event silently. The host is held as a shared
    // pointer so it stays alive while the task is queued.
    if (!mValid) return;
    host = mHost.lock();
  }
  if (!host) return;
  // A weak reference: a queued event must not keep a released object alive, and finds it gone.
  std::weak_ptr<JSAPIAuto> weakSelf = weak_from_this();
  // The delivered callback runs even when the object is gone, and it receives the arguments after
  // the handlers have run.
  host->scheduleOnMainThread([weakSelf, fullName, args = std::move(args), delivered = std::move(delivered)]() mutable {
    if (auto self = weakSelf.lock()) self->deliverEvent(fullName, args);
    if (delivered) delivered(std::move(args));
  });
}

void JSAPIAuto::deliverEvent(const std::string& fullName, const VariantList& args) {
  // Validity is checked again because invalidate may run between scheduling and delivery. It is
  // also checked before each handler, since a handler's call may lead to invalidation.
  if (!isValid()) return;
  auto it = mHandlers.find(fullName);
  if (it == mHandlers.end()) return;
  // A copy: a handler may add or remove handlers while it runs.
  std::vector<variant> handlers = it->second;
  std::shared_ptr<BrowserHost> host;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    host = mHost.lock();
  }
  for (const variant& handler : handlers) {
    if (!isValid()) return;
    variant ignored;
    // A failed call is logged and reported in the page's log, and the remaining handlers still
    // run. Return values are discarded.
    if (!handler.get<JSObjectPtr>()->invokeDefault(args, &ignored)) {
      FBLOG_WARN("JSAPIAuto", "A handler of " << fullName << " failed");
      if (host) host->htmlLog("Error calling javascript function, ");
    }
  }
}

void JSAPIAuto::addHandler(const std::string& fullName, const variant& handler) {
  // A non-object handler is rejected with the same error form that a failed argument conversion
  // gives.
  if (!handler.is<JSObjectPtr>()) {
    throw script_error("Invalid argument conversion from " + std::string(handler.typeName()) +
                       " to object at argument 2");
  }
  auto& list = mHandlers[fullName];
  for (const variant& present : list) {
    if (sameHandler(present, handler)) return;  // added once, as the DOM does
  }
  list.push_back(handler);
}

void JSAPIAuto::removeHandler(const std::string& fullName, const variant& handler) {
  auto it = mHandlers.find(fullName);
  if (it == mHandlers.end()) return;
  auto& list = it->second;
  // Removes every matching entry and ignores an unknown name or handler. The name's list stays,
  // possibly empty.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&handler](const variant& present) { return sameHandler(present, handler); }),
             list.end());
}

}  // namespace FB

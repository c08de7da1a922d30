/*
 * Implements the NPClass callbacks through which the page scripts a JSAPI object. create has the
 * browser allocate an NPScriptObject, then attaches the JSAPI and a weak host. Each page call
 * first checks through live that the object is not invalidated, the host is not shut down and the
 * API is valid. It converts NPVariants to variants, and guarded turns thrown exceptions into page
 * exceptions.
 */
#include "NPScriptObject.h"

#include "FBLog.h"
#include "NPAPIBrowserHost.h"
#include "NPBrowser.h"
#include "NPJSObject.h"

#include <cstring>

namespace FB {

using Npapi::browser;

namespace {

// Every object of sClass comes from allocate, so the cast holds.
NPScriptObject* self(NPObject* object) { return static_cast<NPScriptObject*>(object); }

NPObject* allocate(NPP, NPClass*) { return new NPScriptObject(); }
void deallocate(NPObject* object) { delete self(object); }
void invalidate(NPObject* object) {
  // After invalidation live fails, so every later call returns false.
  self(object)->api.reset();
  self(object)->host.reset();
}

// The scripting object and host when both are still there.
bool live(NPObject* object, JSAPIPtr* api, std::shared_ptr<NPAPIBrowserHost>* host) {
  *api = self(object)->api;
  *host = self(object)->host.lock();
  // isValid is checked on every call, so an API that became invalid rejects page calls even before
  // invalidation.
  return *api && *host && !(*host)->isShutDown() && (*api)->isValid();
}

bool hasMethod(NPObject* object, NPIdentifier name) {
  JSAPIPtr api;
  std::shared_ptr<NPAPIBrowserHost> host;
  return live(object, &api, &host) && api->hasMethod(Npapi::identifierName(name));
}

bool hasProperty(NPObject* object, NPIdentifier name) {
  JSAPIPtr api;
  std::shared_ptr<NPAPIBrowserHost> host;
  return live(object, &api, &host) && api->hasProperty(Npapi::identifierName(name));
}

// Runs one page request; a script error or any other exception becomes the page's exception.
template <class Fn>
bool guarded(NPObject* object, Fn&& fn) {
  try {
    // The message of any script_error or std::exception becomes the page's exception, and the call
    // returns false.
    return fn();
  } catch (const script_error& e) {
    browser().setexception(object, e.what());
  } catch (const std::exception& e) {
    browser().setexception(object, e.what());
  }
  return false;
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
  JSAPIPtr api;
  std::shared_ptr<NPAPIBrowserHost> host;
  if (!live(object, &api, &host)) return false;
  return guarded(object, [&]() {
    VariantList list;
    list.reserve(argCount);
    for (uint32_t i = 0; i < argCount; ++i) list.push_back(Npapi::toVariant(host, args[i]));
    variant answer = api->invoke(Npapi::identifierName(name), list);
    // Returns false when the answer cannot be expressed as an NPVariant.
    return Npapi::toNPVariant(host, answer, result);
  });
}

// The object cannot be called as a function.
bool invokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
  JSAPIPtr api;
  std::shared_ptr<NPAPIBrowserHost> host;
  if (!live(object, &api, &host)) return false;
  return guarded(object, [&]() {
    return Npapi::toNPVariant(host, api->getProperty(Npapi::identifierName(name)), result);
  });
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
  JSAPIPtr api;
  std::shared_ptr<NPAPIBrowserHost> host;
  if (!live(object, &api, &host)) return false;
  return guarded(object, [&]() {
    // Setting reports success unless the JSAPI throws.
    api->setProperty(Npapi::identifierName(name), Npapi::toVariant(host, *value));
    return true;
  });
}

// Deleting a member from the page always fails.
bool removeProperty(NPObject*, NPIdentifier) { return false; }

bool enumerate(NPObject* object, NPIdentifier** ids, uint32_t* count) {
  JSAPIPtr api;
  std::shared_ptr<NPAPIBrowserHost> host;
  if (!live(object, &api, &host)) return false;
  std::vector<std::string> names = api->getMemberNames();
  // The browser frees the array with NPN_MemFree.
  auto* out = static_cast<NPIdentifier*>(
      browser().memalloc(static_cast<uint32_t>(sizeof(NPIdentifier) * (names.empty() ? 1 : names.size()))));
  // At least one slot is allocated, so an object with no members still gets a non-null array with
  // a count of 0.
  if (out == nullptr) return false;
  for (size_t i = 0; i < names.size(); ++i) out[i] = Npapi::stringIdentifier(names[i]);
  *ids = out;
  *count = static_cast<uint32_t>(names.size());
  return true;
}

// Using new on the object always fails.
bool construct(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

}  // namespace

NPClass NPScriptObject::sClass = {NP_CLASS_STRUCT_VERSION, allocate, deallocate, invalidate,
                                  hasMethod, invoke, invokeDefault, hasProperty, getProperty,
                                  setProperty, removeProperty, enumerate, construct};

NPScriptObject* NPScriptObject::create(NPP npp, const std::shared_ptr<NPAPIBrowserHost>& host,
                                       const JSAPIPtr& api) {
  // createobject calls allocate above, so the result is already an NPScriptObject holding one
  // reference.
  NPObject* object = browser().createobject(npp, &sClass);
  if (object == nullptr) return nullptr;
  NPScriptObject* scriptObject = self(object);
  scriptObject->api = api;
  scriptObject->host = host;
  // The JSAPI also learns the host it will use.
  api->setHost(host);
  return scriptObject;
}

}  // namespace FB

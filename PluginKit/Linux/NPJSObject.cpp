#include "NPJSObject.h"

#include "NPAPIBrowserHost.h"
#include "NPBrowser.h"

#include <cstring>
#include <vector>

namespace FB {

using Npapi::browser;

NPJSObject::NPJSObject(const std::shared_ptr<NPAPIBrowserHost>& host, NPObject* object)
    : mHost(host), mNpp(host->npp()), mObject(object), mIdentity(object) {}

NPJSObject::~NPJSObject() {
  if (auto host = mHost.lock()) host->forgetObject(this);
}

namespace {

// Arguments converted for one call, released again after it. The browser only reads arguments
// and property values during the call and copies what it keeps, and the caller keeps its own
// (NPN_Invoke and NPN_SetProperty leave them the caller's), so a text is lent from the variant
// rather than copied into browser memory first: a picture's text of a sharing update is ~700 KiB,
// and that copy a block the browser's allocator would get and give back on every frame.
class NPArgs {
 public:
  NPArgs(const std::shared_ptr<NPAPIBrowserHost>& host, const VariantList& args)
      : mValues(args.size()) {
    for (size_t i = 0; i < args.size(); ++i) convert(host, args[i], &mValues[i]);
  }
  // One value, converted without first copying it into a list.
  NPArgs(const std::shared_ptr<NPAPIBrowserHost>& host, const variant& value) : mValues(1) {
    convert(host, value, &mValues[0]);
  }
  ~NPArgs() {
    // A lent text is the variant's, not the browser's to free.
    for (NPVariant& value : mValues) {
      if (value.type != NPVariantType_String) browser().releasevariantvalue(&value);
    }
  }
  NPArgs(const NPArgs&) = delete;
  NPArgs& operator=(const NPArgs&) = delete;
  const NPVariant* data() const { return mValues.data(); }
  uint32_t size() const { return static_cast<uint32_t>(mValues.size()); }

 private:
  // `in` outlives the call (the caller's list or value), so its text can be lent.
  static void convert(const std::shared_ptr<NPAPIBrowserHost>& host, const variant& in, NPVariant* out) {
    if (in.is<std::string>()) {
      const std::string& text = in.get<std::string>();
      out->type = NPVariantType_String;
      out->value.stringValue.UTF8Characters = text.c_str();
      out->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
      return;
    }
    if (!Npapi::toNPVariant(host, in, out)) out->type = NPVariantType_Void;
  }

  std::vector<NPVariant> mValues;
};

// Takes over a result variant the browser handed us.
void takeResult(const std::shared_ptr<NPAPIBrowserHost>& host, NPVariant* out, variant* result) {
  if (result != nullptr) *result = Npapi::toVariant(host, *out);
  browser().releasevariantvalue(out);
}

}  // namespace

bool NPJSObject::callWith(const VariantList& args, variant* result,
                          bool (*call)(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*,
                                       void*),
                          void* context) {
  auto host = mHost.lock();
  if (!host || mObject == nullptr || host->isShutDown()) return false;
  NPArgs npArgs(host, args);
  NPVariant out;
  out.type = NPVariantType_Void;
  if (!call(mNpp, mObject, npArgs.data(), npArgs.size(), &out, context)) return false;
  takeResult(host, &out, result);
  return true;
}

bool NPJSObject::invokeDefault(const VariantList& args, variant* result) {
  return callWith(args, result,
                  [](NPP npp, NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r, void*) {
                    return browser().invokeDefault(npp, o, a, n, r);
                  },
                  nullptr);
}

bool NPJSObject::invoke(const std::string& name, const VariantList& args, variant* result) {
  NPIdentifier id = Npapi::stringIdentifier(name);
  return callWith(args, result,
                  [](NPP npp, NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r, void* c) {
                    return browser().invoke(npp, o, static_cast<NPIdentifier>(c), a, n, r);
                  },
                  id);
}

bool NPJSObject::getProperty(const std::string& name, variant* result) {
  auto host = mHost.lock();
  if (!host || mObject == nullptr || host->isShutDown()) return false;
  NPVariant out;
  out.type = NPVariantType_Void;
  if (!browser().getproperty(mNpp, mObject, Npapi::stringIdentifier(name), &out)) return false;
  takeResult(host, &out, result);
  return true;
}

bool NPJSObject::setProperty(const std::string& name, const variant& value) {
  auto host = mHost.lock();
  if (!host || mObject == nullptr || host->isShutDown()) return false;
  NPArgs one(host, value);
  return browser().setproperty(mNpp, mObject, Npapi::stringIdentifier(name), one.data());
}

bool NPJSObject::setIndex(int32_t index, const variant& value) {
  auto host = mHost.lock();
  if (!host || mObject == nullptr || host->isShutDown()) return false;
  NPArgs one(host, value);
  return browser().setproperty(mNpp, mObject, browser().getintidentifier(index), one.data());
}

namespace Npapi {

variant toVariant(const std::shared_ptr<NPAPIBrowserHost>& host, const NPVariant& in) {
  switch (in.type) {
    case NPVariantType_Void: return variant();
    case NPVariantType_Null: return variant(NullValue{});
    case NPVariantType_Bool: return variant(in.value.boolValue);
    case NPVariantType_Int32: return variant(static_cast<int>(in.value.intValue));
    case NPVariantType_Double: return variant(in.value.doubleValue);
    case NPVariantType_String:
      return variant(std::string(in.value.stringValue.UTF8Characters,
                                 in.value.stringValue.UTF8Length));
    case NPVariantType_Object:
      if (in.value.objectValue == nullptr) return variant(NullValue{});
      return variant(host->wrapObject(in.value.objectValue, false));
  }
  return variant();
}

namespace {
// A new page object made by calling the window's constructor function `name`.
std::shared_ptr<NPJSObject> newPageObject(const std::shared_ptr<NPAPIBrowserHost>& host,
                                          const char* name) {
  JSObjectPtr window = host->getDOMWindow();
  variant made;
  if (!window || !window->invoke(name, VariantList(), &made) || !made.is<JSObjectPtr>()) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<NPJSObject>(made.get<JSObjectPtr>());
}
}  // namespace

bool toNPVariant(const std::shared_ptr<NPAPIBrowserHost>& host, const variant& in,
                 NPVariant* out) {
  out->type = NPVariantType_Void;
  switch (in.type()) {
    case variant::Type::Void: return true;
    case variant::Type::Null: out->type = NPVariantType_Null; return true;
    case variant::Type::Bool:
      out->type = NPVariantType_Bool;
      out->value.boolValue = in.get<bool>();
      return true;
    case variant::Type::Int:
      out->type = NPVariantType_Int32;
      out->value.intValue = in.get<int>();
      return true;
    case variant::Type::Double:
      out->type = NPVariantType_Double;
      out->value.doubleValue = in.get<double>();
      return true;
    case variant::Type::String: {
      const std::string& text = in.get<std::string>();
      // Browser memory: the receiver frees it with NPN_ReleaseVariantValue.
      char* copy = copyToBrowserMemory(text);
      if (copy == nullptr) return false;
      out->type = NPVariantType_String;
      out->value.stringValue.UTF8Characters = copy;
      out->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
      return true;
    }
    case variant::Type::Object: {
      auto object = std::dynamic_pointer_cast<NPJSObject>(in.get<JSObjectPtr>());
      if (!object || object->object() == nullptr) return false;
      out->type = NPVariantType_Object;
      out->value.objectValue = browser().retainobject(object->object());
      return true;
    }
    case variant::Type::List: {
      auto array = newPageObject(host, "Array");
      if (!array) return false;
      const VariantList& list = in.get<VariantList>();
      for (size_t i = 0; i < list.size(); ++i) array->setIndex(static_cast<int32_t>(i), list[i]);
      return toNPVariant(host, variant(JSObjectPtr(array)), out);
    }
    case variant::Type::Map: {
      auto object = newPageObject(host, "Object");
      if (!object) return false;
      for (const auto& [key, value] : in.get<VariantMap>()) object->setProperty(key, value);
      return toNPVariant(host, variant(JSObjectPtr(object)), out);
    }
  }
  return false;
}

}  // namespace Npapi
}  // namespace FB

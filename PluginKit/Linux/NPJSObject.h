#pragma once

#include "JSObject.h"
#include "NPApi.h"

#include <memory>

namespace FB {

class NPAPIBrowserHost;

// A page object held by the plug-in: one browser reference, released when the handle dies (on
// the main thread, see JSObject) or when the instance shuts down. Made by NPAPIBrowserHost only.
class NPJSObject : public JSObject {
 public:
  NPJSObject(const std::shared_ptr<NPAPIBrowserHost>& host, NPObject* object);
  ~NPJSObject() override;

  bool invokeDefault(const VariantList& args, variant* result) override;
  bool invoke(const std::string& name, const VariantList& args, variant* result) override;
  bool getProperty(const std::string& name, variant* result) override;
  bool setProperty(const std::string& name, const variant& value) override;
  bool setIndex(int32_t index, const variant& value);
  const void* identity() const override { return mIdentity; }

  // The object, or null after the instance's shutdown. Main thread.
  NPObject* object() const { return mObject; }
  // Called by the host (holding its object lock) when it released the object itself.
  void detach() { mObject = nullptr; }

 private:
  bool callWith(const VariantList& args, variant* result,
                bool (*call)(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*, void*),
                void* context);

  std::weak_ptr<NPAPIBrowserHost> mHost;
  NPP mNpp;
  NPObject* mObject;
  const void* mIdentity;  // the object's address, kept after a detach
};

namespace Npapi {
// NPVariant -> variant; objects become retained handles.
variant toVariant(const std::shared_ptr<NPAPIBrowserHost>& host, const NPVariant& in);
// variant -> NPVariant owned by the receiver (text in browser memory, objects retained; lists
// and maps become new page arrays and objects). False when the value cannot be expressed.
bool toNPVariant(const std::shared_ptr<NPAPIBrowserHost>& host, const variant& in, NPVariant* out);
}  // namespace Npapi

}  // namespace FB

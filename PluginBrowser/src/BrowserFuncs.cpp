// The browser's NPN function table: plain C functions over the running Browser.
#include "Browser.h"
#include "X11Surface.h"

#include <cstdlib>
#include <cstring>

namespace tlbrowser {

namespace {

// Dereferences the current browser without checking it, so each function below may run only while
// a Browser exists.
Browser& B() { return *Browser::current(); }

// Both GetURL forms come here. An NPP that is not a live instance is refused before the stream
// loader sees it.
NPError getURL(NPP npp, const char* url, const char* target, bool notify, void* notifyData) {
  if (!B().isInstance(npp)) return NPERR_INVALID_INSTANCE_ERROR;
  return B().streams().open(npp, url, target, notify, notifyData);
}
NPError npnGetURL(NPP npp, const char* url, const char* target) {
  return getURL(npp, url, target, false, nullptr);
}
NPError npnGetURLNotify(NPP npp, const char* url, const char* target, void* notifyData) {
  return getURL(npp, url, target, true, notifyData);
}
NPError npnPostURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
  return NPERR_GENERIC_ERROR;  // no page posts here
}
NPError npnPostURLNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
  return NPERR_GENERIC_ERROR;
}
// Byte-range reads, streams made by the plug-in and writes are refused with fixed values. A write
// returning -1 tells the plug-in that nothing was taken.
NPError npnRequestRead(NPStream*, NPByteRange*) { return NPERR_STREAM_NOT_SEEKABLE; }
NPError npnNewStream(NPP, NPMIMEType, const char*, NPStream**) { return NPERR_GENERIC_ERROR; }
int32_t npnWrite(NPP, NPStream*, int32_t, void*) { return -1; }
NPError npnDestroyStream(NPP, NPStream*, NPReason) { return NPERR_GENERIC_ERROR; }
void npnStatus(NPP, const char*) {}
// Points into the const options, so the string stays valid for the browser's whole life.
const char* npnUserAgent(NPP) { return B().options().userAgent.c_str(); }
// Plain malloc/free: plug-ins mix these with their own allocator more often than they should.
void* npnMemAlloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
// Pairs with npnMemAlloc. The strings that npnUTF8FromIdentifier and npnGetValueForURL hand out
// must come back through here.
void npnMemFree(void* p) { std::free(p); }
// Nothing is cached, so it reports zero bytes freed.
uint32_t npnMemFlush(uint32_t) { return 0; }
void npnReloadPlugins(NPBool) {}
void* npnGetJavaEnv() { return nullptr; }
void* npnGetJavaPeer(NPP) { return nullptr; }

// A null out-pointer fails for every variable, before the variable is looked at.
NPError npnGetValue(NPP npp, NPNVariable variable, void* value) {
  if (value == nullptr) return NPERR_INVALID_PARAM;
  X11Surface* surface = B().surface();
  switch (variable) {
    // Both window-system answers need the surface, so they fail when no display was opened.
    case NPNVxDisplay:
      if (surface == nullptr) return NPERR_GENERIC_ERROR;
      *static_cast<void**>(value) = surface->display();
      return NPERR_NO_ERROR;
    case NPNVnetscapeWindow:
      if (surface == nullptr) return NPERR_GENERIC_ERROR;
      *static_cast<unsigned long*>(value) = surface->topWindow();
      return NPERR_NO_ERROR;
    // The toolkit answer is fixed at GTK2, with or without a display.
    case NPNVToolkit:
      *static_cast<NPNToolkitType*>(value) = NPNVGtk2;
      return NPERR_NO_ERROR;
    // Both JavaScript and windowless mode are reported as supported.
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsWindowless:
      *static_cast<NPBool*>(value) = 1;
      return NPERR_NO_ERROR;
    case NPNVSupportsXEmbedBool:  // plain X child windows only
    case NPNVprivateModeBool:
    case NPNVisOfflineBool:
      *static_cast<NPBool*>(value) = 0;
      return NPERR_NO_ERROR;
    // The only variable here that checks the NPP. A missing window object is still written out as
    // null, with an error.
    case NPNVWindowNPObject: {
      if (!B().isInstance(npp)) return NPERR_INVALID_INSTANCE_ERROR;
      NPObject* window = B().page().windowObject();
      *static_cast<NPObject**>(value) = window;
      return window ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    // Any variable not listed fails without writing to value.
    default:
      return NPERR_GENERIC_ERROR;
  }
}

// Accepts every setting and keeps none of them.
NPError npnSetValue(NPP, NPPVariable, void*) { return NPERR_NO_ERROR; }
// Drawing requests are ignored, as is a forced redraw.
void npnInvalidateRect(NPP, NPRect*) {}
void npnInvalidateRegion(NPP, NPRegion) {}
void npnForceRedraw(NPP) {}

// A null name gives a null identifier. The same name always gives the same pointer, because the
// table interns it.
NPIdentifier npnGetStringIdentifier(const NPUTF8* name) {
  return name ? B().identifiers().forString(name) : nullptr;
}
void npnGetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
  // Each name goes through the single form, so a null name gives a null entry; a count of zero or
  // less writes nothing.
  for (int32_t i = 0; i < count; ++i) ids[i] = npnGetStringIdentifier(names[i]);
}
NPIdentifier npnGetIntIdentifier(int32_t value) { return B().identifiers().forInt(value); }
bool npnIdentifierIsString(NPIdentifier id) { return B().identifiers().isString(id); }
// Returns a fresh copy from npnMemAlloc, which the plug-in must free with NPN_MemFree. Integer and
// null identifiers give null.
NPUTF8* npnUTF8FromIdentifier(NPIdentifier id) {
  if (!B().identifiers().isString(id)) return nullptr;
  std::string text = B().identifiers().text(id);
  auto* copy = static_cast<NPUTF8*>(npnMemAlloc(static_cast<uint32_t>(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}
// String and null identifiers give INT32_MIN.
int32_t npnIntFromIdentifier(NPIdentifier id) { return B().identifiers().intValue(id); }

// Creation, retain and release all go through the object table, which tracks liveness and reports
// misuse at the end.
NPObject* npnCreateObject(NPP npp, NPClass* cls) { return B().objects().create(npp, cls); }
NPObject* npnRetainObject(NPObject* object) { return B().objects().retain(object); }
void npnReleaseObject(NPObject* object) { B().objects().release(object); }

// Checks the object, then dispatches to its class, as browsers do.
NPClass* classOf(NPObject* object) {
  // A freed or unknown object gives no class, so the dispatchers below return false without
  // touching its memory.
  return object != nullptr && B().objects().isLive(object) ? object->_class : nullptr;
}

bool npnInvoke(NPP, NPObject* object, NPIdentifier method, const NPVariant* args,
               uint32_t count, NPVariant* result) {
  NPClass* cls = classOf(object);
  // Set to void before the class runs, so a caller that releases the result after a failure
  // releases nothing.
  if (result) result->type = NPVariantType_Void;
  return cls && cls->invoke && cls->invoke(object, method, args, count, result);
}
bool npnInvokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t count,
                      NPVariant* result) {
  NPClass* cls = classOf(object);
  if (result) result->type = NPVariantType_Void;
  return cls && cls->invokeDefault && cls->invokeDefault(object, args, count, result);
}
bool npnGetProperty(NPP, NPObject* object, NPIdentifier name, NPVariant* result) {
  NPClass* cls = classOf(object);
  if (result) result->type = NPVariantType_Void;
  return cls && cls->getProperty && cls->getProperty(object, name, result);
}
bool npnSetProperty(NPP, NPObject* object, NPIdentifier name, const NPVariant* value) {
  NPClass* cls = classOf(object);
  return cls && cls->setProperty && cls->setProperty(object, name, value);
}
bool npnRemoveProperty(NPP, NPObject* object, NPIdentifier name) {
  NPClass* cls = classOf(object);
  return cls && cls->removeProperty && cls->removeProperty(object, name);
}
bool npnHasProperty(NPP, NPObject* object, NPIdentifier name) {
  NPClass* cls = classOf(object);
  return cls && cls->hasProperty && cls->hasProperty(object, name);
}
bool npnHasMethod(NPP, NPObject* object, NPIdentifier name) {
  NPClass* cls = classOf(object);
  return cls && cls->hasMethod && cls->hasMethod(object, name);
}
bool npnEnumerate(NPP, NPObject* object, NPIdentifier** ids, uint32_t* count) {
  NPClass* cls = classOf(object);
  // Enumerate and construct are read only from class structs new enough to have those fields;
  // older NPClass structs end before them.
  return cls && cls->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && cls->enumerate &&
         cls->enumerate(object, ids, count);
}
bool npnConstruct(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
  NPClass* cls = classOf(object);
  return cls && cls->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR && cls->construct &&
         cls->construct(object, args, count, result);
}
// Always fails, with a void result.
bool npnEvaluate(NPP, NPObject*, NPString*, NPVariant* result) {
  if (result) result->type = NPVariantType_Void;
  return false;  // pages here are one script; nothing is evaluated on a plug-in's behalf
}

// Strings are freed with npnMemFree and objects are released; other types hold nothing. The type
// is reset to void, so a second release does nothing.
void npnReleaseVariantValue(NPVariant* variant) {
  if (variant == nullptr) return;
  if (variant->type == NPVariantType_String) {
    npnMemFree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
  } else if (variant->type == NPVariantType_Object) {
    npnReleaseObject(variant->value.objectValue);
  }
  variant->type = NPVariantType_Void;
}

void npnSetException(NPObject*, const NPUTF8* message) {
  // A null message is stored as an empty one.
  B().objects().setException(message ? message : "");
}

void npnPushPopupsEnabledState(NPP, NPBool) {}
void npnPopPopupsEnabledState(NPP) {}

// The one NPN call allowed off the main thread.
void npnPluginThreadAsyncCall(NPP npp, NPPluginThreadAsyncCallFunc func, void* data) {
  // Liveness is not checked here, off the main thread. post() tests admission under its lock, and
  // drops the task if the NPP is dropped before it runs.
  if (npp == nullptr || func == nullptr) return;
  B().loop().post(npp, [func, data]() { func(data); });
}

NPError npnGetValueForURL(NPP npp, NPNURLVariable variable, const char* url, char** value,
                          uint32_t* len) {
  // Checks run in order: missing out-pointers or NPP, then an empty or null URL, then any variable
  // but the proxy one.
  if (npp == nullptr || value == nullptr || len == nullptr) return NPERR_INVALID_PARAM;
  if (url == nullptr || *url == '\0') return NPERR_INVALID_URL;
  if (variable != NPNURLVProxy) return NPERR_GENERIC_ERROR;
  // For example "DIRECT" comes back with len 6, and the buffer holds seven bytes including the
  // NUL.
  std::string answer = B().proxyFor(url);
  // NUL-terminated and with its length, so either reading works.
  *value = static_cast<char*>(npnMemAlloc(static_cast<uint32_t>(answer.size() + 1)));
  std::memcpy(*value, answer.c_str(), answer.size() + 1);
  *len = static_cast<uint32_t>(answer.size());
  return NPERR_NO_ERROR;
}
NPError npnSetValueForURL(NPP, NPNURLVariable, const char*, const char*, uint32_t) {
  return NPERR_GENERIC_ERROR;
}
NPError npnGetAuthenticationInfo(NPP, const char*, const char*, int32_t, const char*,
                                 const char*, char**, uint32_t*, char**, uint32_t*) {
  return NPERR_GENERIC_ERROR;
}

uint32_t npnScheduleTimer(NPP npp, uint32_t interval, NPBool repeat, NPTimerFunc func) {
  // Returns 0 on failure. Loop timer ids start at 1, so 0 never names a real timer.
  if (!B().isInstance(npp) || func == nullptr) return 0;
  // The id is known only once scheduled; the callback reads it back.
  auto id = std::make_shared<uint32_t>(0);
  *id = B().loop().scheduleTimer(npp, interval, repeat != 0,
                                 [npp, func, id]() { func(npp, *id); });
  // The shared pointer keeps the id alive for callbacks that run after this function returns,
  // including every run of a repeating timer.
  return *id;
}
// The NPP is ignored, so any id is cancelled whoever owns it; an unknown id does nothing.
void npnUnscheduleTimer(NPP, uint32_t id) { B().loop().cancelTimer(id); }
NPError npnPopupContextMenu(NPP, NPMenu*) { return NPERR_GENERIC_ERROR; }
// Coordinates are copied through unchanged, whatever the source and target spaces.
NPBool npnConvertPoint(NPP, double sx, double sy, NPCoordinateSpace, double* dx, double* dy,
                       NPCoordinateSpace) {
  if (dx) *dx = sx;
  if (dy) *dy = sy;
  return 1;
}
NPBool npnHandleEvent(NPP, void*, NPBool) { return 0; }
NPBool npnUnfocusInstance(NPP, NPFocusDirection) { return 0; }
void npnURLRedirectResponse(NPP, void*, NPBool) {}

}  // namespace

void fillBrowserFuncs(NPNetscapeFuncs* f) {
  // Zeroed first, so every field not set below is null.
  std::memset(f, 0, sizeof *f);
  // The largest table, so plug-ins that compare against their own sizeof accept it.
  f->size = sizeof *f;
  f->version = kNPVersion;
  f->geturl = npnGetURL;
  f->posturl = npnPostURL;
  f->requestread = npnRequestRead;
  f->newstream = npnNewStream;
  f->write = npnWrite;
  f->destroystream = npnDestroyStream;
  f->status = npnStatus;
  f->uagent = npnUserAgent;
  f->memalloc = npnMemAlloc;
  f->memfree = npnMemFree;
  f->memflush = npnMemFlush;
  f->reloadplugins = npnReloadPlugins;
  f->getJavaEnv = npnGetJavaEnv;
  f->getJavaPeer = npnGetJavaPeer;
  f->geturlnotify = npnGetURLNotify;
  f->posturlnotify = npnPostURLNotify;
  f->getvalue = npnGetValue;
  f->setvalue = npnSetValue;
  f->invalidaterect = npnInvalidateRect;
  f->invalidateregion = npnInvalidateRegion;
  f->forceredraw = npnForceRedraw;
  f->getstringidentifier = npnGetStringIdentifier;
  f->getstringidentifiers = npnGetStringIdentifiers;
  f->getintidentifier = npnGetIntIdentifier;
  f->identifierisstring = npnIdentifierIsString;
  f->utf8fromidentifier = npnUTF8FromIdentifier;
  f->intfromidentifier = npnIntFromIdentifier;
  f->createobject = npnCreateObject;
  f->retainobject = npnRetainObject;
  f->releaseobject = npnReleaseObject;
  f->invoke = npnInvoke;
  f->invokeDefault = npnInvokeDefault;
  f->evaluate = npnEvaluate;
  f->getproperty = npnGetProperty;
  f->setproperty = npnSetProperty;
  f->removeproperty = npnRemoveProperty;
  f->hasproperty = npnHasProperty;
  f->hasmethod = npnHasMethod;
  f->releasevariantvalue = npnReleaseVariantValue;
  f->setexception = npnSetException;
  f->pushpopupsenabledstate = npnPushPopupsEnabledState;
  f->poppopupsenabledstate = npnPopPopupsEnabledState;
  f->enumerate = npnEnumerate;
  f->pluginthreadasynccall = npnPluginThreadAsyncCall;
  f->construct = npnConstruct;
  f->getvalueforurl = npnGetValueForURL;
  f->setvalueforurl = npnSetValueForURL;
  f->getauthenticationinfo = npnGetAuthenticationInfo;
  f->scheduletimer = npnScheduleTimer;
  f->unscheduletimer = npnUnscheduleTimer;
  f->popupcontextmenu = npnPopupContextMenu;
  f->convertpoint = npnConvertPoint;
  f->handleevent = npnHandleEvent;
  f->unfocusinstance = npnUnfocusInstance;
  f->urlredirectresponse = npnURLRedirectResponse;
}

}  // namespace tlbrowser

// The Unix NPAPI entry points of a plug-in library built on the kit, and the NPP functions of
// its table. Each plug-in library exports only the NP_* symbols (version script).
#include "FBLog.h"
#include "FactoryBase.h"
#include "NPAPIBrowserHost.h"
#include "NPAPIPluginInstance.h"
#include "NPAPIStream.h"
#include "NPApi.h"
#include "NPBrowser.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using FB::Npapi::browser;

FB::NPAPIPluginInstance* instanceOf(NPP npp) {
  return npp == nullptr ? nullptr : static_cast<FB::NPAPIPluginInstance*>(npp->pdata);
}

// The path of this library, as the plug-in core reports it: the file itself, links resolved.
// A browser loads the plug-in through the registration's link in its plug-in folder, and the
// loader reports the path it was given; the version folder (its SDK, its in-use lock, its version)
// is the one that holds the file.
std::string libraryPath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&libraryPath), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(info.dli_fname, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string(info.dli_fname);
}

// Internet Explorer never hosts NPAPI; the branch stays testable through the user agent.
std::string browserNameFromAgent(const std::string& agent) {
  if (agent.find("MSIE ") != std::string::npos || agent.find("Trident/") != std::string::npos) {
    return "IE";
  }
  return "NPAPI";
}

NPError NPP_New(NPMIMEType pluginType, NPP npp, uint16_t, int16_t argc, char* argn[],
                char* argv[], NPSavedData*) {
  if (npp == nullptr || pluginType == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  FBLOG_INFO("NPAPI", "NPP_New: " << pluginType);
  FB::PluginCorePtr core = getFactoryInstance()->createPlugin(pluginType);
  if (!core) return NPERR_GENERIC_ERROR;
  auto host = std::make_shared<FB::NPAPIBrowserHost>(npp);
  FB::PluginCore::setBrowserName(browserNameFromAgent(host->getUserAgent()));
  std::vector<std::pair<std::string, FB::variant>> params;
  for (int16_t i = 0; i < argc; ++i) {
    if (argn[i] == nullptr) continue;
    params.emplace_back(argn[i], FB::variant(std::string(argv[i] ? argv[i] : "")));
  }
  core->setWeakSelf(core);
  core->setHost(host);
  core->setParams(std::move(params));
  core->setFSPath(libraryPath());
  auto* instance = new FB::NPAPIPluginInstance(npp, core, host);
  npp->pdata = instance;
  // Ready once NPP_New has returned and the page holds the element.
  host->scheduleOnMainThread([instance]() { instance->becomeReady(); });
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP npp, NPSavedData** save) {
  FB::NPAPIPluginInstance* instance = instanceOf(npp);
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  FBLOG_INFO("NPAPI", "NPP_Destroy");
  if (save != nullptr) *save = nullptr;
  instance->destroy();
  delete instance;
  npp->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP npp, NPWindow* window) {
  FB::NPAPIPluginInstance* instance = instanceOf(npp);
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  return instance->setWindow(window);
}

FB::NPAPIStream* streamOf(NPStream* stream) {
  if (stream == nullptr) return nullptr;
  // Our own requests carry the kit's stream in notifyData; others (the element's "src") are not
  // ours and get refused.
  return static_cast<FB::NPAPIStream*>(stream->notifyData);
}

NPError NPP_NewStream(NPP npp, NPMIMEType, NPStream* stream, NPBool, uint16_t* stype) {
  FB::NPAPIStream* ours = streamOf(stream);
  if (instanceOf(npp) == nullptr || ours == nullptr) return NPERR_GENERIC_ERROR;
  stream->pdata = ours;
  if (stype != nullptr) *stype = NP_NORMAL;
  ours->opened(stream);
  // A handler that refuses the stream from its start (closed it) takes none of its data.
  return ours->closed() ? NPERR_GENERIC_ERROR : NPERR_NO_ERROR;
}

int32_t NPP_WriteReady(NPP, NPStream*) { return NP_MAXREADY; }

int32_t NPP_Write(NPP npp, NPStream* stream, int32_t offset, int32_t len, void* buffer) {
  if (instanceOf(npp) == nullptr || stream == nullptr || stream->pdata == nullptr) return -1;
  return static_cast<FB::NPAPIStream*>(stream->pdata)->write(offset, len, buffer);
}

NPError NPP_DestroyStream(NPP npp, NPStream* stream, NPReason reason) {
  if (instanceOf(npp) == nullptr || stream == nullptr || stream->pdata == nullptr) {
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  static_cast<FB::NPAPIStream*>(stream->pdata)->destroyed(reason);
  stream->pdata = nullptr;
  return NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

void NPP_URLNotify(NPP npp, const char*, NPReason reason, void* notifyData) {
  FB::NPAPIPluginInstance* instance = instanceOf(npp);
  if (instance == nullptr || notifyData == nullptr) return;
  auto* stream = static_cast<FB::NPAPIStream*>(notifyData);
  stream->notified(reason);
  instance->host()->streamFinished(stream);
}

void NPP_Print(NPP, NPPrint*) {}

int16_t NPP_HandleEvent(NPP npp, void* event) {
  FB::NPAPIPluginInstance* instance = instanceOf(npp);
  return instance == nullptr ? kNPEventNotHandled : instance->handleEvent(event);
}

NPError getLibraryValue(NPPVariable variable, void* value) {
  if (value == nullptr) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = getPluginInfo().name;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = getPluginInfo().description;
      return NPERR_NO_ERROR;
    default:
      return NPERR_INVALID_PARAM;
  }
}

NPError NPP_GetValue(NPP npp, NPPVariable variable, void* value) {
  if (value == nullptr) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPPVpluginScriptableNPObject: {
      FB::NPAPIPluginInstance* instance = instanceOf(npp);
      if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
      NPObject* object = instance->scriptableObject();
      *static_cast<NPObject**>(value) = object;
      return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    case NPPVpluginNeedsXEmbed:
      // One byte written: hosts hand zeroed int storage and test it for non-zero.
      *static_cast<NPBool*>(value) = 0;
      return NPERR_NO_ERROR;
    default:
      return getLibraryValue(variable, value);
  }
}

NPError NPP_SetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* NP_GetMIMEDescription(void) {
  return getPluginInfo().mimeDescription;
}

__attribute__((visibility("default"))) const char* NP_GetPluginVersion(void) {
  return getPluginInfo().version;
}

__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable,
                                                           void* value) {
  return getLibraryValue(variable, value);
}

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* bFuncs,
                                                             NPPluginFuncs* pFuncs) {
  if (bFuncs == nullptr || pFuncs == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  if ((bFuncs->version >> 8) > kNPVersionMajor) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // Everything the kit calls lies within the smaller of the two browser table sizes.
  if (bFuncs->size < kNPNetscapeFuncsMinSize || pFuncs->size < kNPPluginFuncsMinSize) {
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if ((bFuncs->version & 0xFF) < kNPVersHasPluginThreadAsyncCall) {
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  FB::Npapi::setBrowserFuncs(bFuncs);
  uint16_t size = pFuncs->size < sizeof(NPPluginFuncs) ? pFuncs->size : sizeof(NPPluginFuncs);
  NPPluginFuncs funcs;
  std::memset(&funcs, 0, sizeof funcs);
  funcs.size = size;
  funcs.version = kNPVersion;
  funcs.newp = NPP_New;
  funcs.destroy = NPP_Destroy;
  funcs.setwindow = NPP_SetWindow;
  funcs.newstream = NPP_NewStream;
  funcs.destroystream = NPP_DestroyStream;
  funcs.asfile = NPP_StreamAsFile;
  funcs.writeready = NPP_WriteReady;
  funcs.write = NPP_Write;
  funcs.print = NPP_Print;
  funcs.event = NPP_HandleEvent;
  funcs.urlnotify = NPP_URLNotify;
  funcs.getvalue = NPP_GetValue;
  funcs.setvalue = NPP_SetValue;
  std::memcpy(pFuncs, &funcs, size);
  FBLOG_INFO("NPAPI", "NP_Initialize");
  getFactoryInstance()->globalPluginInitialize(libraryPath());
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Shutdown(void) {
  FBLOG_INFO("NPAPI", "NP_Shutdown");
  getFactoryInstance()->globalPluginDeinitialize();
  return NPERR_NO_ERROR;
}

}  // extern "C"

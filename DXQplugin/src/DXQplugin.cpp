#include "DXQplugin.h"

#include "DXQpluginAPI.h"
#include "FBLog.h"
#include "SharedCrashHandler.h"
#include "TLSystemUtility.h"
#include "WQFLog.h"

#include <boost/filesystem/path.hpp>

namespace {
const char* const kCategory = "DXQplugin";
// The sharing bar's pictures are drawn at build time into this folder beside the library.
const char* const kResourceSubfolder = "res/dxq/";
// The texts of the dump callback's line, made when the library loads: the callback runs in the
// crash handler, where the crashed thread may hold the heap's lock.
struct DumpLineTexts {
  std::string level = "info";
  std::string source = kCategory;
  std::string function = "DXQplugin::DumpCallback";
  std::string file = __FILE__;
  std::string messages[2] = {"DumpCallback succeeded 0", "DumpCallback succeeded 1"};
};
const DumpLineTexts kDumpLineTexts;
}  // namespace

DXQplugin::DXQplugin() {
  DXQ::wqfLog().start();
  // The dumps go into the company folder; the last plug-in object gone removes the handler.
  mCrashHandler = tl::platform::sharedCrashHandler(
      [] {
        std::string folder = TLSystemUtility::getCompanyFolder();
        if (!folder.empty()) folder.pop_back();
        return folder;
      },
      "npDXQplugin", &DXQplugin::DumpCallback);
}

DXQplugin::~DXQplugin() {
  DXQ_LOG("info", kCategory, "DXQplugin::~DXQplugin", " in DXQplugin destructor");
  mCrashHandler.reset();
  DXQ_LOG("info", kCategory, "DXQplugin::~DXQplugin", " destructed");
}

void DXQplugin::onPluginReady() { DXQ::wqfLog().start(); }

void DXQplugin::shutdown() {
  DXQ_LOG("info", kCategory, "DXQplugin::shutdown", "in shutdown");
  if (std::shared_ptr<DXQpluginAPI> api = mApi.lock()) api->stopSharing();
  FB::Log::stopLogging();
}

bool DXQplugin::handleEvent(const FB::PluginEvent&) { return false; }

bool DXQplugin::DumpCallback(const char*, const char*, void*, bool succeeded) {
  const DumpLineTexts& texts = kDumpLineTexts;
  DXQ::wqfLog().log(texts.level, texts.source, texts.messages[succeeded ? 1 : 0], texts.file, __LINE__, texts.function);
  return succeeded;
}

std::string DXQplugin::getResourceFolder() const {
  return (boost::filesystem::path(getFSPath()).parent_path() / kResourceSubfolder).string();
}

FB::JSAPIPtr DXQplugin::createJSAPI() {
  auto api = std::make_shared<DXQpluginAPI>(std::static_pointer_cast<DXQplugin>(weakSelf().lock()), getHost());
  mApi = api;
  return api;
}

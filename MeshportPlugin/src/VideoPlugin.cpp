#include "VideoPlugin.h"

#include "TLLogger.h"

void VideoPlugin::StaticInitialize() { TL_INFO_LOG("plugin", ""); }

void VideoPlugin::StaticDeinitialize() { TL_INFO_LOG("plugin", ""); }

FB::JSAPIPtr VideoPlugin::createJSAPI() { return std::make_shared<FB::JSAPIAuto>(); }

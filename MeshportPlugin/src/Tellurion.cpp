#include "Tellurion.h"

#include "TLLogger.h"

void Tellurion::StaticInitialize() { TL_INFO_LOG("plugin", ""); }

void Tellurion::StaticDeinitialize() { TL_INFO_LOG("plugin", ""); }

FB::JSAPIPtr Tellurion::createJSAPI() { return std::make_shared<FB::JSAPIAuto>(); }

// The call-side library's one exported entry (CreateCallSideFn): the program resolves it when the
// page reports its callbacks registered and owns what it returns.
#include "AVCEntity.h"
#include "CallSide.h"
#include "TLLogger.h"

#include <exception>
#include <memory>

extern "C" __attribute__((visibility("default"))) CallSide* tlCreateCallSide(
    const CallSideOptions& options) {
  // Nothing may escape the library boundary: the program only checks for null.
  try {
    auto callSide = std::make_unique<AVCEntity>(options.appFolder);
    callSide->setMessageHandler(options.router);
    return callSide.release();
  } catch (const std::exception& e) {
    TL_ERROR_LOG("avc", "Cannot build the call side: " << e.what());
  }
  return nullptr;
}

#pragma once

#include "VNTR_QEN_Sdk.h"

// The media sink that the hosting deliverable gives to the engine (QENWrapper::setQENMedia); the
// host program's implementation forwards video packets to the page. All eight notifications stay
// abstract. They run on the SDK's media threads, possibly several at once, so an implementation
// must be safe under concurrency.
class QENMedia : public VNTR_QEN_Media_QoE {
 public:
  ~QENMedia() override = default;
};

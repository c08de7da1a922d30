#pragma once

#include "PluginType.h"

#include <json/value.h>

// Classifies the quality of a call from the statistics text's JSON object: packet loss and
// jitter averaged per media kind and direction, compared with fixed thresholds.
//
// Holds no state, so one object may serve any thread; every updateQuality() starts from zero.
class StatisticsHelper {
 public:
  StatisticsHelper();
  virtual ~StatisticsHelper();

  StatisticsHelper(const StatisticsHelper&) = delete;
  StatisticsHelper& operator=(const StatisticsHelper&) = delete;

  // Quality class 0 (good), 1 (common) or 2 (worse). In the host program every grouped
  // channel counts; with any other type only channels whose rate is above 0.
  // Throws std::invalid_argument when a statistic it has to read is not a decimal number.
  int updateQuality(Json::Value stats, PluginType pluginType) const;
};

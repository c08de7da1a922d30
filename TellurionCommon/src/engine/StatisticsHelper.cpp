/*
 * Grades a call as 0, 1 or 2 from the per-channel statistics object that QENWrapper::getMediaStats
 * builds. Each member is placed in one of five groups by the caption in its name. Packet loss and
 * jitter are then averaged over the channels whose rate is positive, or over every channel with a
 * rate when the plugin is HostProgram. The averages are checked against the worse thresholds
 * first, then the milder ones, and any empty local or remote audio or video group forces grade 2.
 * A statistic that is not a number throws std::invalid_argument out of updateQuality.
 */
#include "StatisticsHelper.h"

#include "TLLogger.h"

#include <boost/lexical_cast.hpp>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kCategory = "stats";

// Groups in the order their captions are looked for inside a member name: the first caption
// found wins, so a name holding both "Remote Audio" and "Remote Video" is remote audio.
enum Group { kRemoteAudio, kRemoteVideo, kLocalAudio, kLocalVideo, kRemoteContent, kGroupCount };

struct GroupInfo {
  const char* caption;
  const char* rateKey;
  const char* jitterKey;  // null: the group's jitter is not summed
};

// Indexed by Group, so the order here must match the enum.
constexpr std::array<GroupInfo, kGroupCount> kGroups = {{
    {"Remote Audio", "audioRate", "audioJitter"},
    {"Remote Video", "videoFrameRate", "videoJitter"},
    {"Local Audio", "audioRate", "audioJitter"},
    {"Local Video", "videoFrameRate", "videoJitter"},
    {"Remote Content", "videoFrameRate", nullptr},
}};

// The whole text as a decimal number; lexical_cast refuses surrounding blanks and trailing junk.
double toNumber(const Json::Value& text) {
  // The rethrown std::invalid_argument is what getMediaStats catches as a std::exception.
  try {
    return boost::lexical_cast<double>(text.asString());
  } catch (const boost::bad_lexical_cast&) {
    throw std::invalid_argument("statistic is not a number: " + text.asString());
  }
}

// Per group: channels counted, with loss and jitter summed and later averaged.
struct Sums {
  int count = 0;
  double loss = 0;
  double jitter = 0;
};

}  // namespace

StatisticsHelper::StatisticsHelper() { TL_INFO_LOG(kCategory, ""); }

StatisticsHelper::~StatisticsHelper() { TL_INFO_LOG(kCategory, ""); }

int StatisticsHelper::updateQuality(Json::Value stats, PluginType pluginType) const {
  // A member whose name holds no caption lands in no group and is ignored.
  std::array<std::vector<Json::Value>, kGroupCount> grouped;
  if (stats.isObject()) {
    for (const std::string& name : stats.getMemberNames()) {  // ascending name order
      for (int g = 0; g < kGroupCount; ++g) {
        if (name.find(kGroups[g].caption) != std::string::npos) {
          grouped[g].push_back(stats[name]);
          break;
        }
      }
    }
  }

  std::array<Sums, kGroupCount> sums;
  for (int g = 0; g < kGroupCount; ++g) {
    const GroupInfo& info = kGroups[g];
    for (const Json::Value& channel : grouped[g]) {
      if (channel.isNull() || !channel.isObject()) continue;
      const Json::Value& rate = channel[info.rateKey];
      if (!rate.isString()) continue;
      // A rate of 0 or below leaves the channel out of count and averages unless the plugin is
      // HostProgram; the rate is parsed in either case, so a non-numeric rate throws.
      if (!(toNumber(rate) > 0) && pluginType != PluginType::HostProgram) continue;
      Sums& s = sums[g];
      ++s.count;
      if (channel["packetLoss"].isString()) s.loss += toNumber(channel["packetLoss"]);
      // Remote Content has no jitter key, so its jitter stays 0 and anyJitterAtLeast never looks
      // at it.
      if (info.jitterKey != nullptr && channel[info.jitterKey].isString()) {
        s.jitter += toNumber(channel[info.jitterKey]);
      }
    }
  }
  for (Sums& s : sums) {
    if (s.count > 0) {
      // Example: two counted Remote Video channels with packetLoss 2 and 6 average to 4, which is
      // at least 3 and so grades 1 unless a worse test also holds. A group with count 0 keeps 0
      // for both.
      s.loss /= s.count;
      s.jitter /= s.count;
    }
  }

  const Sums& paTX = sums[kLocalAudio];
  const Sums& pvTX = sums[kLocalVideo];
  const Sums& paRX = sums[kRemoteAudio];
  const Sums& pvRX = sums[kRemoteVideo];
  const Sums& pcRX = sums[kRemoteContent];
  TL_TRACE_LOG(kCategory, "Average statistics are: paTXLoss = "
                              << paTX.loss << ", pvTXLoss = " << pvTX.loss
                              << ", paRXLoss = " << paRX.loss << ", pvRXLoss = " << pvRX.loss
                              << ", pcRXLoss = " << pcRX.loss << ", paTXJitter = " << paTX.jitter
                              << ", pvTXJitter = " << pvTX.jitter
                              << ", paRXJitter = " << paRX.jitter
                              << ", pvRXJitter = " << pvRX.jitter
                              << ", paTXCount = " << paTX.count << ", pvTXCount = " << pvTX.count
                              << ", paRXCount = " << paRX.count
                              << ", pvRXCount = " << pvRX.count);

  // Every test is "at least", so a value exactly at a threshold falls in the worse class; a NaN
  // meets no threshold.
  const auto anyJitterAtLeast = [&](double limit) {
    return pvTX.jitter >= limit || pvRX.jitter >= limit || paTX.jitter >= limit ||
           paRX.jitter >= limit;
  };
  int quality = 0;
  if (pvTX.loss >= 8 || pvRX.loss >= 8 || paTX.loss >= 30 || paRX.loss >= 30 || pcRX.loss >= 8 ||
      anyJitterAtLeast(80)) {
    quality = 2;
  } else if (pvTX.loss >= 3 || pvRX.loss >= 3 || paTX.loss >= 15 || paRX.loss >= 15 ||
             pcRX.loss >= 3 || anyJitterAtLeast(50)) {
    quality = 1;
  }

  // These checks come after the thresholds and override them; Remote Content is not required.
  if (paTX.count < 1) {
    TL_INFO_LOG(kCategory, "No local audio sent");
    quality = 2;
  }
  if (pvTX.count < 1) {
    TL_INFO_LOG(kCategory, "No local video sent");
    quality = 2;
  }
  if (paRX.count < 1) {
    TL_INFO_LOG(kCategory, "No remote audio received");
    quality = 2;
  }
  if (pvRX.count < 1) {
    TL_INFO_LOG(kCategory, "No remote video received");
    quality = 2;
  }
  TL_DEBUG_LOG(kCategory, "Call quality is : " << quality);
  return quality;
}

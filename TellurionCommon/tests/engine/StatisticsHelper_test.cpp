#include "StatisticsHelper.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

// One channel with the fields the classification reads.
Json::Value channel(const std::string& loss = "0", const std::string& jitter = "0",
                    const std::string& rate = "30") {
  Json::Value c(Json::objectValue);
  c["audioRate"] = rate;
  c["videoFrameRate"] = rate;
  c["packetLoss"] = loss;
  c["audioJitter"] = jitter;
  c["videoJitter"] = jitter;
  return c;
}

// A call with one healthy channel per direction and kind; `changes` replaces or adds members.
Json::Value call(const std::map<std::string, Json::Value>& changes = {}) {
  Json::Value stats(Json::objectValue);
  stats["Local Audio - me"] = channel();
  stats["Local Video - me:512"] = channel();
  stats["Remote Audio - ann"] = channel();
  stats["Remote Video - ann:512"] = channel();
  for (const auto& [name, value] : changes) stats[name] = value;
  return stats;
}

// Fails if a threshold moves, a comparison is strict instead of "at least", a group is read from
// the wrong caption or rate, or missing media does not force the worst class.
TEST(StatisticsHelperTest, QualityClassesAtTheirEdges) {
  tltest::dataHome();
  struct Case {
    const char* name;
    Json::Value stats;
    int pluginType;  // 1 the audio-video plug-in, 2 the host program
    int quality;
  };
  const Case cases[] = {
      {"healthy call", call(), 1, 0},
      {"remote video loss just under 3", call({{"Remote Video - ann:512", channel("2.99")}}), 1, 0},
      {"remote video loss 3", call({{"Remote Video - ann:512", channel("3.0")}}), 1, 1},
      {"remote video loss just under 8", call({{"Remote Video - ann:512", channel("7.99")}}), 1, 1},
      {"remote video loss 8", call({{"Remote Video - ann:512", channel("8.0")}}), 1, 2},
      {"local video loss 8", call({{"Local Video - me:512", channel("8")}}), 1, 2},
      {"remote audio loss 14.9", call({{"Remote Audio - ann", channel("14.9")}}), 1, 0},
      {"remote audio loss 15", call({{"Remote Audio - ann", channel("15")}}), 1, 1},
      {"local audio loss 30", call({{"Local Audio - me", channel("30")}}), 1, 2},
      {"content loss 3", call({{"Remote Content - ann", channel("3")}}), 1, 1},
      {"content loss 8", call({{"Remote Content - ann", channel("8")}}), 1, 2},
      {"content jitter is not counted", call({{"Remote Content - ann", channel("0", "90")}}), 1, 0},
      {"remote audio jitter 49.9", call({{"Remote Audio - ann", channel("0", "49.9")}}), 1, 0},
      {"remote audio jitter 50", call({{"Remote Audio - ann", channel("0", "50")}}), 1, 1},
      {"remote audio jitter 80", call({{"Remote Audio - ann", channel("0", "80")}}), 1, 2},
      {"local video jitter 80", call({{"Local Video - me:512", channel("0", "80")}}), 1, 2},
      {"losses are averaged", call({{"Remote Video - bob:256", channel("6")}}), 1, 1},
      {"local content never counts", call({{"Local Content - me", channel("90", "90")}}), 1, 0},
      {"remote audio before remote video",
       call({{"Remote Audio and Remote Video - x", channel("10")}}), 1, 0},
      {"no local video sent (plug-in)", call({{"Local Video - me:512", channel("0", "0", "0")}}), 1,
       2},
      {"idle channels count in the host", call({{"Local Video - me:512", channel("0", "0", "0")}}),
       2, 0},
      {"no remote audio at all", [] {
         Json::Value s = call();
         s.removeMember("Remote Audio - ann");
         return s;
       }(), 2, 2},
      {"not a number meets no threshold", call({{"Remote Video - ann:512", channel("nan")}}), 1, 0},
      {"a channel without a rate text is skipped", [] {
         Json::Value s = call();
         s["Remote Video - bob:1"] = Json::Value(Json::objectValue);
         return s;
       }(), 1, 0},
  };
  StatisticsHelper helper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(helper.updateQuality(c.stats, static_cast<PluginType>(c.pluginType)), c.quality);
  }
}

// Fails if a statistic that is not a decimal number is silently taken as some value.
TEST(StatisticsHelperTest, NonNumericStatisticIsRefused) {
  tltest::dataHome();
  StatisticsHelper helper;
  for (const char* bad : {"", "12%", " 3", "3 ", "abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(helper.updateQuality(call({{"Remote Video - ann:512", channel(bad)}}),
                                      PluginType::BrowserPlugin),
                 std::invalid_argument);
  }
}

}  // namespace

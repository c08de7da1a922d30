#include "PageDeviceNames.h"

#include <gtest/gtest.h>

namespace {

using DeviceMap = IAVCCallbackDispatch::DeviceMap;

struct NameCase {
  const char* name;
  DeviceMap devices;
  DeviceMap shown;
};

// Fails if a shown name keeps the engine's "(<id>)" or what follows it, or if a name loses text
// because it holds another device's id.
TEST(PageDeviceNames, DeviceNamesLoseOnlyTheirOwnId) {
  const NameCase cases[] = {
      {"own id at the end", {{"c1", "HD Cam (c1)"}}, {{"c1", "HD Cam "}}},
      {"text after the own id", {{"c2", "Mid (c2) tail"}}, {{"c2", "Mid "}}},
      {"another device's id", {{"c0", "Cam (c1) x"}}, {{"c0", "Cam (c1) x"}}},
      {"no id", {{"m", "Mic \xc3\xa9"}}, {{"m", "Mic \xc3\xa9"}}},
      {"only the id", {{"s", "(s)"}}, {{"s", ""}}},
      {"empty list", {}, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PageDeviceNames::shownDevices(c.devices), c.shown);
  }
}

// Fails if monitors are numbered in another order than their ids, from other than 1, or show the
// engine's names.
TEST(PageDeviceNames, MonitorsAreNumberedInIdOrder) {
  const DeviceMap monitors = {{"b", "x (b)"}, {"a", "y"}, {"c", "z"}};
  const DeviceMap shown = {{"a", "Monitor 1"}, {"b", "Monitor 2"}, {"c", "Monitor 3"}};
  EXPECT_EQ(PageDeviceNames::numberedMonitors(monitors), shown);
  EXPECT_TRUE(PageDeviceNames::numberedMonitors({}).empty());
}

}  // namespace

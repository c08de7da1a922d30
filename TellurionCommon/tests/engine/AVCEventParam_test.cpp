#include "AVCEventParam.h"
#include "BrowserAgent.h"
#include "IAVCCallbackDispatch.h"
#include "NullCallbackDispatch.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Fails if a record raised for an event without data carries anything but the documented
// initial values (a page would show a 0x0 video or a stale device).
TEST(AVCEventParam, FreshRecordHoldsTheInitialValues) {
  const AVCEventParam record;
  EXPECT_EQ("", record.getStreamId());
  EXPECT_STREQ("UNKNOWN", streamTypeName(record));
  EXPECT_EQ(320, record.getWidth());
  EXPECT_EQ(180, record.getHeight());
  EXPECT_FALSE(record.isMicrophoneMuted());
  EXPECT_FALSE(record.isSelfVideoMuted());
  EXPECT_FALSE(record.isSpeakerMuted());
  EXPECT_TRUE(record.getCameraList().empty());
  EXPECT_TRUE(record.getMicrophoneList().empty());
  EXPECT_TRUE(record.getSpeakerList().empty());
  EXPECT_TRUE(record.getMonitorList().empty());
  EXPECT_EQ("", record.getSelectedCamera());
  EXPECT_EQ("", record.getSelectedMicrophone());
  EXPECT_EQ("", record.getSelectedSpeaker());
  EXPECT_EQ("", record.getSelectedDisplay());
  EXPECT_EQ("", record.getStatistics());
  EXPECT_EQ(0, record.getReason());
}

// Fails if a stream type is named or converted wrongly (the page keys its video elements on
// these names).
TEST(AVCEventParam, StreamTypeNamesAndConversion) {
  struct Case {
    int32_t type;
    const char* name;
    int32_t converted;
  };
  const Case cases[] = {{1, "LOCAL", 1},   {2, "REMOTE", 2}, {3, "CONTENT", 3},
                        {0, "UNKNOWN", 0}, {4, "UNKNOWN", 0}, {-1, "UNKNOWN", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    AVCEventParam record;
    record.setStreamType(c.type);
    EXPECT_STREQ(c.name, streamTypeName(record));
    EXPECT_STREQ(c.name, streamTypeName(&record));
    EXPECT_EQ(c.converted, toStreamType(c.type));
  }
  EXPECT_STREQ("UNKNOWN", streamTypeName(static_cast<const AVCEventParam*>(nullptr)));
}

// Fails if a list or name set on a record is not what a reader gets back, or a read hands out the
// record's own storage (callbacks must not be able to change the raiser's record).
TEST(AVCEventParam, ListsAndNamesAreCopiedInAndOut) {
  AVCEventParam record;
  AVCEventParam::DeviceList cameras = {{"cam-0", "Integrated Camera"}, {"cam-1", "USB Camera"}};
  record.setCameraList(cameras);
  record.setSelectedCamera("cam-1");
  cameras.clear();
  AVCEventParam::DeviceList copy = record.getCameraList();
  copy.clear();
  EXPECT_EQ(2u, record.getCameraList().size());
  EXPECT_EQ("USB Camera", record.getCameraList().at("cam-1"));
  EXPECT_EQ("cam-1", record.getSelectedCamera());
  record.setMicrophoneMuted();
  record.setReason(2033);
  EXPECT_TRUE(record.isMicrophoneMuted());
  EXPECT_FALSE(record.isSpeakerMuted());
  EXPECT_EQ(2033, record.getReason());
}

class BridgeLike : public NullCallbackDispatch, public BrowserAgent {
 public:
  void detectProxySettings(const std::string&, ProxyCallback) override {}
};

// Fails if an object implementing both page interfaces does not log one destructor line for each.
TEST(CallClientInterfaces, DestroyingABridgeLogsBothInterfaces) {
  { BridgeLike bridge; }
  const std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_NE(std::string::npos, log.find("IAVCCallbackDispatch::~IAVCCallbackDispatch]"));
  EXPECT_NE(std::string::npos, log.find("BrowserAgent::~BrowserAgent]"));
}

}  // namespace

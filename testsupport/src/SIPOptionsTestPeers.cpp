/*
 * Gives the path of the SIP OPTIONS answer scenario kept in the test data folder.
 */
#include "SIPOptionsTestPeers.h"

namespace siptest {

std::string sippScenario() { return TL_TEST_SUPPORT_DATA_DIR "/SIPOptionsAnswer.xml"; }

}  // namespace siptest

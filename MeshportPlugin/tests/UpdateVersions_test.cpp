// The version comparisons of the update decision.
#include "UpdateVersions.h"

#include <gtest/gtest.h>

namespace {

// Fails if the comparison that chooses the compatible archive drifts from its rules (part counts,
// unreadable parts, numeric order) or if the update decision offers anything but a strictly newer
// version number: any other text than the running version made the plug-in "update", older
// versions and names that are no version included.
TEST(UpdateVersions, ComparisonsFollowTheirRules) {
  struct Case {
    const char* a;
    const char* b;
    bool older;    // isVersionOlder(a, b)
    bool atLeast;  // isVersionAtLeast(a, b)
  };
  const Case cases[] = {
      {"4.2.1", "4.2.1", false, true},
      {"4.2.0", "4.2.1", true, false},
      {"4.9.2", "4.10.0", true, false},
      {"4.10.0", "4.9.2", false, true},
      {"4.2", "4.2.1", true, true},    // part counts differ: "older" both ways
      {"4.2.1", "4.2", true, true},
      {"4.2.1", "4.2.x", true, true},  // an unreadable part is "older"
      {"4.2.1", "4.3.x", true, false}, // ... unless an earlier pair decides
      {"4.2.1", "", true, true},       // the empty text: one empty part
      {"", "", true, true},            // unreadable, yet equal as texts
      {"+4.2", "4.2", false, false},   // a sign is allowed; equal numbers are not "at least"
      {"-1.0", "0.0", true, false},
      {"4.2147483648", "4.1", true, true},  // beyond 32 bits is unreadable
      {"4..2", "4.0.2", true, true},   // an empty part is unreadable, in either place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(isVersionOlder(c.a, c.b), c.older);
    EXPECT_EQ(isVersionAtLeast(c.a, c.b), c.atLeast);
  }

  struct Need {
    const char* current;
    const char* offered;
    bool needed;
  };
  const Need needs[] = {
      {"2.1.0", "2.2.0", true},
      {"2.1.0", "2.10.0", true},
      {"2.1.0", "2.1.0.1", true},
      {"2.1.0", "2.1.0", false},
      {"2.1.0", "2.1", false},      // equal by number
      {"2.1.0", "2.0.9", false},    // never a downgrade
      {"2.1.0", "02.1.0", false},
      {"2.1.0", "3.0.0-beta", false},
      {"2.1.0", "latest", false},
      {"2.1.0", "../3.0.0", false},
      {"2.1.0", "", false},
      {"bin", "2.2.0", false},      // a running folder that names no version
  };
  for (const Need& n : needs) {
    SCOPED_TRACE(std::string(n.current) + " -> " + n.offered);
    EXPECT_EQ(FNeedsUpdate(n.current, n.offered), n.needed);
  }
}

}  // namespace

#include "InstallCheckpoints.h"

namespace broker {

// Alone in this file: see the header.
void passCheckpoint(Checkpoint) {}

}  // namespace broker

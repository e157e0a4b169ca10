#pragma once
// Helper runs whose peak memory is read, and the own-photo list they work on.
#include "Harness.h"

#include <QString>

namespace brimbletest {

struct Measured {
  int code = -1;
  long maxRssKb = 0;
};

// Runs brimble with one argument in a child of its own and reads that child's peak memory
// (wait4). The child dies with the test and is killed after 90 s (a hang guard only).
Measured RunMeasured(const HelperEnv& h, const QString& command);

// localpic.bin holding the one photo, framed by cover, its preview made.
bool StoreOnePhoto(const HelperEnv& h, const QString& photo);

}  // namespace brimbletest

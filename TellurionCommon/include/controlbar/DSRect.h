#pragma once

#include "TLRect.h"

// A rectangle in root-window (virtual-screen) pixels.
using DSRect = TLRect;

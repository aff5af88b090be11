// The built-in signature that the simulated pad writes for the example and for simpad-run.
#pragma once

#include <vector>

#include "sim/samples.h"

namespace zz::sim {

// A signature in pad units: three strokes of a looping curve, the pressure rising and falling
// along each so that the width follows it, each ended by a pen lift.
std::vector<PenSample> BuiltInSignature();

}  // namespace zz::sim

// The machine the fuzz targets run their inputs in. The platform starts once per process (its start
// costs far more than an input) with the variable store in memory; every input runs as part of that
// boot and ends through the driver's teardown, so the next input starts as the first did. An input
// that leaves memory allocated is a finding: the process aborts with the pool report.
#pragma once

#include <functional>

namespace fuzzboot {

// Runs one input's body with the driver's service sets pointing at the running platform and the
// graphics kit on the engine's pool, as the driver's entry sets them, then the driver's teardown; the
// variable store is then put back to what the target seeded.
void RunInput(const std::function<void()>& body);

// For targets of the platform's own services, which keep no driver state: the body runs in the
// boot the process started once, with no driver teardown after it (that would cost more than the
// input); what it leaves allocated in pool memory is a finding as above, and the host heap is given
// back as after RunInput.
void RunPlatformInput(const std::function<void()>& body);

// Called when the platform has started, to put the target's variables in place, and again after
// every input, when they are put back.
void SetStoreSeed(const std::function<void()>& seed);

}  // namespace fuzzboot

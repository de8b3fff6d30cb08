// The screen tests' waits on the event loop: they run it, deferred deletes included (a closed
// dialog deletes itself later; in a test that later is now), for a span of wall time.
#pragma once

#include <functional>

namespace lw::testing {

// Runs the event loop, deferred deletes included, until `done` or `ms` of wall time; whether
// `done` held.
bool settleUntil(const std::function<bool()>& done, int ms = 5000);
// Runs the event loop for `ms` of wall time.
void spinFor(int ms = 40);

}  // namespace lw::testing

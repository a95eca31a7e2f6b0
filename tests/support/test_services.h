// What a test may do to the services that scripts/test-services started for its area (their state
// folder is in ORVEL_TEST_SERVICES).
#pragma once

namespace orvel_depot_lib::testing {

// Kills the area's s3rver and starts it again on the same port with the same data, as a store that went
// away and came back: every connection it held is dropped. Returns once it listens again; false (with
// the script's output on standard error) when it could not be restarted.
bool restart_s3rver();

}  // namespace orvel_depot_lib::testing

// GatedProgram: a test of the program set up on s3rver through a StoreGate, which holds the one request
// a test picks, so that the program stands at a known point of its store traffic while the test acts
// (deletes, quits, kills).
#pragma once

#include "tests/transfer/store_gate.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {

class GatedProgram : public SetUpProgram {
 protected:
  void SetUp() override {
    nlohmann::json setup = setup_request();
    setup["endpoint"] = gate_.endpoint();
    set_up(setup);
  }
  // The program goes before the gate it reaches the store through.
  void TearDown() override {
    gate_.release(false);
    run_.reset();
  }

  StoreGate gate_;
};

}  // namespace orvel_depot_lib::test

// GatedProgram: a test of the program whose store is s3rver reached through a StoreGate, which holds the
// one request a test picks, so that the program stands at a known point of its store traffic however
// loaded the machine is. `Base` is SetUpProgram or a fixture built on it.
#pragma once

#include "tests/transfer/store_gate.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {

template <class Base>
class GatedProgram : public Base {
 protected:
  void SetUp() override {
    nlohmann::json setup = setup_request();
    setup["endpoint"] = gate_.endpoint();
    this->set_up(setup);
  }
  // The program goes before the gate it reaches the store through.
  void TearDown() override {
    gate_.release(false);
    this->run_.reset();
  }

  StoreGate gate_;
};

}  // namespace orvel_depot_lib::test

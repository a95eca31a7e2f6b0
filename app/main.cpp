// The program entry: everything it runs lives in orvel_depot_lib.
#include "app/run.h"

int main(int argc, char** argv) { return orvel_depot_lib::run(orvel_depot_lib::parse_run_options(argc, argv)); }

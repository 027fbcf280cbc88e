// fwsetup-sim: boots the hosted platform with the demo board and runs the driver.
#include <cstdio>

#include "sim/Machine.h"
#include "sim/SimOptions.h"

int main(int argc, char** argv) {
  sim::SimOptions options;
  std::string error;
  if (!sim::ParseOptions(argc, argv, &options, &error)) {
    if (!error.empty()) std::fprintf(stderr, "fwsetup-sim: %s\n", error.c_str());
    if (error.empty())
      std::fputs(sim::Help().c_str(), stdout);
    else
      std::fputs(sim::Usage(), stderr);
    return error.empty() ? 0 : 2;
  }
  return sim::RunMachine(options);
}

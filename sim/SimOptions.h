// The simulator's command line.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct SimOptions {
  std::string stateDir = "state";
  bool realClock = false;
  bool clockGiven = false;
  bool headless = false;
  bool window = false;  // the command line opens the window unless --headless
  std::string script;
  std::string shotsDir;
  unsigned boots = 1;
  unsigned width = 1024, height = 768;
  std::string board = "demo";
  std::vector<std::string> nics;  // --nic: the host interfaces of the board's network controllers
};

// Returns false with a message in error when the command line is wrong.
bool ParseOptions(int argc, char** argv, SimOptions* options, std::string* error);
const char* Usage();
// The usage, a line for each option, the script's commands and the board names (--help).
std::string Help();
// "demo, ...": the boards --board takes.
std::string BoardList();

}  // namespace sim

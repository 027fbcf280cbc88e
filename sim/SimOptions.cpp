#include "sim/SimOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

const char* Usage() {
  return "usage: fwsetup-sim [--state DIR] [--clock virtual|real] [--headless] [--script FILE]\n"
         "                   [--shots DIR] [--boots N] [--mode WIDTHxHEIGHT] [--board NAME]\n";
}

bool ParseOptions(int argc, char** argv, SimOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--state") {
      if (!value(&o->stateDir)) return false;
    } else if (arg == "--clock") {
      if (!value(&v)) return false;
      if (v != "virtual" && v != "real") {
        *error = "--clock takes virtual or real";
        return false;
      }
      o->realClock = v == "real";
      o->clockGiven = true;
    } else if (arg == "--headless") {
      o->headless = true;
    } else if (arg == "--script") {
      if (!value(&o->script)) return false;
    } else if (arg == "--shots") {
      if (!value(&o->shotsDir)) return false;
    } else if (arg == "--boots") {
      if (!value(&v)) return false;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (*end || n < 1 || n > 1000) {
        *error = "--boots takes a number from 1 to 1000";
        return false;
      }
      o->boots = static_cast<unsigned>(n);
    } else if (arg == "--mode") {
      if (!value(&v)) return false;
      unsigned w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(v.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 640 || h < 480 || w > 8192 || h > 8192) {
        *error = "--mode takes WIDTHxHEIGHT, at least 640x480";
        return false;
      }
      o->width = w;
      o->height = h;
    } else if (arg == "--board") {
      if (!value(&o->board)) return false;
    } else if (arg == "--help" || arg == "-h") {
      *error = "";
      return false;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  // Without a window there is no person to wait for: tests run on the virtual clock.
  if (!o->clockGiven) o->realClock = !o->headless;
  o->window = !o->headless;
  return true;
}

}  // namespace sim

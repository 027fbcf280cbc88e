/*
 * Turns the command line into a SimOptions and writes the usage and help texts. ParseOptions walks
 * the arguments once, left to right, storing each option as it meets it. What depends on other
 * options, the default clock and the window, is settled after the walk, so that their order does
 * not matter. The first wrong argument ends the parse with a message. Help puts Usage first and
 * BoardList last, so that the board names shown come from the board code.
 */
#include "sim/SimOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/Board.h"

namespace sim {

const char* Usage() {
  return "usage: fwsetup-sim [--state DIR] [--clock virtual|real] [--headless] [--script FILE]\n"
         "                   [--shots DIR] [--boots N] [--mode WIDTHxHEIGHT] [--board NAME|FILE.json]\n"
         "                   [--nic IFNAME] [--help]\n";
}

std::string BoardList() {
  std::string list;
  for (const std::string& name : board::BoardNames()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::string Help() {
  return std::string(Usage()) +
         "\n"
         "options:\n"
         "  --state DIR           the machine's state folder: variables, event log, screen, CMOS, volumes\n"
         "  --clock virtual|real  virtual time (the default with --headless) or the host's clock\n"
         "  --headless            no window; the run follows its script or the boot alone\n"
         "  --script FILE         keys, waits and checks to run, one command a line\n"
         "  --shots DIR           where the script's shot command writes NAME.png, NAME.txt and\n"
         "                        NAME.texts.jsonl\n"
         "  --boots N             run up to N boots (1 to 1000); a reset starts the next\n"
         "  --mode WIDTHxHEIGHT   the screen resolution, at least 640x480 (1024x768 by default)\n"
         "  --board NAME|FILE     the board to boot: a built-in one (demo by default; gui-test: the demo\n"
         "                        board whose setup shows the graphical test page) or a board description\n"
         "                        FILE.json whose base is one (docs/board-description.md)\n"
         "  --nic IFNAME          a network controller on the host interface IFNAME (again for a second);\n"
         "                        run the simulator in a network namespace of its own: the host's is refused\n"
         "  --help, -h            this text\n"
         "\n"
         "script commands (# starts a comment):\n"
         "  wait DURATION                            wait 500ms or 2s\n"
         "  key NAME                                 F1..F12, ESC, ENTER, arrows, PGUP, ..., one character;\n"
         "                                           SHIFT+, CTRL+, ALT+ before it\n"
         "  type \"TEXT\"                              type the text\n"
         "  until text \"STRING\" [timeout DURATION]   wait until the screen shows the text\n"
         "  until event KIND [timeout DURATION]      wait until the event log has an event of the kind\n"
         "  expect text \"STRING\"                     check that the screen shows the text now\n"
         "  shot NAME                                the picture, the text grid and the drawn texts\n"
         "                                           into --shots (NAME.png, NAME.txt, NAME.texts.jsonl)\n"
         "  mouse X Y                                move the pointer to screen pixels X, Y\n"
         "  click [left|right]                       press a pointer button for 50 ms\n"
         "  wheel up|down                            turn the pointer's wheel\n"
         "  drag X1 Y1 X2 Y2                         press at X1, Y1, move there held, release at X2, Y2\n"
         "  quit                                     end the run\n"
         "\n"
         "boards: " +
         BoardList() + "\n";
}

// Options before a bad argument are already stored when this gives false. A repeated option
// overwrites the earlier one, except --nic, which adds to a list.
bool ParseOptions(int argc, char** argv, SimOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it, so that the loop does not read the value as an
    // option. The next argument is taken whatever it looks like: `--state --headless` names a
    // folder `--headless`.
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
      // Keeps the step after the loop from replacing the chosen clock with the default.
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
      // `*end` refuses trailing characters, as in "12x". An empty value reads as 0 and falls to
      // the lower limit; a number too large for long is clamped by strtol and falls to the upper
      // one.
      if (*end || n < 1 || n > 1000) {
        *error = "--boots takes a number from 1 to 1000";
        return false;
      }
      o->boots = static_cast<unsigned>(n);
    } else if (arg == "--mode") {
      if (!value(&v)) return false;
      unsigned w = 0, h = 0;
      char tail = 0;
      // The extra %c catches anything behind the height: "800x600" converts two fields and passes,
      // "800x600p" converts three and is refused. Both sides also end at 8192.
      if (std::sscanf(v.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 640 || h < 480 || w > 8192 || h > 8192) {
        *error = "--mode takes WIDTHxHEIGHT, at least 640x480";
        return false;
      }
      o->width = w;
      o->height = h;
    } else if (arg == "--board") {
      if (!value(&o->board)) return false;
      // A description is read now, so that a bad one stops the run before any boot.
      board::BoardChoice chosen;
      // FindBoard writes the error itself. What it found is dropped here; the options keep just
      // the name or path.
      if (!board::FindBoard(o->board, &chosen, error)) return false;
    } else if (arg == "--nic") {
      std::string name;
      if (!value(&name)) return false;
      if (name.empty() || name.size() > 15 || name.find('/') != std::string::npos) {
        *error = "--nic takes an interface name (1 to 15 characters)";
        return false;
      }
      o->nics.push_back(name);
    } else if (arg == "--help" || arg == "-h") {
      *error = "";
      // Help also gives false, but with an empty error, which sets it apart from the messages
      // written here for wrong arguments.
      return false;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  // Without a window there is no person to wait for: tests run on the virtual clock.
  if (!o->clockGiven) o->realClock = !o->headless;
  // Set after the loop, once --headless has been seen wherever it stood.
  o->window = !o->headless;
  return true;
}

}  // namespace sim

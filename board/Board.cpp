#include "board/Board.h"

namespace board {

bool InstallBoard(const std::string& name, BoardInstance* instance) {
  *instance = {};
  return name == "demo";
}

}  // namespace board

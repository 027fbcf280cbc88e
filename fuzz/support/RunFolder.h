// A host folder of the fuzz process for targets whose input goes through files: in memory where the
// host has it (every input writes its files again), named after the process. libFuzzer may end the
// process without running exit handlers, so the folders of processes that are gone are removed when
// the next one makes its own.
#pragma once

namespace fuzzboot {

// The folder, made on the first call (the same path on every later one).
const char* RunFolder(const char* prefix);

}  // namespace fuzzboot

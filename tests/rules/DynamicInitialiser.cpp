// Breaks the driver's rules on purpose: a global that needs a constructor at load time, which no
// firmware loader runs.
static int ReadSeed() {
  volatile int seed = 3;
  return seed;
}

struct Counter {
  int value;
  Counter() : value(ReadSeed()) {}
};

Counter gCounter;

int CounterValue() { return gCounter.value; }

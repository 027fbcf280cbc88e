// Breaks the driver's rules on purpose: a static object with a non-trivial destructor.
struct Registry {
  int* slots = nullptr;
  ~Registry() { slots = nullptr; }
};

static Registry gRegistry;

int* RegistrySlots() { return gRegistry.slots; }

// Breaks the driver's rules on purpose: an allocating standard container.
#include <vector>

int SumWithVector(int n) {
  std::vector<int> values;
  for (int i = 0; i < n; ++i) values.push_back(i);
  int sum = 0;
  for (int v : values) sum += v;
  return sum;
}

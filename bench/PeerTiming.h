// Own code beside a peer in one run: the two alternate inside the benchmark loop (own, peer, own,
// peer ...), each timed with a steady clock over a batch of operations, and each side's median
// time per operation is reported as the counters the bench table reads (own_us, peer_us, speed =
// peer_us / own_us, goal = the least speed that meets the goal) with the label "peer: NAME".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct PeerGoal {
  const char* peer;  // the label's name
  double goal;       // the least peer_us / own_us that meets the goal
  int batch = 1;     // operations per timed sample (small operations take many)
};

inline double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  size_t middle = samples.size() / 2;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(middle), samples.end());
  return samples[middle];
}

// Runs own() and peer() `batch` times each per iteration, alternating, and reports the medians.
template <typename Own, typename Peer>
void AlternateWithPeer(benchmark::State& state, const PeerGoal& goal, Own&& own, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ownSamples, peerSamples;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < goal.batch; ++i) own();
    auto t1 = Clock::now();
    for (int i = 0; i < goal.batch; ++i) peer();
    auto t2 = Clock::now();
    ownSamples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / goal.batch);
    peerSamples.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / goal.batch);
  }
  double ownUs = Median(ownSamples), peerUs = Median(peerSamples);
  state.counters["own_us"] = ownUs;
  state.counters["peer_us"] = peerUs;
  state.counters["speed"] = ownUs > 0 ? peerUs / ownUs : 0;
  state.counters["goal"] = goal.goal;
  state.SetLabel(std::string("peer: ") + goal.peer);
}

}  // namespace bench

// The CHAP digest: the driver's MD5 beside OpenSSL's in one loop (goal 0.8 of its speed), over a
// CHAP input (1 + 40 + 16 bytes) and growing inputs up to 32 KiB, the largest the routine is for.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "PeerTiming.h"
#include "update/net/Md5.h"

namespace {

void Md5BesideOpenSsl(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  uint8_t own[16] = {}, peer[EVP_MAX_MD_SIZE] = {};
  const int batch = data.size() < 1024 ? 2000 : 20;
  bench::AlternateWithPeer(
      state, {"OpenSSL MD5", 0.8, batch},
      [&] {
        data[0] = own[0];  // each digest waits for the last
        Md5Digest(data.data(), data.size(), own);
      },
      [&] {
        data[0] = peer[0];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), peer, &n, EVP_md5(), nullptr);
      });
  benchmark::DoNotOptimize(own);
  benchmark::DoNotOptimize(peer);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * static_cast<int64_t>(data.size()));
}
BENCHMARK(Md5BesideOpenSsl)->Arg(57)->Arg(1024)->Arg(4096)->Arg(32768);

}  // namespace

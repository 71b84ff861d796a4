/*
 * One process-wide generator, seeded from the clock on first use, serves Random under a mutex; a
 * lease holds that mutex while it lives.
 */
#include <chrono>

#include <lumaret/platform/Random.h>

namespace lumaret {
namespace {

struct TProgramRandom {
  std::mutex Mutex;
  TRandom Generator;
  TProgramRandom()
      : Generator(static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count())) {}
};

TProgramRandom& Program() {
  static TProgramRandom instance;
  return instance;
}

}  // namespace

int32_t Random(int32_t AN) {
  std::lock_guard<std::mutex> lock(Program().Mutex);
  return Program().Generator.Draw(AN);
}

void RandSeed(uint64_t ASeed) {
  std::lock_guard<std::mutex> lock(Program().Mutex);
  Program().Generator = TRandom(ASeed);
}

void Randomize() {
  RandSeed(static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

TRandomLease::TRandomLease() : FLock(Program().Mutex), FGenerator(Program().Generator) {}

// This body runs before FLock is destroyed, so the advanced state is stored back while the mutex
// is still held.
TRandomLease::~TRandomLease() { Program().Generator = FGenerator; }

}  // namespace lumaret

/*
 * Draws come from one mutex-guarded generator seeded by the clock, unless the calling thread has a
 * seed scope, whose own generator then serves without a lock.
 */
#include <chrono>

#include <lumaret/platform/Random.h>

namespace lumaret {
namespace {

uint64_t ClockSeed() {
  return static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

struct TProgramRandom {
  std::mutex Mutex;
  TRandom Generator{ClockSeed()};
};

TProgramRandom& Program() {
  static TProgramRandom instance;
  return instance;
}

// The generator of this thread's innermost TRandomSeedScope, if any.
thread_local TRandom* ScopedGenerator = nullptr;

}  // namespace

int32_t Random(int32_t AN) {
  if (ScopedGenerator) return ScopedGenerator->Draw(AN);
  std::lock_guard<std::mutex> lock(Program().Mutex);
  return Program().Generator.Draw(AN);
}

void RandSeed(uint64_t ASeed) {
  std::lock_guard<std::mutex> lock(Program().Mutex);
  Program().Generator = TRandom(ASeed);
}

void Randomize() { RandSeed(ClockSeed()); }

// The lock is taken before the state is copied. Outside a seed scope, Random or RandSeed on this
// thread would deadlock during the lease, since the mutex is not recursive.
TRandomLease::TRandomLease()
    : FLock(ScopedGenerator ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(Program().Mutex)),
      FSource(ScopedGenerator ? ScopedGenerator : &Program().Generator),
      FGenerator(*FSource) {}

// Members are destroyed after this body, so the state is written back with the lock still held.
TRandomLease::~TRandomLease() { *FSource = FGenerator; }

TRandomSeedScope::TRandomSeedScope(uint64_t ASeed) : FGenerator(ASeed), FOuter(ScopedGenerator) {
  ScopedGenerator = &FGenerator;
}

TRandomSeedScope::~TRandomSeedScope() { ScopedGenerator = FOuter; }

}  // namespace lumaret

#pragma once
// The program-wide pseudo-random generator. Draw(n) is uniform over 0..n-1 (0 for n <= 0)
// and advances the state once per call, n = 0 included. The state is seeded once at start
// from a high-resolution clock; tests seed it with RandSeed.
#include <cstdint>
#include <mutex>

namespace lumaret {

class TRandom {
 public:
  // The state steps by Step (a Weyl sequence); Next() is the high half of the state mixed by
  // the splitmix64 finaliser: z ^= z >> MixShifts[0], z *= MixFactors[0], z ^= z >> MixShifts[1],
  // z *= MixFactors[1], z ^= z >> MixShifts[2]. Vector forms of the generator take these.
  static constexpr uint64_t Step = 0x9E3779B97F4A7C15ULL;
  static constexpr int MixShifts[3] = {30, 27, 31};
  static constexpr uint64_t MixFactors[2] = {0xBF58476D1CE4E5B9ULL, 0x94D049BB133111EBULL};
  static uint64_t Mix(uint64_t AZ) {
    AZ = (AZ ^ (AZ >> MixShifts[0])) * MixFactors[0];
    AZ = (AZ ^ (AZ >> MixShifts[1])) * MixFactors[1];
    return AZ ^ (AZ >> MixShifts[2]);
  }

  explicit TRandom(uint64_t ASeed = 0) : FState(ASeed) {}
  // One state step, 32 random bits: the high half of the mixed state.
  uint32_t Next() {
    FState += Step;
    return static_cast<uint32_t>(Mix(FState) >> 32);
  }
  // Uniform over 0..n-1 by a 32x32 -> 64-bit multiply; 0 for n <= 0.
  int32_t Draw(int32_t AN) {
    const uint64_t r = Next();
    return AN <= 0 ? 0 : static_cast<int32_t>((r * static_cast<uint64_t>(AN)) >> 32);
  }
  // Advances the state as AN calls of Next would (the Weyl sequence steps by a constant, so
  // the state after n steps is state + n * step, modulo 2^64).
  void Skip(uint64_t AN) { FState += AN * Step; }
  uint64_t State() const { return FState; }

 private:
  uint64_t FState;
};

// One draw from the program-wide generator.
int32_t Random(int32_t AN);
// Seeds the program-wide generator (tests); Randomize seeds it from the clock again.
void RandSeed(uint64_t ASeed);
void Randomize();

// Exclusive use of the program-wide generator for a whole operation: the state is taken
// into a local copy and written back when the lease ends, so a per-pixel loop draws
// without locking and the sequence is the one that single draws would give. Under a
// TRandomSeedScope of this thread the lease takes the scope's generator instead.
class TRandomLease {
 public:
  TRandomLease();
  ~TRandomLease();
  TRandomLease(const TRandomLease&) = delete;
  TRandomLease& operator=(const TRandomLease&) = delete;
  TRandom& Generator() { return FGenerator; }

 private:
  std::unique_lock<std::mutex> FLock;
  TRandom* FSource;
  TRandom FGenerator;
};

// A seeded run on this thread: while the scope lives, Random and TRandomLease on this
// thread draw from a generator of their own, seeded with ASeed, and the program-wide one
// is neither read nor advanced. A seeded filter so repeats whatever other threads draw at
// the same time. Scopes nest; the innermost wins.
class TRandomSeedScope {
 public:
  explicit TRandomSeedScope(uint64_t ASeed);
  ~TRandomSeedScope();
  TRandomSeedScope(const TRandomSeedScope&) = delete;
  TRandomSeedScope& operator=(const TRandomSeedScope&) = delete;

 private:
  TRandom FGenerator;
  TRandom* FOuter;
};

}  // namespace lumaret

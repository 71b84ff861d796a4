#include <utility>

#include <lumaret/platform/Environment.h>
#include <lumaret/settings/PictureHistory.h>

namespace lumaret {
namespace {

constexpr uint64_t DefaultLimitMB = 1024;

// Pixels plus the bookkeeping of a state, so that a run of tiny pictures is bounded too.
uint64_t StateBytes(const TBitmap& ABitmap) {
  constexpr uint64_t Overhead = 256;
  return static_cast<uint64_t>(ABitmap.BytesPerRow()) * static_cast<uint64_t>(ABitmap.Height()) + Overhead;
}

}  // namespace

uint64_t TPictureHistory::DefaultLimit() { return MegabytesFromEnvironment("LUMARET_UNDO_LIMIT_MB", DefaultLimitMB); }

TPictureHistory::TPictureHistory(uint64_t ALimitBytes) : FLimit(ALimitBytes) {}

void TPictureHistory::Start(TState AOpened, bool ASaved) {
  TState opened = std::move(AOpened);
  FStates.assign(1, opened);
  FSteps.assign(1, TFilterSteps{});
  FCurrent = 0;
  FOpened = std::move(opened);
  FBytes = StateBytes(*FOpened);
  FSaved.reset();
  if (ASaved) FSaved = FOpened;
}

void TPictureHistory::Start(const TBitmap& AOpened, bool ASaved) {
  Start(std::make_shared<const TBitmap>(AOpened), ASaved);
}

void TPictureHistory::Clear() {
  FStates.clear();
  FSteps.clear();
  FCurrent = 0;
  FOpened.reset();
  FBytes = 0;
  FSaved.reset();
}

// The opened picture is counted once, however many states share it.
uint64_t TPictureHistory::Cost(const TState& AState) const { return AState == FOpened ? 0 : StateBytes(*AState); }

void TPictureHistory::Push(TState AState, std::optional<TFilterSteps> ASteps) {
  // Room first, so that a failed allocation leaves the history as it was.
  FStates.reserve(FCurrent + 2);
  FSteps.reserve(FCurrent + 2);
  while (FStates.size() > FCurrent + 1) {
    FBytes -= Cost(FStates.back());
    FStates.pop_back();
    FSteps.pop_back();
  }
  FBytes += Cost(AState);
  FStates.push_back(std::move(AState));
  FSteps.push_back(std::move(ASteps));
  ++FCurrent;
  Trim();
}

void TPictureHistory::Record(TState AAfter, const std::optional<TFilterStep>& AStep) {
  std::optional<TFilterSteps> steps;
  if (AStep && FSteps[FCurrent]) {
    steps = *FSteps[FCurrent];
    steps->push_back(*AStep);
  }
  Push(std::move(AAfter), std::move(steps));
}

void TPictureHistory::Record(const TBitmap& AAfter, const std::optional<TFilterStep>& AStep) {
  Record(std::make_shared<const TBitmap>(AAfter), AStep);
}

const TBitmap& TPictureHistory::Undo() {
  if (CanUndo()) --FCurrent;
  return Current();
}

const TBitmap& TPictureHistory::Redo() {
  if (CanRedo()) ++FCurrent;
  return Current();
}

const TBitmap& TPictureHistory::Revert() {
  // The opened picture's own state: no copy, and it is saved when the opened one was.
  if (CanRevert()) Push(FOpened, TFilterSteps{});
  return Current();
}

bool TPictureHistory::IsSaved() const {
  const TState saved = FSaved.lock();
  return saved && !Empty() && saved == FStates[FCurrent];
}

void TPictureHistory::MarkSaved() {
  if (!Empty()) FSaved = FStates[FCurrent];
}

void TPictureHistory::SetLimit(uint64_t ABytes) {
  FLimit = ABytes;
  Trim();
}

void TPictureHistory::Trim() {
  // Oldest first; the current state and the one before it always stay.
  while (FCurrent >= 2 && FBytes > FLimit) {
    FBytes -= Cost(FStates.front());
    FStates.erase(FStates.begin());
    FSteps.erase(FSteps.begin());
    --FCurrent;
  }
}

}  // namespace lumaret

#pragma once
// TPictureHistory: the states of the shown picture for Undo, Redo and Revert, bounded by
// memory. Each state is a picture of its own that nothing changes, so that undoing a step
// restores the exact bytes; a state is shared, not copied, with whoever holds it too (the
// window shows the current state's pixels). The picture as opened is kept for Revert whatever the bound; reverting
// records it as one more step, itself undoable. When the states hold more bytes than the
// bound, the oldest are dropped first, down to one step that can still be undone (a picture
// larger than the bound keeps that one step). It also tells whether the current state is
// the one last saved, and which filter steps made the current state from the opened picture.
// No Qt.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/settings/FilterStep.h>

namespace lumaret {

class TPictureHistory {
 public:
  // 1 GiB, or LUMARET_UNDO_LIMIT_MB megabytes from the environment.
  static uint64_t DefaultLimit();
  explicit TPictureHistory(uint64_t ALimitBytes = DefaultLimit());

  // A picture that nothing changes, shared by the history and those who show it.
  using TState = std::shared_ptr<const TBitmap>;

  // A new history whose only state is AOpened, the picture as opened (or pasted). ASaved
  // tells whether it is what its file holds (false for a pasted picture). The TBitmap form
  // takes a copy, the TState form shares the picture.
  void Start(TState AOpened, bool ASaved);
  void Start(const TBitmap& AOpened, bool ASaved);
  // Forgets every state: nothing is shown.
  void Clear();
  bool Empty() const { return FStates.empty(); }

  // AAfter becomes the current state, one undoable step; the steps that could be redone
  // are dropped. Throws std::bad_alloc with the history unchanged when no room (or, for the
  // TBitmap form, no copy) can be made. AStep is the filter step that made AAfter from the
  // current state; without one, the new state's steps are unknown (a filter that failed
  // halfway, say).
  void Record(TState AAfter, const std::optional<TFilterStep>& AStep = std::nullopt);
  void Record(const TBitmap& AAfter, const std::optional<TFilterStep>& AStep = std::nullopt);

  bool CanUndo() const { return FCurrent > 0; }
  bool CanRedo() const { return FCurrent + 1 < FStates.size(); }
  // Revert has something to do: the current state is not the picture as opened.
  bool CanRevert() const { return !Empty() && FStates[FCurrent] != FOpened; }
  // Each moves to another state and returns it (undefined when the Can... is false).
  const TBitmap& Undo();
  const TBitmap& Redo();
  const TBitmap& Revert();

  const TBitmap& Current() const { return *FStates[FCurrent]; }
  // The current state itself, to be shared (empty when the history is).
  TState CurrentState() const { return Empty() ? TState() : FStates[FCurrent]; }
  // The filter steps from the opened picture to the current state, in order (none after
  // opening or reverting); nullopt when a state on the way was recorded without its step.
  const std::optional<TFilterSteps>& CurrentSteps() const { return FSteps[FCurrent]; }
  // The picture as opened (or pasted).
  const TBitmap& Opened() const { return *FOpened; }
  // The current state is the one last marked saved (or opened as saved).
  bool IsSaved() const;
  void MarkSaved();

  // Bytes that the states hold (pixels and bookkeeping, each state once) and the bound.
  uint64_t Bytes() const { return FBytes; }
  uint64_t Limit() const { return FLimit; }
  void SetLimit(uint64_t ABytes);
  // States held, the current one included.
  size_t StateCount() const { return FStates.size(); }

 private:
  uint64_t Cost(const TState& AState) const;
  void Push(TState AState, std::optional<TFilterSteps> ASteps);
  void Trim();

  uint64_t FLimit;
  std::vector<TState> FStates;
  std::vector<std::optional<TFilterSteps>> FSteps;  // beside each state
  size_t FCurrent = 0;
  TState FOpened;
  uint64_t FBytes = 0;
  std::weak_ptr<const TBitmap> FSaved;
};

}  // namespace lumaret

/*
 * Keeps one process-wide table of 32 system colours, readable and replaceable from several threads
 * through atomics, and resolves flagged colour values against it.
 */
#include <array>
#include <atomic>

#include <lumaret/platform/Colors.h>

namespace lumaret {
namespace {

constexpr int SystemColorCount = 32;

// The classic desktop scheme until a host says otherwise.
struct TSystemColors {
  std::array<std::atomic<TColor>, SystemColorCount> Colors;
  TSystemColors() {
    for (auto& e : Colors) e.store(clBlack);
    Colors[5].store(clWhite);                      // window background
    Colors[8].store(clBlack);                      // window text
    Colors[15].store(RGBColor(0xF0, 0xF0, 0xF0));  // button face
  }
};

// Built on first use, so a colour resolved during static initialisation already finds the table
// filled.
std::array<std::atomic<TColor>, SystemColorCount>& SystemColors() {
  static TSystemColors colors;
  return colors.Colors;
}

}  // namespace

TColor ColorToRGB(TColor AColor) {
  if (!IsSystemColor(AColor)) return AColor & 0x00FFFFFF;
  // Only the low byte selects the slot: 0x80000005 reads slot 5, white until set.
  const TColor index = AColor & 0xFF;
  if (index >= SystemColorCount) return clBlack;
  return SystemColors()[index].load(std::memory_order_relaxed);
}

void SetSystemColor(TColor ASystemColor, TColor ARGB) {
  if (!IsSystemColor(ASystemColor)) return;
  const TColor index = ASystemColor & 0xFF;
  // The mask clears the flag bit, so a stored entry is plain RGB.
  if (index < SystemColorCount) SystemColors()[index].store(ARGB & 0x00FFFFFF, std::memory_order_relaxed);
}

}  // namespace lumaret

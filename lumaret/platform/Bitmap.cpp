#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

// AFill(begin, end) over bytes 0..ABytes-1 in blocks of 1 MB, spread over the threads from 8 MB:
// the first touch of each page of a new buffer makes the system clear it, and one core
// alone moves a large picture at a fraction of the memory's speed.
template <class Fill>
void InBlocks(size_t ABytes, Fill&& AFill) {
  constexpr size_t Block = size_t{1} << 20;
  ParallelFor(static_cast<ptrdiff_t>((ABytes + Block - 1) / Block), 8, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    const size_t begin = static_cast<size_t>(ABegin) * Block;
    AFill(begin, std::min(ABytes, static_cast<size_t>(AEnd) * Block));
  });
}

// A pixel buffer of ABytes (at least one byte: rows of no pixels still have an address),
// zeroed when asked. Large buffers are put on 2 MB pages where the system offers them on
// request: a 50 MB picture then faults in some 25 pages instead of 12800, which took longer
// than filling them.
std::unique_ptr<uint8_t[]> NewPixels(size_t ABytes, bool AZeroed) {
  const size_t bytes = ABytes > 0 ? ABytes : 1;
  std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t LargePage = uintptr_t{1} << 21;
  if (bytes >= 4 * LargePage) {
    const auto at = reinterpret_cast<uintptr_t>(data.get());
    const uintptr_t begin = (at + LargePage - 1) & ~(LargePage - 1), end = (at + bytes) & ~(LargePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
  }
#endif
  if (AZeroed)
    InBlocks(bytes, [base = data.get()](size_t ABegin, size_t AEnd) { std::memset(base + ABegin, 0, AEnd - ABegin); });
  return data;
}

// ABytes copied from AFrom to ATo.
void CopyPixels(uint8_t* ATo, const uint8_t* AFrom, size_t ABytes) {
  InBlocks(ABytes, [&](size_t ABegin, size_t AEnd) { std::memcpy(ATo + ABegin, AFrom + ABegin, AEnd - ABegin); });
}

}  // namespace

TBitmap::TBitmap() : FCanvas(this) {}

TBitmap::TBitmap(int AWidth, int AHeight, TPixelFormat AFormat) : FFormat(AFormat), FCanvas(this) {
  SetSize(AWidth, AHeight);
}

TBitmap::TBitmap(const TBitmap& AOther) : FCanvas(this) { *this = AOther; }

TBitmap& TBitmap::operator=(const TBitmap& AOther) {
  if (this == &AOther) return *this;
  const size_t bytes = static_cast<size_t>(AOther.FStride) * static_cast<size_t>(AOther.FHeight);
  const size_t held = static_cast<size_t>(FStride) * static_cast<size_t>(FHeight);
  if (FData && AOther.FHeight > 0 && bytes == held) {
    // The same amount of pixels: copied over the bitmap's own buffer, so that a large
    // picture is not held twice while it is copied.
    CopyPixels(FData.get(), AOther.FData.get(), bytes);
  } else {
    std::unique_ptr<uint8_t[]> data;
    if (AOther.FHeight > 0) {
      data = NewPixels(bytes, false);
      CopyPixels(data.get(), AOther.FData.get(), bytes);
    }
    FData = std::move(data);
  }
  FWidth = AOther.FWidth;
  FHeight = AOther.FHeight;
  FFormat = AOther.FFormat;
  FStride = AOther.FStride;
  return *this;
}

TBitmap::TBitmap(TBitmap&& AOther) noexcept : FCanvas(this) { *this = std::move(AOther); }

TBitmap& TBitmap::operator=(TBitmap&& AOther) noexcept {
  if (this == &AOther) return *this;
  FData = std::move(AOther.FData);
  FWidth = AOther.FWidth;
  FHeight = AOther.FHeight;
  FFormat = AOther.FFormat;
  FStride = AOther.FStride;
  AOther.FWidth = AOther.FHeight = 0;
  AOther.FStride = 0;
  return *this;
}

ptrdiff_t TBitmap::StrideFor(int AWidth, TPixelFormat AFormat) {
  const int64_t bytes = static_cast<int64_t>(AWidth) * BytesPerPixel(AFormat);
  return static_cast<ptrdiff_t>((bytes + 3) / 4 * 4);
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (AWidth == FWidth && AHeight == FHeight) return;
  const ptrdiff_t stride = StrideFor(AWidth, FFormat);
  const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(AHeight);
  if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) throw std::bad_alloc();
  std::unique_ptr<uint8_t[]> data;
  if (AHeight > 0) data = NewPixels(static_cast<size_t>(bytes), true);
  const int rows = std::min(AHeight, FHeight);
  const size_t rowBytes = static_cast<size_t>(std::min(AWidth, FWidth)) * BytesPerPixel(FFormat);
  for (int y = 0; y < rows && rowBytes > 0; ++y)
    std::memcpy(data.get() + y * stride, FData.get() + y * FStride, rowBytes);
  FData = std::move(data);
  FWidth = AWidth;
  FHeight = AHeight;
  FStride = stride;
}

void TBitmap::SetPixelFormat(TPixelFormat AFormat) {
  if (AFormat == FFormat) return;
  const ptrdiff_t stride = StrideFor(FWidth, AFormat);
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(FHeight);
  std::unique_ptr<uint8_t[]> data;
  if (FHeight > 0) data = NewPixels(bytes, true);
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* s = FData.get() + y * FStride;
    uint8_t* d = data.get() + y * stride;
    if (AFormat == pf24bit) {
      for (int x = 0; x < FWidth; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
    } else {
      for (int x = 0; x < FWidth; ++x, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    }
  }
  FData = std::move(data);
  FFormat = AFormat;
  FStride = stride;
}

uint8_t* TBitmap::ScanLine(int AY) {
  if (AY < 0 || AY >= FHeight) throw EPlatformError(ScanLineOutOfRange);
  return FData.get() + static_cast<ptrdiff_t>(AY) * FStride;
}

const uint8_t* TBitmap::ScanLine(int AY) const {
  if (AY < 0 || AY >= FHeight) throw EPlatformError(ScanLineOutOfRange);
  return FData.get() + static_cast<ptrdiff_t>(AY) * FStride;
}

TRowStepping StepRows(TBitmap& ABitmap) {
  uint8_t* row0 = ABitmap.ScanLine(0);
  uint8_t* row1 = ABitmap.ScanLine(1);
  return {row0, row1 - row0};
}

}  // namespace lumaret

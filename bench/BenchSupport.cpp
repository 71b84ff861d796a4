/*
 * Supplies the benchmarks' input picture. BenchPicture chooses between ReadPPM, which takes its
 * header apart with HeaderNumber and then reads the pixels row by row, and the generated
 * SyntheticPhoto.
 */
#include "bench/BenchSupport.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <lumaret/platform/ChannelOrder.h>

#include "tests/support/SyntheticPicture.h"

namespace lumaret::bench {

TBitmap SyntheticPhoto(int AWidth, int AHeight, uint32_t ASeed) {
  return test::MakeSynthetic(AWidth, AHeight, ASeed, test::PhotoDetail);
}

namespace {

// The next header number, skipping white space and comments.
int HeaderNumber(std::istream& AIn) {
  int c = AIn.get();
  // A comment is skipped up to its line end. At the end of the file c is EOF, which fails the
  // digit check below.
  while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = AIn.get();
    c = AIn.get();
  }
  int value = 0;
  if (c < '0' || c > '9') throw std::runtime_error("PPM: bad header");
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    // Checked after each digit, so the next multiplication cannot overflow an int.
    if (value > 1 << 20) throw std::runtime_error("PPM: number too large");
    c = AIn.get();
  }
  return value;  // the single white space after the number has been read
}

}  // namespace

TBitmap ReadPPM(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '6')
    throw std::runtime_error("PPM: not a P6 file: " + APath);
  // The order matters: each call reads on from where the last one stopped, and the third leaves
  // the stream at the first pixel.
  const int width = HeaderNumber(in), height = HeaderNumber(in), maxval = HeaderNumber(in);
  if (maxval != 255 || width < 1 || height < 1) throw std::runtime_error("PPM: only 8-bit pictures");
  TBitmap b(width, height, pf24bit);
  std::string line(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    if (!in.read(line.data(), static_cast<std::streamsize>(line.size()))) throw std::runtime_error("PPM: truncated");
    // R, G, B in the file; B, G, R in the bitmap
    CopySwappingRedBlue(reinterpret_cast<const uint8_t*>(line.data()), 3, b.ScanLine(y), static_cast<size_t>(width));
  }
  return b;
}

TBitmap BenchPicture(int AWidth, int AHeight, uint32_t ASeed) {
  const char* path = std::getenv("LUMARET_BENCH_PICTURE");
  // A variable set to nothing counts as unset.
  if (path && *path) return ReadPPM(path);
  return SyntheticPhoto(AWidth, AHeight, ASeed);
}

}  // namespace lumaret::bench

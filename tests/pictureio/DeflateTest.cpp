#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <lumaret/pictureio/Deflate.h>
#include <lumaret/pictureio/SaveOptions.h>

namespace lumaret {
namespace {

// zlib's raw inflate of AStream; false unless it ends exactly at the final block.
bool Inflate(const std::vector<uint8_t>& AStream, std::vector<uint8_t>& AOut, size_t AExpected) {
  AOut.assign(AExpected + 64, 0);
  z_stream strm{};
  if (inflateInit2(&strm, -15) != Z_OK) return false;
  strm.next_in = const_cast<Bytef*>(AStream.data());
  strm.avail_in = uInt(AStream.size());
  strm.next_out = AOut.data();
  strm.avail_out = uInt(AOut.size());
  const int ret = inflate(&strm, Z_FINISH);
  const bool ok = ret == Z_STREAM_END && strm.avail_in == 0;
  AOut.resize(strm.total_out);
  inflateEnd(&strm);
  return ok;
}

// Bytes of several kinds: noise (stored blocks), a few values (short codes, long matches),
// one value (runs), noise whose rows repeat (matches after long literal runs), and data
// that filtered picture rows resemble.
std::vector<uint8_t> Bytes(int AKind, size_t ASize, uint32_t ASeed) {
  std::mt19937 rng(ASeed);
  std::vector<uint8_t> bytes(ASize);
  for (size_t i = 0; i < ASize; ++i) {
    switch (AKind) {
      case 0: bytes[i] = uint8_t(rng()); break;
      case 1: bytes[i] = uint8_t(rng() % 3); break;
      case 2: bytes[i] = 7; break;
      case 3: bytes[i] = i >= 3000 ? bytes[i - 3000] : uint8_t(rng()); break;
      default: bytes[i] = uint8_t(int(rng() % 9) - 4 + (i % 301 == 0 ? 100 : 0)); break;
    }
  }
  return bytes;
}

TEST(DeflaterTest, EveryLevelInflatesToItsBytes) {
  // Sizes about the hashing's end (eight bytes read), a stored block's 65535 bytes and
  // several blocks of symbols.
  const size_t sizes[] = {1, 2, 7, 8, 9, 17, 1000, 65535, 65536, 300001};
  for (int level = MinPngCompression; level <= MaxPngCompression; ++level) {
    TDeflater deflater(level);
    for (int kind = 0; kind < 5; ++kind) {
      for (size_t size : sizes) {
        SCOPED_TRACE("level " + std::to_string(level) + ", kind " + std::to_string(kind) + ", " + std::to_string(size) +
                     " bytes");
        const std::vector<uint8_t> bytes = Bytes(kind, size, uint32_t(size * 7 + kind));
        std::vector<uint8_t> stream, back;
        deflater.Compress(bytes.data(), bytes.size(), true, stream);
        ASSERT_TRUE(Inflate(stream, back, size));
        EXPECT_TRUE(back == bytes);
        if (kind == 2 && level > 0 && size > 1000) {
          EXPECT_LT(stream.size(), size / 50);
        }
        if (kind == 0) {
          EXPECT_LE(stream.size(), size + 5 * (size / 16384 + 1) + 8);  // a stored block for every block of symbols
        }
      }
    }
  }
}

TEST(DeflaterTest, PiecesNotLastJoinIntoOneStream) {
  // Each piece is compressed on its own, as the bands of a picture on several threads.
  const std::vector<uint8_t> a = Bytes(4, 70001, 1), b = Bytes(1, 5, 2), c = Bytes(0, 40000, 3);
  for (int level : {0, 1, DefaultPngCompression, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TDeflater deflater(level);
    std::vector<uint8_t> stream, back;
    deflater.Compress(a.data(), a.size(), false, stream);
    deflater.Compress(b.data(), b.size(), false, stream);
    deflater.Compress(c.data(), c.size(), true, stream);
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    ASSERT_TRUE(Inflate(stream, back, all.size()));
    EXPECT_TRUE(back == all);
  }
}

TEST(DeflaterTest, HigherLevelsAreNoLarger) {
  const std::vector<uint8_t> bytes = Bytes(4, 400000, 9);
  size_t previous = SIZE_MAX;
  for (int level : {1, DefaultPngCompression, MaxPngCompression}) {
    std::vector<uint8_t> stream;
    TDeflater(level).Compress(bytes.data(), bytes.size(), true, stream);
    EXPECT_LE(stream.size(), previous) << "level " << level;
    previous = stream.size();
  }
}

}  // namespace
}  // namespace lumaret

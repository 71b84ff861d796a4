#pragma once
// Deflate blocks for PNG's image data, tuned for filtered rows: matches shorter than six
// bytes, which cost more than their literals in such data, are not taken, so candidates are
// found by a hash of six bytes; lazy matching as zlib's, a dynamic, fixed or stored block
// whichever is smallest. A band of rows is compressed on its own and its blocks end on a byte
// with no final block, so that bands compressed on several threads join into one stream.
// No Qt.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumaret {

class TBitWriter;

class TDeflater {
 public:
  // ALevel on zlib's scale: 0 stored, 1 fastest to 9 smallest.
  explicit TDeflater(int ALevel);

  // Appends the deflate blocks of AData[0, ASize) to AOut. With ALast the last block is
  // marked final; otherwise the blocks end with an empty stored block, on a byte.
  void Compress(const uint8_t* AData, size_t ASize, bool ALast, std::vector<uint8_t>& AOut);

  // Another level for the calls of Compress that follow, 1 to 9 when the deflater was made
  // with one of those (they share its tables).
  void SetLevel(int ALevel);

 private:
  struct TSettings {
    bool Lazy;   // zlib's lazy evaluation; else the first match found is taken (greedy)
    int Good;    // a match this long already: a quarter of the chain is searched
    int Enough;  // lazy: no search after a match this long; greedy: no insertion inside it
    int Nice;    // a match this long ends the search
    int Chain;   // candidates searched at most
  };
  static TSettings SettingsOf(int ALevel);

  // One piece of at most 1 GB (positions are 32-bit); matches do not reach into the piece before.
  void CompressPiece(const uint8_t* AData, size_t ASize, bool ALast, TBitWriter& AOut);
  uint32_t Hash(int32_t APos) const;
  int32_t Insert(int32_t APos);  // returns the position the chain held before
  // The longest match at APos longer than ALongerThan, from the candidate ACandidate on.
  void FindMatch(int32_t APos, int32_t ACandidate, int ALongerThan, int& ALength, int& ADistance) const;
  void Literal(uint8_t AByte);
  void Match(int ALength, int ADistance);
  // The symbols gathered, for AData[ABegin, AEnd), as the smallest kind of block.
  void WriteBlock(TBitWriter& AOut, int32_t ABegin, int32_t AEnd, bool AFinal);
  void WriteStored(TBitWriter& AOut, int32_t ABegin, int32_t AEnd, bool AFinal);

  int FLevel;
  TSettings FSettings;
  const uint8_t* FData = nullptr;
  int32_t FSize = 0;
  std::vector<int32_t> FHead, FPrev;  // the chains: the latest position of a hash, the one before a position
  std::vector<uint32_t> FSymbols;     // a literal byte, or length << 16 | distance (length >= 6)
  size_t FSymbolCount = 0;
  uint32_t FLitFreq[286] = {}, FDistFreq[30] = {};
};

}  // namespace lumaret

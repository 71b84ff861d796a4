#include <algorithm>
#include <climits>
#include <cstring>

#include <lumaret/pictureio/Deflate.h>

namespace lumaret {

namespace {

constexpr int Window = 32768;
constexpr int MinMatch = 6;
constexpr int MaxMatch = 258;
constexpr int HashBits = 16;
constexpr int LitLenCodes = 286, DistCodes = 30, LengthCodes = 19;
// The fixed code's literal/length alphabet has two more (unused) symbols, which take their
// place among the canonical codes.
constexpr int FixedLitLenCodes = 288;
// Symbols a block gathers before it is written (zlib's at its largest memory level).
constexpr size_t BlockSymbols = size_t{1} << 15;
constexpr size_t PieceBytes = size_t{1} << 30;
constexpr int32_t NoPosition = INT32_MIN;
// Positions searched in vain before some are passed over, and how that grows.
// (Noise: 0.3 of the time; the 24 MP photo: 0.14 % larger.)
constexpr int SkipAfter = 128, SkipGrowth = 4, MaxSkip = 32;

uint32_t Load32(const uint8_t* AAt) {
  uint32_t v;
  std::memcpy(&v, AAt, 4);
  return v;
}

uint64_t Load64(const uint8_t* AAt) {
  uint64_t v;
  std::memcpy(&v, AAt, 8);
  return v;
}

// The length and distance codes of RFC 1951: base values, extra bits, and the code of each
// length and distance.
struct TCodeTables {
  uint16_t LengthBase[29];
  uint8_t LengthExtra[29];
  uint16_t DistBase[30];
  uint8_t DistExtra[30];
  uint8_t LengthCode[MaxMatch + 1];
  uint8_t DistCode[512];  // distance - 1 below 256; 256 + ((distance - 1) >> 7) above

  constexpr TCodeTables() : LengthBase{}, LengthExtra{}, DistBase{}, DistExtra{}, LengthCode{}, DistCode{} {
    int length = 3;
    for (int code = 0; code < 28; ++code) {
      LengthExtra[code] = static_cast<uint8_t>(code < 8 ? 0 : (code - 4) / 4);
      LengthBase[code] = static_cast<uint16_t>(length);
      length += 1 << LengthExtra[code];
    }
    LengthBase[28] = MaxMatch, LengthExtra[28] = 0;
    int dist = 1;
    for (int code = 0; code < 30; ++code) {
      DistExtra[code] = static_cast<uint8_t>(code < 4 ? 0 : (code - 2) / 2);
      DistBase[code] = static_cast<uint16_t>(dist);
      dist += 1 << DistExtra[code];
    }
    for (int len = 3, code = 0; len <= MaxMatch; ++len) {
      while (code < 28 && len >= LengthBase[code + 1]) ++code;
      LengthCode[len] = static_cast<uint8_t>(code);
    }
    for (int d = 1, code = 0; d <= 256; ++d) {
      while (code < 29 && d >= DistBase[code + 1]) ++code;
      DistCode[d - 1] = static_cast<uint8_t>(code);
    }
    for (int k = 2, code = 0; k < 256; ++k) {
      const int d = (k << 7) + 1;
      while (code < 29 && d >= DistBase[code + 1]) ++code;
      DistCode[256 + k] = static_cast<uint8_t>(code);
    }
  }
  int DistCodeOf(int ADistance) const {
    return ADistance <= 256 ? DistCode[ADistance - 1] : DistCode[256 + ((ADistance - 1) >> 7)];
  }
};
constexpr TCodeTables Codes;

int FixedLength(int ASymbol) { return ASymbol < 144 ? 8 : ASymbol < 256 ? 9 : ASymbol < 280 ? 7 : 8; }

// Code lengths of a Huffman code for AFreq, none longer than AMaxBits; at least two symbols
// get a code (a decoder may refuse a code of one).
void BuildLengths(const uint32_t* AFreq, int ACount, int AMaxBits, uint8_t* ALengths) {
  struct TSymbol {
    uint32_t Key;  // the frequency, then (in place) a parent index, then a depth
    uint16_t Symbol;
  };
  TSymbol a[LitLenCodes];
  uint32_t freq[LitLenCodes];
  std::copy(AFreq, AFreq + ACount, freq);
  int used = static_cast<int>(std::count_if(freq, freq + ACount, [](uint32_t f) { return f != 0; }));
  for (int i = 0; used < 2 && i < ACount; ++i)
    if (freq[i] == 0) freq[i] = 1, ++used;
  int n = 0;
  for (int i = 0; i < ACount; ++i)
    if (freq[i]) a[n++] = {freq[i], static_cast<uint16_t>(i)};
  std::sort(a, a + n, [](const TSymbol& x, const TSymbol& y) {
    return x.Key < y.Key || (x.Key == y.Key && x.Symbol < y.Symbol);
  });
  // Moffat and Katajainen's in-place computation of minimum-redundancy code lengths.
  a[0].Key += a[1].Key;
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root].Key < a[leaf].Key) {
      a[next].Key = a[root].Key, a[root++].Key = static_cast<uint32_t>(next);
    } else {
      a[next].Key = a[leaf++].Key;
    }
    if (leaf >= n || (root < next && a[root].Key < a[leaf].Key)) {
      a[next].Key += a[root].Key, a[root++].Key = static_cast<uint32_t>(next);
    } else {
      a[next].Key += a[leaf++].Key;
    }
  }
  a[n - 2].Key = 0;
  for (int next = n - 3; next >= 0; --next) a[next].Key = a[a[next].Key].Key + 1;
  int available = 1, depth = 0;
  root = n - 2;
  for (int next = n - 1; available > 0; ++depth) {
    int inner = 0;
    while (root >= 0 && static_cast<int>(a[root].Key) == depth) ++inner, --root;
    while (available > inner) a[next--].Key = static_cast<uint32_t>(depth), --available;
    available = 2 * inner;
  }
  // Lengths beyond the limit are cut to it and the code made complete again by lengthening
  // the longest codes below it; the most frequent symbols keep the shortest codes.
  int counts[33] = {};
  for (int i = 0; i < n; ++i) ++counts[std::min<uint32_t>(a[i].Key, 32)];
  for (int len = AMaxBits + 1; len <= 32; ++len) counts[AMaxBits] += counts[len], counts[len] = 0;
  uint32_t kraft = 0;
  for (int len = AMaxBits; len > 0; --len) kraft += static_cast<uint32_t>(counts[len]) << (AMaxBits - len);
  while (kraft > (1u << AMaxBits)) {
    --counts[AMaxBits];
    for (int len = AMaxBits - 1; len > 0; --len)
      if (counts[len]) {
        --counts[len], counts[len + 1] += 2;
        break;
      }
    --kraft;
  }
  std::fill(ALengths, ALengths + ACount, uint8_t{0});
  int at = n - 1;
  for (int len = 1; len <= AMaxBits; ++len)
    for (int k = counts[len]; k > 0; --k) ALengths[a[at--].Symbol] = static_cast<uint8_t>(len);
}

// The canonical codes of the lengths, bit-reversed (deflate sends a code's first bit first).
void CanonicalCodes(const uint8_t* ALengths, int ACount, uint16_t* ACodes) {
  int counts[16] = {};
  for (int i = 0; i < ACount; ++i) ++counts[ALengths[i]];
  counts[0] = 0;
  uint32_t next[16] = {}, code = 0;
  for (int len = 1; len < 16; ++len) code = (code + static_cast<uint32_t>(counts[len - 1])) << 1, next[len] = code;
  for (int i = 0; i < ACount; ++i) {
    const int len = ALengths[i];
    uint32_t c = len ? next[len]++ : 0, reversed = 0;
    for (int b = 0; b < len; ++b, c >>= 1) reversed = reversed << 1 | (c & 1);
    ACodes[i] = static_cast<uint16_t>(reversed);
  }
}

}  // namespace

// Bits first to last from the low bit of each byte up, as deflate packs them.
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& AOut) : FOut(AOut), FAt(AOut.size()) {}

  // Room for ABytes more.
  void Reserve(size_t ABytes) {
    if (FOut.size() < FAt + ABytes + 16) FOut.resize(FAt + ABytes + 16 + (FAt + ABytes) / 4);
  }
  // ACount <= 32 bits; Reserve must have made room.
  void Put(uint32_t ABits, int ACount) {
    FBits |= uint64_t{ABits} << FCount;
    FCount += ACount;
    if (FCount >= 32) {
      const auto low = static_cast<uint32_t>(FBits);
      std::memcpy(FOut.data() + FAt, &low, 4);
      FAt += 4, FBits >>= 32, FCount -= 32;
    }
  }
  void AlignToByte() {
    for (; FCount > 0; FCount = std::max(0, FCount - 8), FBits >>= 8) FOut[FAt++] = static_cast<uint8_t>(FBits);
    FBits = 0;
  }
  void Bytes(const uint8_t* AData, size_t ASize) {
    std::memcpy(FOut.data() + FAt, AData, ASize);
    FAt += ASize;
  }
  void Finish() {
    AlignToByte();
    FOut.resize(FAt);
  }

 private:
  std::vector<uint8_t>& FOut;
  size_t FAt;
  uint64_t FBits = 0;
  int FCount = 0;
};

TDeflater::TSettings TDeflater::SettingsOf(int ALevel) {
  // Chains searched are short beside zlib's: every candidate of a six-byte hash is a match
  // of six bytes (but for collisions), where most of a three-byte hash's are too short.
  constexpr TSettings LevelSettings[10] = {{false, 0, 0, 0, 0},       {false, 4, 8, 16, 2},   {false, 4, 16, 32, 6},
                                           {false, 4, 32, 64, 12},    {true, 4, 8, 32, 12},   {true, 8, 16, 64, 20},
                                           {true, 8, 16, 128, 32},    {true, 8, 32, 128, 96}, {true, 32, 128, 258, 384},
                                           {true, 32, 258, 258, 1536}};
  return LevelSettings[std::clamp(ALevel, 0, 9)];
}

TDeflater::TDeflater(int ALevel) : FLevel(std::clamp(ALevel, 0, 9)), FSettings(SettingsOf(ALevel)) {
  if (FLevel > 0) {
    FHead.resize(size_t{1} << HashBits);
    FPrev.resize(Window);
    FSymbols.resize(BlockSymbols);
  }
}

void TDeflater::SetLevel(int ALevel) {
  if (FLevel > 0) FLevel = std::clamp(ALevel, 1, 9), FSettings = SettingsOf(FLevel);
}

void TDeflater::Compress(const uint8_t* AData, size_t ASize, bool ALast, std::vector<uint8_t>& AOut) {
  TBitWriter out(AOut);
  size_t at = 0;
  do {
    const size_t n = std::min(PieceBytes, ASize - at);
    CompressPiece(AData + at, n, ALast && at + n == ASize, out);
    at += n;
  } while (at < ASize);
  if (!ALast) {
    // An empty stored block: ends the blocks on a byte boundary without ending the stream.
    out.Reserve(8);
    out.Put(0, 3);
    out.AlignToByte();
    out.Put(0xFFFF0000u, 32);
  }
  out.Finish();
}

inline uint32_t TDeflater::Hash(int32_t APos) const {
  const uint64_t bytes = Load64(FData + APos) << (64 - 8 * MinMatch);
  return static_cast<uint32_t>((bytes * 0x9E3779B97F4A7C15ull) >> (64 - HashBits));
}

inline int32_t TDeflater::Insert(int32_t APos) {
  int32_t& head = FHead[Hash(APos)];
  const int32_t previous = head;
  FPrev[static_cast<size_t>(APos) & (Window - 1)] = previous;
  head = APos;
  return previous;
}

inline void TDeflater::FindMatch(int32_t APos, int32_t ACandidate, int ALongerThan, int& ALength,
                                 int& ADistance) const {
  const int maxLength = std::min(MaxMatch, FSize - APos);
  int best = std::max(ALongerThan, MinMatch - 1);
  if (best >= maxLength) return;
  int chain = ALongerThan >= FSettings.Good ? FSettings.Chain >> 2 : FSettings.Chain;
  const uint8_t* const s = FData + APos;
  const int32_t oldest = APos - (Window - 1);
  // A candidate is older than the one before it, or the chain has left the window.
  for (int32_t newer = APos; ACandidate >= oldest && ACandidate < newer && chain-- > 0;
       newer = ACandidate, ACandidate = FPrev[static_cast<size_t>(ACandidate) & (Window - 1)]) {
    const uint8_t* const c = FData + ACandidate;
    if (c[best] != s[best] || Load32(c) != Load32(s)) continue;
    int length = 4;
    for (;;) {
      if (length + 8 > maxLength) {
        while (length < maxLength && c[length] == s[length]) ++length;
        break;
      }
      const uint64_t differ = Load64(c + length) ^ Load64(s + length);
      if (differ) {
        length += __builtin_ctzll(differ) >> 3;
        break;
      }
      length += 8;
    }
    if (length > best) {
      best = ALength = length, ADistance = APos - ACandidate;
      if (length >= FSettings.Nice || length >= maxLength) break;
    }
  }
}

inline void TDeflater::Literal(uint8_t AByte) {
  FSymbols[FSymbolCount++] = AByte;
  ++FLitFreq[AByte];
}

inline void TDeflater::Match(int ALength, int ADistance) {
  FSymbols[FSymbolCount++] = static_cast<uint32_t>(ALength) << 16 | static_cast<uint32_t>(ADistance);
  ++FLitFreq[257 + Codes.LengthCode[ALength]];
  ++FDistFreq[Codes.DistCodeOf(ADistance)];
}

void TDeflater::CompressPiece(const uint8_t* AData, size_t ASize, bool ALast, TBitWriter& AOut) {
  FData = AData;
  FSize = static_cast<int32_t>(ASize);
  if (FLevel == 0) return WriteStored(AOut, 0, FSize, ALast);
  std::fill(FHead.begin(), FHead.end(), NoPosition);
  FSymbolCount = 0;
  std::fill(std::begin(FLitFreq), std::end(FLitFreq), 0u);
  std::fill(std::begin(FDistFreq), std::end(FDistFreq), 0u);
  // Positions are hashed with eight bytes to read (Load64); the last few are literals.
  const int32_t hashEnd = FSize - 8;
  int32_t blockStart = 0, pos = 0;
  const auto endBlockWhenFull = [&](int32_t AEnd) {
    if (FSymbolCount + 1 < BlockSymbols) return;
    WriteBlock(AOut, blockStart, AEnd, false);
    blockStart = AEnd;
  };
  int misses = 0;  // positions searched in vain since the last match
  if (!FSettings.Lazy) {
    while (pos < FSize) {
      int length = 0, distance = 0;
      if (pos < hashEnd) {
        const int32_t candidate = Insert(pos);
        FindMatch(pos, candidate, 0, length, distance);
      }
      if (length >= MinMatch) {
        Match(length, distance);
        if (length <= FSettings.Enough)
          for (int32_t q = pos + 1; q < pos + length && q < hashEnd; ++q) Insert(q);
        pos += length;
        misses = 0;
      } else {
        Literal(FData[pos++]);
        for (int step = ++misses > SkipAfter ? std::min((misses - SkipAfter) >> SkipGrowth, MaxSkip) : 0;
             step > 0 && pos < FSize; --step) {
          endBlockWhenFull(pos);
          Literal(FData[pos++]);
        }
      }
      endBlockWhenFull(pos);
    }
  } else {
    // zlib's lazy evaluation: the match at a position is taken only when the next position
    // has none longer; the byte before a longer one goes as a literal.
    int previousLength = 0, previousDistance = 0;
    bool pending = false;  // the byte at pos - 1 waits for the comparison
    while (pos < FSize) {
      int length = 0, distance = 0;
      if (pos < hashEnd) {
        const int32_t candidate = Insert(pos);
        if (previousLength < FSettings.Enough) FindMatch(pos, candidate, previousLength, length, distance);
      }
      if (previousLength >= MinMatch && length <= previousLength) {
        Match(previousLength, previousDistance);
        const int32_t end = pos - 1 + previousLength;
        for (int32_t q = pos + 1; q < end && q < hashEnd; ++q) Insert(q);
        pos = end, previousLength = 0, pending = false, misses = 0;
        endBlockWhenFull(pos);
        continue;
      }
      if (pending) {
        Literal(FData[pos - 1]);
        endBlockWhenFull(pos);
      }
      pending = true, previousLength = length, previousDistance = distance;
      ++pos;
      if (length >= MinMatch) {
        misses = 0;
      } else if (++misses > SkipAfter) {
        // Long without a match, as in noise: positions are passed over as literals, unsearched,
        // the more the longer it lasts; the next match found ends it.
        previousLength = 0;
        for (int step = std::min((misses - SkipAfter) >> SkipGrowth, MaxSkip); step > 0 && pos < FSize; --step) {
          Literal(FData[pos - 1]);
          endBlockWhenFull(pos);
          ++pos;
        }
      }
    }
    if (pending) Literal(FData[pos - 1]);
  }
  WriteBlock(AOut, blockStart, FSize, ALast);
}

void TDeflater::WriteStored(TBitWriter& AOut, int32_t ABegin, int32_t AEnd, bool AFinal) {
  int32_t at = ABegin;
  do {
    const int32_t n = std::min(AEnd - at, 65535);
    AOut.Reserve(static_cast<size_t>(n) + 8);
    AOut.Put(AFinal && at + n == AEnd ? 1 : 0, 3);
    AOut.AlignToByte();
    AOut.Put(static_cast<uint32_t>(n) | (~static_cast<uint32_t>(n) & 0xFFFFu) << 16, 32);
    AOut.Bytes(FData + at, static_cast<size_t>(n));
    at += n;
  } while (at < AEnd);
}

void TDeflater::WriteBlock(TBitWriter& AOut, int32_t ABegin, int32_t AEnd, bool AFinal) {
  FLitFreq[256] = 1;  // the end of the block
  uint8_t litLengths[FixedLitLenCodes], distLengths[DistCodes];
  BuildLengths(FLitFreq, LitLenCodes, 15, litLengths);
  BuildLengths(FDistFreq, DistCodes, 15, distLengths);
  int litCount = LitLenCodes, distCount = DistCodes;
  while (litCount > 257 && !litLengths[litCount - 1]) --litCount;
  while (distCount > 1 && !distLengths[distCount - 1]) --distCount;

  // The code lengths of both codes, run-length coded: 16 repeats the length before 3 to 6
  // times, 17 and 18 are runs of 3 to 10 and 11 to 138 zeros.
  uint8_t lengths[LitLenCodes + DistCodes];
  std::copy(litLengths, litLengths + litCount, lengths);
  std::copy(distLengths, distLengths + distCount, lengths + litCount);
  const int total = litCount + distCount;
  uint16_t runs[LitLenCodes + DistCodes];  // symbol | extra bits << 8
  int runCount = 0;
  uint32_t lengthFreq[LengthCodes] = {};
  const auto run = [&](int ASymbol, int AExtra) {
    runs[runCount++] = static_cast<uint16_t>(ASymbol | AExtra << 8);
    ++lengthFreq[ASymbol];
  };
  for (int i = 0; i < total;) {
    const uint8_t len = lengths[i];
    int count = 1;
    while (i + count < total && lengths[i + count] == len) ++count;
    i += count;
    if (len == 0) {
      for (; count >= 11; count -= std::min(count, 138)) run(18, std::min(count, 138) - 11);
      if (count >= 3) run(17, count - 3), count = 0;
    } else {
      run(len, 0), --count;
      for (; count >= 3; count -= std::min(count, 6)) run(16, std::min(count, 6) - 3);
    }
    while (count-- > 0) run(len, 0);
  }
  uint8_t lengthLengths[LengthCodes];
  BuildLengths(lengthFreq, LengthCodes, 7, lengthLengths);
  static constexpr uint8_t Order[LengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int orderCount = LengthCodes;
  while (orderCount > 4 && !lengthLengths[Order[orderCount - 1]]) --orderCount;

  // The size of each kind of block, in bits.
  uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(orderCount), fixedBits = 3;
  for (int s = 0; s < LengthCodes; ++s) dynamicBits += uint64_t{lengthFreq[s]} * lengthLengths[s];
  dynamicBits += 2 * uint64_t{lengthFreq[16]} + 3 * uint64_t{lengthFreq[17]} + 7 * uint64_t{lengthFreq[18]};
  for (int s = 0; s < LitLenCodes; ++s) {
    const uint64_t extra = s > 256 ? Codes.LengthExtra[s - 257] : 0;
    dynamicBits += FLitFreq[s] * (litLengths[s] + extra);
    fixedBits += FLitFreq[s] * (static_cast<uint64_t>(FixedLength(s)) + extra);
  }
  for (int s = 0; s < DistCodes; ++s) {
    dynamicBits += FDistFreq[s] * static_cast<uint64_t>(distLengths[s] + Codes.DistExtra[s]);
    fixedBits += FDistFreq[s] * uint64_t{5u + Codes.DistExtra[s]};
  }
  const auto raw = static_cast<uint64_t>(AEnd - ABegin);
  const uint64_t storedBits = (raw + 5 * (raw / 65535 + 1)) * 8 + 7;

  if (storedBits <= dynamicBits && storedBits <= fixedBits) {
    WriteStored(AOut, ABegin, AEnd, AFinal);
  } else {
    AOut.Reserve(std::min(dynamicBits, fixedBits) / 8 + 64);
    const bool fixed = fixedBits < dynamicBits;
    if (fixed) {
      for (int s = 0; s < FixedLitLenCodes; ++s) litLengths[s] = static_cast<uint8_t>(FixedLength(s));
      std::fill(std::begin(distLengths), std::end(distLengths), uint8_t{5});
      AOut.Put((AFinal ? 1u : 0u) | 1u << 1, 3);
    } else {
      AOut.Put((AFinal ? 1u : 0u) | 2u << 1, 3);
      AOut.Put(static_cast<uint32_t>(litCount - 257), 5);
      AOut.Put(static_cast<uint32_t>(distCount - 1), 5);
      AOut.Put(static_cast<uint32_t>(orderCount - 4), 4);
      for (int i = 0; i < orderCount; ++i) AOut.Put(lengthLengths[Order[i]], 3);
      uint16_t lengthCodes[LengthCodes];
      CanonicalCodes(lengthLengths, LengthCodes, lengthCodes);
      static constexpr int RunExtraBits[3] = {2, 3, 7};
      for (int i = 0; i < runCount; ++i) {
        const int s = runs[i] & 0xFF;
        AOut.Put(lengthCodes[s], lengthLengths[s]);
        if (s >= 16) AOut.Put(runs[i] >> 8u, RunExtraBits[s - 16]);
      }
    }
    uint16_t litCodes[FixedLitLenCodes], distCodes[DistCodes];
    CanonicalCodes(litLengths, fixed ? FixedLitLenCodes : LitLenCodes, litCodes);
    CanonicalCodes(distLengths, DistCodes, distCodes);
    for (size_t i = 0; i < FSymbolCount; ++i) {
      const uint32_t symbol = FSymbols[i];
      if (symbol < 256) {
        AOut.Put(litCodes[symbol], litLengths[symbol]);
        continue;
      }
      const int length = static_cast<int>(symbol >> 16), distance = static_cast<int>(symbol & 0xFFFF);
      const int lc = Codes.LengthCode[length], dc = Codes.DistCodeOf(distance);
      AOut.Put(litCodes[257 + lc], litLengths[257 + lc]);
      AOut.Put(static_cast<uint32_t>(length - Codes.LengthBase[lc]), Codes.LengthExtra[lc]);
      AOut.Put(distCodes[dc], distLengths[dc]);
      AOut.Put(static_cast<uint32_t>(distance - Codes.DistBase[dc]), Codes.DistExtra[dc]);
    }
    AOut.Put(litCodes[256], litLengths[256]);
  }
  FSymbolCount = 0;
  std::fill(std::begin(FLitFreq), std::end(FLitFreq), 0u);
  std::fill(std::begin(FDistFreq), std::end(FDistFreq), 0u);
}

}  // namespace lumaret

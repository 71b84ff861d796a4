// Where a JPEG decode's time goes, one file at a time:
//     build/release/bench/JpegStages FILE.jpg [repetitions, default 9]
// In turn at every repetition, on one core through libjpeg with the reader's settings (accurate
// DCT, smooth upsampling, BGR): the whole decode; the entropy decoding alone (all rows but the
// last MCU row skipped with jpeg_skip_scanlines, which decodes the Huffman codes and nothing
// more); the coefficients
// (jpeg_read_coefficients: the entropy decoding into whole-picture arrays); then our reader
// (ReadJpegDirect) on one thread and on every thread. Prints the minimum and median of each in
// milliseconds. The output rows are allocated and touched once before the timing, as the
// reader's bitmap is zeroed before it decodes.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <lumaret/pictureio/JpegCodec.h>
#include <lumaret/platform/Parallel.h>

namespace {

using TClock = std::chrono::steady_clock;

struct TLibjpeg {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Errors{};
  TLibjpeg(const std::vector<uint8_t>& AFile) {
    Info.err = jpeg_std_error(&Errors);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, AFile.data(), static_cast<unsigned long>(AFile.size()));
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = Info.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    Info.dct_method = JDCT_ISLOW;
    Info.do_fancy_upsampling = TRUE;
  }
  ~TLibjpeg() { jpeg_destroy_decompress(&Info); }
};

}  // namespace

int main(int AArgc, char** AArgv) {
  if (AArgc < 2) {
    std::fprintf(stderr, "usage: JpegStages FILE.jpg [repetitions]\n");
    return 2;
  }
  std::ifstream in(AArgv[1], std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int repetitions = AArgc > 2 ? std::max(1, std::atoi(AArgv[2])) : 9;
  int width = 0, height = 0;
  {
    TLibjpeg probe(file);
    width = static_cast<int>(probe.Info.image_width), height = static_cast<int>(probe.Info.image_height);
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 1);

  const auto whole = [&] {
    TLibjpeg decoder(file);
    jpeg_start_decompress(&decoder.Info);
    const size_t stride = static_cast<size_t>(width) * decoder.Info.output_components;
    while (decoder.Info.output_scanline < decoder.Info.output_height) {
      JSAMPROW row = pixels.data() + decoder.Info.output_scanline * stride;
      jpeg_read_scanlines(&decoder.Info, &row, 1);
    }
    jpeg_finish_decompress(&decoder.Info);
  };
  const auto entropy = [&] {
    TLibjpeg decoder(file);
    jpeg_start_decompress(&decoder.Info);
    // Skipping to the end would decode nothing: the last MCU row is read.
    jpeg_skip_scanlines(&decoder.Info,
                        decoder.Info.output_height - std::min<JDIMENSION>(16, decoder.Info.output_height));
    while (decoder.Info.output_scanline < decoder.Info.output_height) {
      JSAMPROW row = pixels.data();
      jpeg_read_scanlines(&decoder.Info, &row, 1);
    }
    jpeg_finish_decompress(&decoder.Info);
  };
  const auto coefficients = [&] {
    TLibjpeg decoder(file);
    jpeg_read_coefficients(&decoder.Info);
    jpeg_finish_decompress(&decoder.Info);
  };
  const auto reader = [&](int AThreads) {
    return [&, AThreads] {
      lumaret::SetThreadCount(AThreads);
      const auto bitmap = lumaret::ReadJpegDirect(file.data(), file.size(), [](int64_t, int64_t) {});
      lumaret::SetThreadCount(0);
      if (!bitmap) std::fprintf(stderr, "the reader refused the file\n");
    };
  };
  const std::pair<std::string, std::function<void()>> stages[] = {
      {"libjpeg, whole decode, one core", whole},
      {"libjpeg, entropy decoding alone (jpeg_skip_scanlines)", entropy},
      {"libjpeg, jpeg_read_coefficients", coefficients},
      {"ReadJpegDirect, one thread", reader(1)},
      {"ReadJpegDirect, every thread", reader(0)},
  };
  std::vector<std::vector<double>> times(std::size(stages));
  for (int r = 0; r < repetitions; ++r)
    for (size_t k = 0; k < std::size(stages); ++k) {
      const auto start = TClock::now();
      stages[k].second();
      times[k].push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
    }
  std::printf("%s: %d x %d, %zu bytes, %d threads; ms, min / median of %d\n", AArgv[1], width, height, file.size(),
              lumaret::ThreadCount(), repetitions);
  for (size_t k = 0; k < std::size(stages); ++k) {
    std::sort(times[k].begin(), times[k].end());
    std::printf("  %-55s %7.1f / %7.1f\n", stages[k].first.c_str(), times[k].front(), times[k][times[k].size() / 2]);
  }
  return 0;
}

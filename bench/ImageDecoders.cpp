// The driver's own image decoders: a 1920x1080 baseline JPEG beside libjpeg-turbo decoding the
// same bytes in the same run (its integer transform, no smoothing upsampling: the work the
// driver's decoder does), with the ratio of the two; a 1024x768 4:2:0 logo; a 1024x768 24-bit
// BMP beside a plain copy of its bytes; 256x256 RGBA PNG icons (plain and interlaced) through the
// kit's decoder beside libpng's own read into RGBA rows (the kit's share: premultiplying).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "driver/KitPool.h"
#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/JpegDecoder.h"
#include "gfx/codecs/PngDecoder.h"
#include "platform/Platform.h"
#include "tools/lib/ImageBuilder.h"
#include "tools/lib/PngBuilder.h"

// The UEFI headers define INT32 already.
#define XMD_H
#include <jpeglib.h>
#undef XMD_H
#include <png.h>

namespace {

void StartPlatform() {
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(hosted::PlatformOptions());
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  gfx::SetPool(&EnginePool);
}

void StopPlatform() {
  hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
  hosted::PlatformStop();
}

const tools::Bytes& Jpeg(uint32_t width, uint32_t height) {
  static tools::Bytes hd, logo;
  tools::Bytes& file = width == 1920 ? hd : logo;
  if (file.empty()) file = tools::EncodeJpeg(tools::TestPicture(width, height, 3));
  return file;
}

// One decode by the driver into a buffer of the padded size.
void OwnDecode(const tools::Bytes& file, std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>* buffer) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer->data();
  UINTN size = buffer->size() * sizeof(*blt), width = 0, height = 0, rowLength = 0;
  EFI_STATUS status = DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, &width, &rowLength);
  benchmark::DoNotOptimize(status);
  benchmark::DoNotOptimize(blt[width / 2].Red);
}

struct Escape {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// One decode by libjpeg-turbo into RGB rows.
void LibjpegDecode(const tools::Bytes& file, std::vector<uint8_t>* rgb) {
  jpeg_decompress_struct info{};
  Escape errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Escape*>(c->err)->jump, 1); };
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  rgb->resize(static_cast<size_t>(info.output_width) * info.output_height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(info.output_scanline) * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  benchmark::DoNotOptimize(rgb->data()[rgb->size() / 2]);
}

void JpegOwn(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
  const tools::Bytes& file = Jpeg(width, height);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(static_cast<size_t>((width + 15) / 16 * 16) *
                                                    ((height + 15) / 16 * 16));
  StartPlatform();
  for (auto _ : state) OwnDecode(file, &buffer);
  StopPlatform();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}
BENCHMARK(JpegOwn)->Args({1920, 1080})->Args({1024, 768})->Unit(benchmark::kMillisecond);

void JpegLibjpegTurbo(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
  const tools::Bytes& file = Jpeg(width, height);
  std::vector<uint8_t> rgb;
  for (auto _ : state) LibjpegDecode(file, &rgb);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}
BENCHMARK(JpegLibjpegTurbo)->Args({1920, 1080})->Args({1024, 768})->Unit(benchmark::kMillisecond);

// Both decoders over the 1920x1080 file in each iteration, timed apart: the counters give each
// one's milliseconds and how many times longer the driver's decoder takes.
void JpegRatio(benchmark::State& state) {
  const tools::Bytes& file = Jpeg(1920, 1080);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(1920 * 1088);
  std::vector<uint8_t> rgb;
  StartPlatform();
  double own = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    OwnDecode(file, &buffer);
    const auto t1 = std::chrono::steady_clock::now();
    LibjpegDecode(file, &rgb);
    const auto t2 = std::chrono::steady_clock::now();
    own += std::chrono::duration<double, std::milli>(t1 - t0).count();
    reference += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  StopPlatform();
  const double n = static_cast<double>(state.iterations());
  state.counters["own_ms"] = own / n;
  state.counters["libjpeg_turbo_ms"] = reference / n;
  state.counters["ratio"] = reference > 0 ? own / reference : 0;
}
BENCHMARK(JpegRatio)->Unit(benchmark::kMillisecond);

const tools::Bytes& Bmp() {
  static tools::Bytes file = tools::EncodeBmp(tools::TestPicture(1024, 768, 5), 24);
  return file;
}

void Bmp24Own(benchmark::State& state) {
  const tools::Bytes& file = Bmp();
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(1024 * 768);
  StartPlatform();
  for (auto _ : state) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer.data();
    UINTN size = buffer.size() * sizeof(*blt), width = 0, height = 0;
    EFI_STATUS status = ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(blt[512].Blue);
  }
  StopPlatform();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(Bmp24Own)->Unit(benchmark::kMillisecond);

void Bmp24PlainCopy(benchmark::State& state) {
  const tools::Bytes& file = Bmp();
  std::vector<uint8_t> copy(file.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(Bmp24PlainCopy)->Unit(benchmark::kMillisecond);

const tools::Bytes& PngIcon(bool interlaced) {
  static tools::Bytes plain, adam7;
  tools::Bytes& file = interlaced ? adam7 : plain;
  if (file.empty()) {
    tools::PngOptions options;
    options.interlaced = interlaced;
    options.filter = 2;
    file = tools::EncodePng(tools::TestPngPicture(256, 256, tools::PngColour::Rgba, 8), options);
  }
  return file;
}

void PngKit(benchmark::State& state) {
  const tools::Bytes& file = PngIcon(state.range(0) != 0);
  for (auto _ : state) {
    gfx::Bitmap bitmap;
    benchmark::DoNotOptimize(gfx::DecodePng(file.data(), file.size(), &bitmap));
    benchmark::DoNotOptimize(*bitmap.getAddr32(128, 128));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256);
}
BENCHMARK(PngKit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void PngLibpngRgba(benchmark::State& state) {
  const tools::Bytes& file = PngIcon(state.range(0) != 0);
  std::vector<uint8_t> rgba(256 * 256 * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
    benchmark::DoNotOptimize(rgba[rgba.size() / 2]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256);
}
BENCHMARK(PngLibpngRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

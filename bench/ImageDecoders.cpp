// The driver's own image decoders against their peers, each pair timed in one loop, own and peer
// alternating, medians of each side (counters own_us, peer_us, speed = peer_us / own_us, goal):
// - a 1920x1080 photograph (made at build time: tools/benchimages), 4:2:0 and 4:4:4, quality 90,
//   optimised tables, restart markers, into graphics-output pixels beside libjpeg-turbo's
//   TurboJPEG into BGRX (integer transform, no smoothing upsampling: the work the driver's
//   decoder does);
// - a 24-bit 1920x1080 BMP into a buffer the decoder allocates, beside a memcpy of the 4-byte
//   pixels it gives;
// - a 256x256 RGBA icon through the kit's PNG decoder into premultiplied pixels, beside libpng's
//   classic API doing the same (BGR order, premultiplied alpha).
// Without a peer: the POST logo's JPEG, the kit's JPEG decoder, BMP into a caller's buffer, the
// interlaced icon.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "driver/KitPool.h"
#include "engine/base/BaseLib.h"
#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/JpegDecoder.h"
#include "gfx/codecs/PngDecoder.h"
#include "platform/Platform.h"
#include "tools/lib/ImageBuilder.h"
#include "tools/lib/PngBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Times of one side, in microseconds.
class Samples {
 public:
  void Add(Clock::time_point start, Clock::time_point end) {
    times_.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  double Median() {
    if (times_.empty()) return 0;
    std::sort(times_.begin(), times_.end());
    return times_[times_.size() / 2];
  }

 private:
  std::vector<double> times_;
};

// The table's counters: speed is how many times faster than its peer (goal: the least that meets
// the goal).
void ReportPeer(benchmark::State& state, Samples& own, Samples& peer, double goal, const char* peerName) {
  const double ownUs = own.Median(), peerUs = peer.Median();
  state.counters["own_us"] = ownUs;
  state.counters["peer_us"] = peerUs;
  state.counters["speed"] = ownUs > 0 ? peerUs / ownUs : 0;
  state.counters["goal"] = goal;
  state.SetLabel(std::string("peer: ") + peerName);
}

tools::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return tools::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const tools::Bytes& Photo(bool subsampled) {
  static const tools::Bytes p420 = ReadFile(FWSETUP_BENCH_IMAGES "/Photo1080p420.jpg");
  static const tools::Bytes p444 = ReadFile(FWSETUP_BENCH_IMAGES "/Photo1080p444.jpg");
  return subsampled ? p420 : p444;
}

// ---- JPEG -----------------------------------------------------------------------------------------

// One decode by the driver into a caller's buffer of the padded size.
void OwnJpeg(const tools::Bytes& file, std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>* buffer) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer->data();
  UINTN size = buffer->size() * sizeof(*blt), width = 0, height = 0, rowLength = 0;
  EFI_STATUS status = DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, &width, &rowLength);
  if (EFI_ERROR(status)) std::abort();
  benchmark::DoNotOptimize(blt[width / 2].Red);
  benchmark::ClobberMemory();
}

void TurboJpeg(tjhandle handle, const tools::Bytes& file, std::vector<uint8_t>* bgrx, int width, int height) {
  if (tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()), bgrx->data(), width, 0, height,
                    TJPF_BGRX, TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT) != 0) {
    std::abort();
  }
  benchmark::DoNotOptimize(bgrx->data()[width * 2]);
  benchmark::ClobberMemory();
}

void JpegPhotoToBgrx(benchmark::State& state, bool subsampled) {
  const tools::Bytes& file = Photo(subsampled);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(1920 * 1088);
  std::vector<uint8_t> bgrx(1920 * 1080 * 4);
  tjhandle handle = tjInitDecompress();
  StartPlatform();
  Samples own, peer;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    OwnJpeg(file, &buffer);
    const auto t1 = Clock::now();
    TurboJpeg(handle, file, &bgrx, 1920, 1080);
    const auto t2 = Clock::now();
    own.Add(t0, t1);
    peer.Add(t1, t2);
  }
  StopPlatform();
  tjDestroy(handle);
  ReportPeer(state, own, peer, 0.5, "libjpeg-turbo");
}

void Jpeg1080p420ToBgrx(benchmark::State& state) { JpegPhotoToBgrx(state, true); }
BENCHMARK(Jpeg1080p420ToBgrx)->Unit(benchmark::kMillisecond);

void Jpeg1080p444ToBgrx(benchmark::State& state) { JpegPhotoToBgrx(state, false); }
BENCHMARK(Jpeg1080p444ToBgrx)->Unit(benchmark::kMillisecond);

// The POST logo's kind of picture: 1024x768, 4:2:0, drawn (gradients, a ring, a box).
void JpegLogo1024x768(benchmark::State& state) {
  const tools::Bytes file = tools::EncodeJpeg(tools::TestPicture(1024, 768, 3));
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(1024 * 768);
  StartPlatform();
  for (auto _ : state) OwnJpeg(file, &buffer);
  StopPlatform();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 768);
}
BENCHMARK(JpegLogo1024x768)->Unit(benchmark::kMillisecond);

// The kit's JPEG decoder (no restart markers: it refuses them) into a new bitmap.
void JpegKit1080p420(benchmark::State& state) {
  tools::JpegOptions options;
  options.optimize = true;
  const tools::Bytes file = tools::EncodeJpeg(tools::PhotoPicture(1920, 1080, 1), options);
  StartPlatform();
  for (auto _ : state) {
    UINT8* rgb = nullptr;
    UINTN width = 0, height = 0, rowLength = 0, paddedHeight = 0;
    if (EFI_ERROR(DecodeJpegToRgb(file.data(), file.size(), &rgb, &height, &width, &rowLength, &paddedHeight))) {
      std::abort();
    }
    benchmark::DoNotOptimize(rgb[width]);
    FreePoolAndClear(&rgb);
  }
  StopPlatform();
}
BENCHMARK(JpegKit1080p420)->Unit(benchmark::kMillisecond);

// ---- BMP ------------------------------------------------------------------------------------------

const tools::Bytes& Bmp1080p() {
  static const tools::Bytes file = tools::EncodeBmp(tools::PhotoPicture(1920, 1080, 2), 24);
  return file;
}

void Bmp1080p24ToBgrx(benchmark::State& state) {
  const tools::Bytes& file = Bmp1080p();
  const size_t outputBytes = size_t{1920} * 1080 * 4;
  std::vector<uint8_t> from(outputBytes, 0x5A), to(outputBytes);
  StartPlatform();
  Samples own, peer;
  for (auto _ : state) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN size = 0, width = 0, height = 0;
    const auto t0 = Clock::now();
    EFI_STATUS status = ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width);
    benchmark::DoNotOptimize(blt);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    if (EFI_ERROR(status)) std::abort();
    FreePoolAndClear(&blt);
    const auto t2 = Clock::now();
    std::memcpy(to.data(), from.data(), outputBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    own.Add(t0, t1);
    peer.Add(t2, t3);
  }
  StopPlatform();
  ReportPeer(state, own, peer, 0.8, "memcpy");
}
BENCHMARK(Bmp1080p24ToBgrx)->Unit(benchmark::kMillisecond);

// Into a caller's buffer, whose reserved bytes the decoder keeps.
void Bmp1080p24IntoCallersBuffer(benchmark::State& state) {
  const tools::Bytes& file = Bmp1080p();
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(1920 * 1080);
  StartPlatform();
  for (auto _ : state) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer.data();
    UINTN size = buffer.size() * sizeof(*blt), width = 0, height = 0;
    if (EFI_ERROR(ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width))) std::abort();
    benchmark::DoNotOptimize(blt[512].Blue);
    benchmark::ClobberMemory();
  }
  StopPlatform();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080 * 4);
}
BENCHMARK(Bmp1080p24IntoCallersBuffer)->Unit(benchmark::kMillisecond);

// ---- PNG ------------------------------------------------------------------------------------------

const tools::Bytes& Icon(bool interlaced) {
  static tools::Bytes plain, adam7;
  tools::Bytes& file = interlaced ? adam7 : plain;
  if (file.empty()) {
    tools::PngOptions options;
    options.interlaced = interlaced;
    options.filter = 2;
    file = tools::EncodePng(tools::IconPngPicture(256, 256), options);
  }
  return file;
}

struct PngMemory {
  const tools::Bytes* file;
  size_t offset;
};

// One decode by libpng's classic API into premultiplied blue, green, red, alpha rows.
void LibpngPremultiplied(const tools::Bytes& file, std::vector<uint8_t>* pixels, std::vector<png_bytep>* rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngMemory memory{&file, 0};
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_read_fn(png, &memory, [](png_structp p, png_bytep out, size_t length) {
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(p));
    if (length > m->file->size() - m->offset) png_error(p, "short");
    std::memcpy(out, m->file->data() + m->offset, length);
    m->offset += length;
  });
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  png_set_expand(png);
  png_set_bgr(png);
  png_set_alpha_mode(png, PNG_ALPHA_PREMULTIPLIED, PNG_GAMMA_LINEAR);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  pixels->resize(size_t{width} * height * 4);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels->data() + size_t{y} * width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  benchmark::DoNotOptimize(pixels->data()[pixels->size() / 2]);
  benchmark::ClobberMemory();
}

void OwnPng(const tools::Bytes& file) {
  gfx::Bitmap bitmap;
  if (gfx::DecodePng(file.data(), file.size(), &bitmap) != gfx::PngResult::Decoded) std::abort();
  benchmark::DoNotOptimize(*bitmap.getAddr32(128, 128));
  benchmark::ClobberMemory();
}

void PngIcon256Alpha(benchmark::State& state) {
  const tools::Bytes& file = Icon(false);
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  Samples own, peer;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    OwnPng(file);
    const auto t1 = Clock::now();
    LibpngPremultiplied(file, &pixels, &rows);
    const auto t2 = Clock::now();
    own.Add(t0, t1);
    peer.Add(t1, t2);
  }
  ReportPeer(state, own, peer, 1 / 1.1, "libpng");
}
BENCHMARK(PngIcon256Alpha)->Unit(benchmark::kMicrosecond);

void PngIcon256Interlaced(benchmark::State& state) {
  const tools::Bytes& file = Icon(true);
  for (auto _ : state) OwnPng(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256);
}
BENCHMARK(PngIcon256Interlaced)->Unit(benchmark::kMicrosecond);

}  // namespace

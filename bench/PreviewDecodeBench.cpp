// Picture previews of hostile shapes: what one decoding holds at its peak. A GIF of 43 bytes
// stating a screen of 8000 x 8000 with one image of one pixel (refused before any pixel is
// made; it once became a 256 MB bitmap), the largest GIF screen a preview decodes (4096 x
// 4096), and a JPEG of a few real bytes stating 8000 x 8000 (read at a half). Reports the
// process's resident peak over the decoding (peak_MB, from a fresh start of the peak) and the
// largest heap in use while it ran (heap_MB); the preview's bound is 80 MB.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bench/HeapPeak.h"
#include "bench/PeakMemory.h"
#include "ui/model/reader/PreviewModel.h"

namespace {

using plimsa::bench::resetPeak;
using plimsa::bench::statusBytes;
using Bytes = std::vector<std::uint8_t>;

Bytes gifOnScreen(std::uint16_t side) {
  const auto low = static_cast<std::uint8_t>(side & 0xFF), high = static_cast<std::uint8_t>(side >> 8);
  return {'G', 'I', 'F', '8', '9', 'a', low, high, low, high, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
          0x21, 0xF9, 0x04, 0x01, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

Bytes jpegClaiming(std::uint16_t side) {
  QImage small(16, 16, QImage::Format_RGB32);
  small.fill(Qt::darkGreen);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "jpeg").write(small);
  Bytes jpeg(data.begin(), data.end());
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = static_cast<std::uint8_t>(side >> 8);
      jpeg[i + 6] = jpeg[i + 8] = static_cast<std::uint8_t>(side & 0xFF);
      break;
    }
  }
  return jpeg;
}

void PreviewDecodePeak(benchmark::State& state) {
  const Bytes bytes = state.range(0) == 0   ? gifOnScreen(8000)
                      : state.range(0) == 1 ? gifOnScreen(4096)
                                            : jpegClaiming(8000);
  state.SetLabel(state.range(0) == 0   ? "GIF 43 bytes, screen 8000 x 8000, image 1 x 1"
                 : state.range(0) == 1 ? "GIF, screen 4096 x 4096, image 1 x 1"
                                       : "JPEG stating 8000 x 8000");
  std::int64_t peak = 0, start = 0, heap = 0, bitmap = 0;
  for (auto _ : state) {
    resetPeak();
    start = statusBytes("VmRSS");
    plimsa::bench::HeapPeak heapPeak;
    {
      const auto decoded = plimsa::ui::PreviewModel::decode(bytes, std::nullopt);
      if (const auto* picture = std::get_if<plimsa::ui::PreviewModel::Picture>(&decoded)) bitmap = picture->image.bytes();
      benchmark::DoNotOptimize(decoded);
    }
    heapPeak.stop();
    heap = heapPeak.peak() - plimsa::bench::heapInUse();
    peak = statusBytes("VmHWM") - start;
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["heap_MB"] = static_cast<double>(heap) / 1e6;
  state.counters["bitmap_MB"] = static_cast<double>(bitmap) / 1e6;
}

BENCHMARK(PreviewDecodePeak)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The analysis worker's time per frame on the real networks, split into its stages, at both
// analysis sizes, on the sample photograph fed as the GPU pass feeds it (with a face crop around
// the face). "allocs" counts heap allocations per iteration (global operator new is counted by the
// alloc_counter library); it must be 0 once the networks are loaded.
//
//   build/bench/subject/subject_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "downsample.h"
#include "fx/subject/analysis.h"
#include "fxnn/models/model_tables.h"
#include "tools/common/alloc_counter.h"
#include "tools/common/png_io.h"

namespace {

const fxnn_tool::Image& Photo() {
  static const fxnn_tool::Image pic = [] {
    fxnn_tool::Image p;
    std::string err;
    if (!fxhost::ReadPng(FX_BENCH_PICTURE, &p, &err)) std::abort();
    return p;
  }();
  return pic;
}

// A worker's analysis after two frames of the photograph (networks loaded, previous map of this
// size, a person found), with its read-back.
struct Warm {
  fx::SubjectAnalysis an{&fxnn::seg_sq_model, &fxnn::seg_land_model, &fxnn::face_sr_model};
  std::vector<uint8_t> frame;
  int w = 256, h;
  float roi[4] = {0.25f, 0.6f, 0.35f, 0.35f};  // around the face
  explicit Warm(int height) : h(height) {
    const fxnn_tool::Roi crop{roi[0], roi[1], roi[2], roi[3]};
    frame = fxnn_tool::Readback(Photo(), w, h, &crop);
    for (int i = 0; i < 2; ++i) an.Analyse(frame.data(), frame.size(), w, h, true, roi);
    if (!an.info.hasPerson || !an.info.hasFace) std::abort();
  }
  const uint8_t* crop() const { return frame.data() + static_cast<size_t>(w) * h * 4; }
};

Warm& WarmFor(int h) {
  static Warm land(144), square(256);
  return h == 144 ? land : square;
}

template <class Step>
void Measure(benchmark::State& state, Step step) {
  Warm& warm = WarmFor(static_cast<int>(state.range(0)));
  const long before = fxhost::AllocationCount();
  for (auto _ : state) {
    step(warm);
    benchmark::ClobberMemory();
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(fxhost::AllocationCount() - before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_Frame(benchmark::State& state) {
  Measure(state, [](Warm& m) {
    m.an.Analyse(m.frame.data(), m.frame.size(), m.w, m.h, true, m.roi);
  });
}

void BM_Segmentation(benchmark::State& state) {
  Measure(state, [](Warm& m) { benchmark::DoNotOptimize(m.an.Segment(m.frame.data(), m.w, m.h)); });
}

void BM_FilterAndMeasures(benchmark::State& state) {
  Measure(state, [](Warm& m) { m.an.FilterAndMeasure(m.w, m.h, 0); });
}

// The scene measures alone, without the temporal filter.
void BM_Measures(benchmark::State& state) {
  Measure(state, [](Warm& m) {
    fx::MeasureScene(m.an.prev.data(), m.an.seg->buffers[m.an.seg->input].data(), m.w, m.h, 0,
                     m.an.scratch, m.an.info);
  });
}

void BM_Face(benchmark::State& state) {
  Measure(state, [](Warm& m) { m.an.DetectFace(m.crop(), m.roi); });
}

void BM_FaceDecode(benchmark::State& state) {
  Measure(state, [](Warm& m) {
    const fxnn::Net& net = m.an.faceNet;
    benchmark::DoNotOptimize(fx::BestFace(m.an.anchors, net.buffers[net.outputs[0]].data(),
                                          net.buffers[net.outputs[1]].data()));
  });
}

void BM_MaskBytes(benchmark::State& state) {
  Measure(state, [](Warm& m) { m.an.MakeMask(m.an.prev.data(), m.w, m.h); });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("h")->Arg(144)->Arg(256)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Frame)->Apply(Sizes);
BENCHMARK(BM_Segmentation)->Apply(Sizes);
BENCHMARK(BM_FilterAndMeasures)->Apply(Sizes);
BENCHMARK(BM_Measures)->Apply(Sizes);
BENCHMARK(BM_Face)->Apply(Sizes);
BENCHMARK(BM_FaceDecode)->Apply(Sizes);
BENCHMARK(BM_MaskBytes)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();

// Timing of the inference engine: one Run of each embedded network and the three weighted
// kernels and the sigmoid on the layer shapes of those networks, on the best CPU path and on each
// forced path; and each network's memory traffic alone (every tensor written once). Counters:
// MAC/s (multiply-adds of the layer or network per second) and, for the kernels, bytes/s of
// activations read and written, to tell arithmetic from memory limits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fxnn/kernels/cpu_path.h"
#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "fxnn/run_step.h"
#include "profile.h"

namespace {

using fxnn::CpuPath;

std::vector<float> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 1000.0f;
  return v;
}

// Multiply-adds of one run.
double NetMacs(const fxnn::Net& net) {
  double macs = 0.0;
  for (const fxnn::Net::Node& n : net.nodes) macs += fxnn_bench::NodeMacs(net, n);
  return macs;
}

bool UsePath(benchmark::State& state, int64_t arg) {
  const CpuPath path = arg < 0 ? fxnn::BestCpuPath() : static_cast<CpuPath>(arg);
  if (!fxnn::SetCpuPath(path)) {
    state.SkipWithError("path not available on this CPU");
    return false;
  }
  state.SetLabel(fxnn::CpuPathName(path));
  return true;
}

// ---- Kernels on the networks' layer shapes (Sigmoid: the step as Run takes it) ------------------

struct Layer {
  const char* name;
  int op;
  int hin, win, cin, hout, wout, cout, k, stride;
  bool map = false;  // input: MapLogits instead of random values in [-1, 1]
  // DwConv only: followed by a Relu and an Add of another tensor, as in the segmentation
  // networks' decoder (one step, three tensors written)
  bool reluAdd = false;
};

// Logits shaped like a segmentation network's last layer (hin x win, one channel): a disc of a
// person, saturated inside (above 20), its edge through every range down to the values whose
// sigmoid is subnormal (near -88), and a background beyond -88.7, saturated at 0.
std::vector<float> MapLogits(int h, int w) {
  std::vector<float> v(size_t(h) * w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float dx = float(x - w / 2), dy = float(y - h / 2);
      v[size_t(y) * w + x] = 2.5f * (0.27f * float(h) - std::sqrt(dx * dx + dy * dy));
    }
  return v;
}

const Layer kLayers[] = {
    {"seg_stem_conv3x3s2", fxnn::Op::Conv, 256, 256, 3, 128, 128, 16, 3, 2},
    {"seg_pw_128x128_16to16", fxnn::Op::Conv, 128, 128, 16, 128, 128, 16, 1, 1},
    {"seg_pw_128x128_32to16", fxnn::Op::Conv, 128, 128, 32, 128, 128, 16, 1, 1},
    {"seg_pw_64x64_16to72", fxnn::Op::Conv, 64, 64, 16, 64, 64, 72, 1, 1},
    {"seg_pw_32x32_88to24", fxnn::Op::Conv, 32, 32, 88, 32, 32, 24, 1, 1},
    {"seg_pw_16x16_32to128", fxnn::Op::Conv, 16, 16, 32, 16, 16, 128, 1, 1},
    {"seg_dw3x3s2_128x128x16", fxnn::Op::DwConv, 128, 128, 16, 64, 64, 16, 3, 2},
    {"seg_dw3x3_128x128x16", fxnn::Op::DwConv, 128, 128, 16, 128, 128, 16, 3, 1},
    {"seg_dw3x3_relu_add_128x128x16", fxnn::Op::DwConv, 128, 128, 16, 128, 128, 16, 3, 1, false,
     true},
    {"seg_dw3x3_relu_add_32x32x24", fxnn::Op::DwConv, 32, 32, 24, 32, 32, 24, 3, 1, false, true},
    {"seg_dw3x3s2_64x64x72", fxnn::Op::DwConv, 64, 64, 72, 32, 32, 72, 3, 2},
    {"seg_dw3x3_32x32x88", fxnn::Op::DwConv, 32, 32, 88, 32, 32, 88, 3, 1},
    {"seg_dw5x5s2_32x32x96", fxnn::Op::DwConv, 32, 32, 96, 16, 16, 96, 5, 2},
    {"seg_dw5x5_16x16x128", fxnn::Op::DwConv, 16, 16, 128, 16, 16, 128, 5, 1},
    {"seg_tconv2x2s2_128x128x16", fxnn::Op::TConv, 128, 128, 16, 256, 256, 1, 2, 2},
    {"seg_tconv2x2s2_72x128x16", fxnn::Op::TConv, 72, 128, 16, 144, 256, 1, 2, 2},
    {"seg_sigmoid_256x256x1", fxnn::Op::Sigmoid, 256, 256, 1, 256, 256, 1, 0, 1},
    {"seg_sigmoid_map_256x256x1", fxnn::Op::Sigmoid, 256, 256, 1, 256, 256, 1, 0, 1, true},
    {"face_stem_conv5x5s2", fxnn::Op::Conv, 128, 128, 3, 64, 64, 24, 5, 2},
    {"face_pw_64x64_24to28", fxnn::Op::Conv, 64, 64, 24, 64, 64, 28, 1, 1},
    {"face_pw_8x8_88to96", fxnn::Op::Conv, 8, 8, 88, 8, 8, 96, 1, 1},
    {"face_dw3x3_64x64x24", fxnn::Op::DwConv, 64, 64, 24, 64, 64, 24, 3, 1},
    {"face_dw3x3s2_64x64x28", fxnn::Op::DwConv, 64, 64, 28, 32, 32, 28, 3, 2},
};

void BM_Kernel(benchmark::State& state, const Layer& l) {
  if (!UsePath(state, state.range(0))) return;
  // The tensors' memory: input, output, and for reluAdd the Relu's, the other operand, the sum.
  std::vector<std::vector<float>> memory = {
      l.map ? MapLogits(l.hin, l.win) : Random(size_t(l.hin) * l.win * l.cin, 1),
      std::vector<float>(size_t(l.hout) * l.wout * l.cout)};
  const size_t count = memory[1].size();
  if (l.reluAdd) memory.insert(memory.end(), {std::vector<float>(count), Random(count, 5),
                                              std::vector<float>(count)});
  fxnn::Net net;
  net.tensors = {{1, l.hin, l.win, l.cin}, {1, l.hout, l.wout, l.cout}};
  for (std::vector<float>& m : memory) net.buffers.emplace_back(m);
  fxnn::Net::Node n;
  n.op = l.op;
  n.in0 = 0;
  n.out = 1;
  n.strideW = n.strideH = l.stride;
  n.kh = n.kw = l.k;
  const size_t taps = size_t(l.k) * l.k;
  const std::vector<float> w = Random(taps * (l.op == fxnn::Op::DwConv ? 1 : l.cin) * l.cout, 2);
  const std::vector<float> b = Random(size_t(l.cout), 3);
  n.w = fxnn::Span<const float>(w);
  n.b = fxnn::Span<const float>(b);
  net.nodes.push_back(n);
  if (l.reluAdd) {
    net.tensors.insert(net.tensors.end(), 3, net.tensors[1]);
    fxnn::Net::Node relu, add;
    relu.op = fxnn::Op::Relu;
    relu.in0 = 1;
    relu.out = 2;
    add.op = fxnn::Op::Add;
    add.in0 = 3;
    add.in1 = 2;
    add.out = 4;
    net.nodes.push_back(relu);
    net.nodes.push_back(add);
  }
  for (auto _ : state) {
    if (l.op == fxnn::Op::Conv) net.Conv(net.nodes[0]);
    if (l.op == fxnn::Op::DwConv && !l.reluAdd) net.DwConv(net.nodes[0]);
    if (l.reluAdd && fxnn::RunStep(net, 0) != 3) state.SkipWithError("stages not fused");
    if (l.op == fxnn::Op::TConv) net.TConv(net.nodes[0]);
    if (l.op == fxnn::Op::Sigmoid) fxnn::RunStep(net, 0);
    benchmark::DoNotOptimize(net.buffers[1].data());
    benchmark::ClobberMemory();
  }
  size_t bytes = 0;
  for (const std::vector<float>& m : memory) bytes += m.size();
  if (NetMacs(net) > 0.0)
    state.counters["MAC/s"] =
        benchmark::Counter(NetMacs(net), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes/s"] =
      benchmark::Counter(4.0 * double(bytes), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Whole networks ----------------------------------------------------------------------------

void BM_Network(benchmark::State& state, const fxnn::ModelDef* model) {
  if (!UsePath(state, state.range(0))) return;
  fxnn::Net net;
  net.Load(*model);
  const fxnn::Span<float>& in = net.buffers[net.input];
  const std::vector<float> picture = Random(in.size(), 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = picture[i] * 0.5f + 0.5f;
  for (auto _ : state) {
    net.Run();
    benchmark::DoNotOptimize(net.buffers[net.outputs[0]].data());
  }
  state.counters["MAC/s"] =
      benchmark::Counter(NetMacs(net), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tensor memory MB"] = double(net.TensorBytes()) / 1e6;
}

// The memory traffic alone of one Run: every node writes its output tensor once and reads its
// inputs once (one float per 64-byte line), no arithmetic. Run writes every tensor, so on this
// machine it cannot take less time than this.
void BM_Traffic(benchmark::State& state, const fxnn::ModelDef* model) {
  fxnn::Net net;
  net.Load(*model);
  size_t bytes = 0;
  for (const fxnn::Span<float>& b : net.buffers) bytes += b.size() * sizeof(float);
  float sink = 0.0f;
  for (auto _ : state) {
    for (const fxnn::Net::Node& n : net.nodes) {
      for (const int32_t t : {n.in0, n.in1}) {
        if (t < 0) continue;
        const fxnn::Span<float>& in = net.buffers[size_t(t)];
        for (size_t i = 0; i < in.size(); i += 16) sink += in[i];
      }
      const fxnn::Span<float>& out = net.buffers[size_t(n.out)];
      std::fill(out.begin(), out.end(), sink);
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["tensor MB"] = double(bytes) / 1e6;
  state.counters["tensor memory MB"] = double(net.TensorBytes()) / 1e6;
}

// Path argument: -1 best, else a CpuPath value.
void PathArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("path")
      ->Arg(-1)
      ->Arg(int(CpuPath::Avx2))
      ->Arg(int(CpuPath::Sse2))
      ->Unit(benchmark::kMillisecond);
}

int Register() {
  benchmark::RegisterBenchmark("Network/seg_sq", BM_Network, &fxnn::seg_sq_model)->Apply(PathArgs);
  benchmark::RegisterBenchmark("Network/seg_land", BM_Network, &fxnn::seg_land_model)
      ->Apply(PathArgs);
  benchmark::RegisterBenchmark("Network/face_sr", BM_Network, &fxnn::face_sr_model)
      ->Apply(PathArgs);
  benchmark::RegisterBenchmark("Traffic/seg_sq", BM_Traffic, &fxnn::seg_sq_model)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Traffic/seg_land", BM_Traffic, &fxnn::seg_land_model)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Traffic/face_sr", BM_Traffic, &fxnn::face_sr_model)
      ->Unit(benchmark::kMillisecond);
  for (const Layer& l : kLayers)
    benchmark::RegisterBenchmark((std::string("Kernel/") + l.name).c_str(), BM_Kernel, l)
        ->ArgName("path")
        ->Arg(-1)
        ->Arg(int(CpuPath::Avx2))
        ->Arg(int(CpuPath::Sse2))
        ->Unit(benchmark::kMicrosecond);
  return 0;
}
const int kRegistered = Register();

}  // namespace

// `--profile[=NET[:PATH]]` prints the per-node profile instead of running benchmarks.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--profile") == 0) return fxnn_bench::PrintProfile("") ? 0 : 1;
    if (std::strncmp(argv[i], "--profile=", 10) == 0)
      return fxnn_bench::PrintProfile(argv[i] + 10) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

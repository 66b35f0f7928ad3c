// The per-node profile (see profile.h). Each step is timed between two reads of the thread's CPU
// clock, so time the thread spends waiting for a core is not counted; the median over the runs
// drops the steps that a context switch or a cold cache hit.
#include "profile.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fxnn/kernels/cpu_path.h"
#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "fxnn/run_step.h"

namespace fxnn_bench {
namespace {

constexpr int kRuns = 41;
constexpr int kWarmRuns = 3;

struct NetCase {
  const char* name;
  const fxnn::ModelDef* model;
};
const NetCase kNets[] = {
    {"seg_sq", &fxnn::seg_sq_model},
    {"seg_land", &fxnn::seg_land_model},
    {"face_sr", &fxnn::face_sr_model},
};

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* OpName(int op) {
  static const char* const kNames[] = {"?",       "Conv",    "DwConv",  "HardSwish", "Relu",
                                       "Relu6",   "Sigmoid", "Add",     "Mul",       "GAP",
                                       "AvgPool", "MaxPool", "Resize",  "Pad",       "Reshape",
                                       "Concat",  "TConv"};
  return op >= 1 && op <= 16 ? kNames[op] : kNames[0];
}

// Operation name, with the kernel size for windowed operations ("Conv 1x1", "DwConv 5x5").
std::string NodeType(const fxnn::Net::Node& n) {
  std::string s = OpName(n.op);
  const bool windowed = n.op == fxnn::Op::Conv || n.op == fxnn::Op::DwConv ||
                        n.op == fxnn::Op::TConv || n.op == fxnn::Op::AvgPool ||
                        n.op == fxnn::Op::MaxPool;
  if (windowed) s += " " + std::to_string(n.kh) + "x" + std::to_string(n.kw);
  return s;
}

std::string Shape(const fxnn::TensorDef& t) {
  return std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
}

// A picture in the segmentation input range (0..1); the face detector takes it as well.
void FillInput(fxnn::Span<float> in) {
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919u) % 1000u) / 1000.0f;
}

struct Step {
  size_t first, end;  // nodes [first, end)
  std::vector<double> seconds;
  std::vector<double> trafficSeconds;
};

// The memory traffic of one step alone, no arithmetic: each output tensor written once, each input
// from outside the step read once (one word per 64-byte line, the words XOR-ed so that no chain of
// float additions paces the loads). With the steps taken in run order the caches hold what they
// hold in a real run, so this is the step's floor while every tensor is written.
uint32_t StepTraffic(fxnn::Net& net, const Step& step, uint32_t sink) {
  for (size_t k = step.first; k < step.end; ++k) {
    const fxnn::Net::Node& n = net.nodes[k];
    for (const int32_t t : {n.in0, n.in1}) {
      bool inside = false;
      for (size_t j = step.first; j < k; ++j) inside = inside || net.nodes[j].out == t;
      if (t < 0 || inside) continue;
      const fxnn::Span<float>& in = net.buffers[static_cast<size_t>(t)];
      for (size_t i = 0; i < in.size(); i += 16) {
        uint32_t bits;
        std::memcpy(&bits, &in[i], sizeof bits);
        sink ^= bits;
      }
    }
    const fxnn::Span<float>& out = net.buffers[static_cast<size_t>(n.out)];
    std::fill(out.begin(), out.end(), static_cast<float>(sink & 255u));
  }
  return sink;
}

void Profile(const NetCase& nc, fxnn::CpuPath path) {
  fxnn::SetCpuPath(path);
  fxnn::Net net;
  net.Load(*nc.model);
  FillInput(net.buffers[static_cast<size_t>(net.input)]);
  for (int r = 0; r < kWarmRuns; ++r) net.Run();

  std::vector<double> whole;
  for (int r = 0; r < kRuns; ++r) {
    const double t0 = ThreadSeconds();
    net.Run();
    whole.push_back(ThreadSeconds() - t0);
  }
  std::vector<Step> steps;
  for (int r = 0; r < kRuns; ++r) {
    size_t s = 0;
    for (size_t k = 0; k < net.nodes.size(); ++s) {
      const double t0 = ThreadSeconds();
      const size_t next = fxnn::RunStep(net, k);
      const double t = ThreadSeconds() - t0;
      if (s == steps.size()) steps.push_back(Step{k, next, {}, {}});
      steps[s].seconds.push_back(t);
      k = next;
    }
  }
  // After the timed runs: the traffic pass overwrites the tensors with junk.
  uint32_t sink = 0;
  for (int r = 0; r < kRuns; ++r)
    for (Step& step : steps) {
      const double t0 = ThreadSeconds();
      sink = StepTraffic(net, step, sink);
      step.trafficSeconds.push_back(ThreadSeconds() - t0);
    }
  volatile uint32_t keep = sink;  // the traffic loops must not be optimised away
  (void)keep;

  struct Type {
    int steps = 0;
    double ms = 0.0;
  };
  std::map<std::string, Type> types;
  std::vector<std::string> rows;
  double total = 0.0;
  double trafficTotal = 0.0;
  std::vector<double> ms(steps.size()), trafficMs(steps.size());
  for (size_t s = 0; s < steps.size(); ++s) {
    ms[s] = 1e3 * Median(steps[s].seconds);
    trafficMs[s] = 1e3 * Median(steps[s].trafficSeconds);
    total += ms[s];
    trafficTotal += trafficMs[s];
  }
  std::printf("== %s, %s path: %zu nodes in %zu steps; whole run %.3f ms (median of %d), steps "
              "%.3f ms, their memory traffic alone %.3f ms\n",
              nc.name, fxnn::CpuPathName(path), net.nodes.size(), steps.size(),
              1e3 * Median(whole), kRuns, total, trafficTotal);
  char line[200];
  for (size_t s = 0; s < steps.size(); ++s) {
    std::string type, nodes = std::to_string(steps[s].first);
    for (size_t k = steps[s].first; k < steps[s].end; ++k)
      type += (k == steps[s].first ? "" : "+") + NodeType(net.nodes[k]);
    if (steps[s].end - steps[s].first > 1) nodes += "-" + std::to_string(steps[s].end - 1);
    Type& t = types[type];
    ++t.steps;
    t.ms += ms[s];
    const fxnn::Net::Node& n = net.nodes[steps[s].first];
    const std::string shapes = Shape(net.tensors[static_cast<size_t>(n.in0)]) + " -> " +
                               Shape(net.tensors[static_cast<size_t>(n.out)]);
    double macs = 0.0;
    for (size_t k = steps[s].first; k < steps[s].end; ++k) macs += NodeMacs(net, net.nodes[k]);
    std::snprintf(line, sizeof line, "  %4zu  %-8s %-30s %-26s %7.3f %6.1f%% %7.3f %7.1f\n", s,
                  nodes.c_str(), type.c_str(), shapes.c_str(), ms[s], 100.0 * ms[s] / total,
                  trafficMs[s], macs / (ms[s] * 1e6));
    rows.push_back(line);
  }
  std::vector<std::pair<std::string, Type>> sorted(types.begin(), types.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  std::printf("  %-40s %5s %8s %7s\n", "type", "steps", "ms", "share");
  for (const auto& t : sorted)
    std::printf("  %-40s %5d %8.3f %6.1f%%\n", t.first.c_str(), t.second.steps, t.second.ms,
                100.0 * t.second.ms / total);
  std::printf("  %4s  %-8s %-30s %-26s %7s %7s %7s %7s\n", "step", "nodes", "type",
              "input -> output", "ms", "share", "traffic", "GMAC/s");
  for (const std::string& r : rows) std::fputs(r.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

double NodeMacs(const fxnn::Net& net, const fxnn::Net::Node& n) {
  const fxnn::TensorDef& i = net.tensors[static_cast<size_t>(n.in0)];
  const fxnn::TensorDef& o = net.tensors[static_cast<size_t>(n.out)];
  if (n.op == fxnn::Op::Conv) return double(o.h) * o.w * o.c * n.kh * n.kw * i.c;
  if (n.op == fxnn::Op::DwConv) return double(o.h) * o.w * o.c * n.kh * n.kw;
  if (n.op == fxnn::Op::TConv) return double(i.h) * i.w * i.c * n.kh * n.kw * o.c;
  return 0.0;
}

bool PrintProfile(const char* filter) {
  const char* colon = std::strchr(filter, ':');
  const std::string net = colon ? std::string(filter, colon) : std::string(filter);
  const std::string path = colon ? std::string(colon + 1) : std::string();
  const fxnn::CpuPath before = fxnn::ActiveCpuPath();
  bool any = false;
  for (const NetCase& nc : kNets) {
    if (!net.empty() && net != nc.name) continue;
    for (int p = 0; p < 8; ++p) {  // every path this build and CPU have
      const auto cpu = static_cast<fxnn::CpuPath>(p);
      if (!fxnn::CpuPathAvailable(cpu) || (!path.empty() && path != fxnn::CpuPathName(cpu)))
        continue;
      Profile(nc, cpu);
      any = true;
    }
  }
  fxnn::SetCpuPath(before);
  if (!any) std::fprintf(stderr, "--profile=%s: no such network or path on this CPU\n", filter);
  return any;
}

}  // namespace fxnn_bench

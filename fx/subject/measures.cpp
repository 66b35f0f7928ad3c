// Regions by an explicit-stack flood fill (each pixel pushed at most once), one pass for both
// luma histograms, and a scan of the head band of the largest region only.
#include "fx/subject/measures.h"

#include <algorithm>
#include <cstddef>

namespace fx {
namespace {

constexpr int kBins = 64;

struct Region {
  int label = 0;
  int count = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// The largest 4-connected region of pixels with probability >= 0.5; of equal sizes the one found
// first in top-down, left-to-right order. Labels are left in scratch.labels.
Region LargestRegion(const float* prob, int w, int h, MeasureScratch& s) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  s.labels.assign(n, 0);
  s.stack.clear();
  s.stack.reserve(n);  // every pixel is pushed at most once: the stack never grows inside the fill
  int* labels = s.labels.data();
  auto free = [&](std::size_t i) { return labels[i] == 0 && prob[i] >= 0.5f; };
  Region best;
  int next = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (!free(start)) continue;
    Region r;
    r.label = ++next;
    r.minX = w;
    r.minY = h;
    r.maxX = -1;
    r.maxY = -1;
    labels[start] = r.label;
    s.stack.push_back(static_cast<int>(start));
    while (!s.stack.empty()) {
      const int c = s.stack.back();
      s.stack.pop_back();
      const int x = c % w;
      const int y = c / w;
      ++r.count;
      r.minX = std::min(r.minX, x);
      r.maxX = std::max(r.maxX, x);
      r.minY = std::min(r.minY, y);
      r.maxY = std::max(r.maxY, y);
      const int around[4] = {x > 0 ? c - 1 : -1, x < w - 1 ? c + 1 : -1, y > 0 ? c - w : -1,
                             y < h - 1 ? c + w : -1};
      for (int nb : around) {
        if (nb >= 0 && free(static_cast<std::size_t>(nb))) {
          labels[nb] = r.label;
          s.stack.push_back(nb);
        }
      }
    }
    if (r.count > best.count) best = r;
  }
  return best;
}

// Bin centre of the histogram at fraction q of total t; 1.0 when the bins never reach it.
float Percentile(const int* hist, int t, float q) {
  const int target = std::max(1, static_cast<int>(static_cast<float>(t) * q));
  int sum = 0;
  for (int b = 0; b < kBins; ++b) {
    sum += hist[b];
    if (sum >= target) return (b + 0.5f) / kBins;
  }
  return 1.0f;
}

void Percentiles(const int* hist, int t, float out[3]) {
  out[0] = Percentile(hist, t, 0.1f);
  out[1] = Percentile(hist, t, 0.5f);
  out[2] = Percentile(hist, t, 0.9f);
}

// Head centre and radius from the top band of the region (rows top-down, labels of the fill).
void Head(const Region& r, const int* labels, int w, int h, float head[3]) {
  const int rows = r.maxY - r.minY + 1;
  // The landscape analysis sees the person smaller relative to its height.
  const float f = h < w ? 0.1f : 0.08f;
  const int band = static_cast<int>(f * rows) + 2;
  const int end = std::min(r.minY + band, r.maxY + 1);
  double xSum = 0.0;
  int count = 0;
  int widest = 0;
  for (int y = r.minY; y < end; ++y) {
    const int* row = labels + static_cast<std::size_t>(y) * w;
    int left = -1, right = -1;
    for (int x = r.minX; x <= r.maxX; ++x) {
      if (row[x] != r.label) continue;
      xSum += x;
      ++count;
      if (left < 0) left = x;
      right = x;
    }
    if (left >= 0) widest = std::max(widest, right - left + 1);
  }
  // The band's first row is the region's top row, so count is at least 1.
  const float cx = static_cast<float>((xSum / count + 0.5) / w);
  const float radius = std::max(std::min(0.09f * rows, 0.5f * widest), 1.5f);
  const float cy = 1.0f - (r.minY + std::min(1.1f * radius, static_cast<float>(band)) + 0.5f) / h;
  head[0] = cx;
  head[1] = cy;
  head[2] = radius / h;
}

}  // namespace

void MeasureScene(const float* prob, const float* rgb, int w, int h, int transparent,
                  MeasureScratch& scratch, SubjectInfo& out) {
  const int n = w * h;
  const Region person = LargestRegion(prob, w, h, scratch);

  int frameHist[kBins] = {};
  int personHist[kBins] = {};
  int personCount = 0;
  for (int i = 0; i < n; ++i) {
    const float* c = rgb + static_cast<std::size_t>(i) * 3;
    const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    const int bin = std::clamp(static_cast<int>(kBins * luma), 0, kBins - 1);
    ++frameHist[bin];
    if (prob[i] >= 0.5f) {
      ++personHist[bin];
      ++personCount;
    }
  }
  Percentiles(frameHist, n, out.frameLuma);
  if (personCount > n / 400) {
    Percentiles(personHist, personCount, out.personLuma);
  } else {
    std::copy(out.frameLuma, out.frameLuma + 3, out.personLuma);
  }
  out.alphaMatte = transparent > n / 200;
  out.coverage = static_cast<float>(personCount) / static_cast<float>(n);
  out.hasPerson = person.count > n / 400;

  if (!out.hasPerson) {
    const SubjectInfo none;
    std::copy(none.box, none.box + 4, out.box);
    std::copy(none.head, none.head + 3, out.head);
    out.hasFace = false;
    std::fill(out.face, out.face + 4, 0.0f);
    out.faceScore = 0.0f;
    return;
  }
  out.box[0] = static_cast<float>(person.minX) / w;
  out.box[1] = 1.0f - static_cast<float>(person.maxY + 1) / h;
  out.box[2] = static_cast<float>(person.maxX + 1) / w;
  out.box[3] = 1.0f - static_cast<float>(person.minY) / h;
  Head(person, scratch.labels.data(), w, h, out.head);
}

}  // namespace fx

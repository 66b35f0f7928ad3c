// One pass for both luma histograms (which also marks the mask in the label map), regions by an
// explicit-stack flood fill over runs (each pixel labelled and pushed at most once), and a scan of
// the head band of the largest region only.
#include "fx/subject/measures.h"

#include <algorithm>
#include <cstddef>

namespace fx {
namespace {

constexpr int kBins = 64;  // a power of two: bin >> 6 tells the mask half of a combined bin

struct Region {
  int label = 0;
  int count = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// The largest 4-connected region of mask pixels; of equal sizes the one found first in top-down,
// left-to-right order. Expects scratch.labels as MeasureScene prepares it (0 for an unlabelled
// mask pixel, -1 for any other) and leaves the region numbers in it.
//
// The fill works on runs: a popped pixel is widened to the run of unlabelled mask pixels around it
// in its row, and each run of unlabelled mask pixels touching it in the rows above and below gets
// one seed. A pixel is labelled when it is pushed or taken into a run, so it is counted once and
// pushed at most once: the stack of n entries never overflows. Entries are (y << 16) | x.
Region LargestRegion(int w, int h, MeasureScratch& s) {
  const int n = w * h;
  int* labels = s.labels.data();
  int* stack = s.stack.data();
  Region best;
  int next = 0;
  for (int start = 0; start < n; ++start) {
    if (labels[start] != 0) continue;
    Region r;
    r.label = ++next;
    r.minX = w;
    r.minY = h;
    r.maxX = -1;
    r.maxY = -1;
    labels[start] = r.label;
    int top = 0;
    stack[top++] = ((start / w) << 16) | (start % w);
    while (top > 0) {
      const int v = stack[--top];
      const int y = v >> 16;
      int* row = labels + static_cast<std::size_t>(y) * w;
      int x0 = v & 0xffff;
      int x1 = x0;
      while (x0 > 0 && row[x0 - 1] == 0) row[--x0] = r.label;
      while (x1 < w - 1 && row[x1 + 1] == 0) row[++x1] = r.label;
      r.count += x1 - x0 + 1;
      r.minX = std::min(r.minX, x0);
      r.maxX = std::max(r.maxX, x1);
      r.minY = std::min(r.minY, y);
      r.maxY = std::max(r.maxY, y);
      for (int dy = -1; dy <= 1; dy += 2) {
        if (y + dy < 0 || y + dy >= h) continue;
        int* adj = row + dy * w;
        for (int x = x0; x <= x1; ++x) {
          if (adj[x] != 0) continue;
          adj[x] = r.label;
          stack[top++] = ((y + dy) << 16) | x;
          // The rest of this run is reached from the seed.
          while (x < x1 && adj[x + 1] == 0) ++x;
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
  // Sized once per analysis size; afterwards no allocation.
  scratch.labels.resize(static_cast<std::size_t>(n));
  scratch.stack.resize(static_cast<std::size_t>(n));

  // Both histograms as one of 128 bins: bin + 64 for a mask pixel. The pixels' bins go into the
  // stack (free until the fill); then one counting pass, which also starts the label map (0 = mask
  // pixel not yet in a region, -1 = not a mask pixel). Neighbouring pixels mostly share a bin, so
  // four interleaved copies of the histogram keep the increments from waiting on each other.
  int* bins = scratch.stack.data();
  int* labels = scratch.labels.data();
  for (int i = 0; i < n; ++i) {
    const float luma = 0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2];
    const int bin = std::clamp(static_cast<int>(kBins * luma), 0, kBins - 1);
    bins[i] = prob[i] >= 0.5f ? bin + kBins : bin;
  }
  int copies[4][2 * kBins] = {};
  for (int i = 0; i < n; ++i) {
    ++copies[i & 3][bins[i]];
    labels[i] = (bins[i] >> 6) - 1;
  }
  int frameHist[kBins];
  int personHist[kBins];
  int personCount = 0;
  for (int b = 0; b < kBins; ++b) {
    personHist[b] = copies[0][kBins + b] + copies[1][kBins + b] + copies[2][kBins + b] +
                    copies[3][kBins + b];
    frameHist[b] = copies[0][b] + copies[1][b] + copies[2][b] + copies[3][b] + personHist[b];
    personCount += personHist[b];
  }
  const Region person = LargestRegion(w, h, scratch);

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

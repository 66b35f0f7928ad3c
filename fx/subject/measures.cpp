// One vector pass for both luma histograms (which also marks the mask in the label map), regions
// by an explicit-stack flood fill over runs (each pixel labelled and pushed at most once), and a
// scan of the head band of the largest region only.
#include "fx/subject/measures.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace fx {
namespace {

constexpr int kBins = 64;  // a power of two: bin >> 6 tells the mask half of a combined bin
static_assert(2 * kBins == 128, "CountBins's histograms, as measures.h declares them");

struct Region {
  int label = 0;
  int count = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// The first label in [from, end) that is 0 (an unlabelled mask pixel) when `zero`, that is not 0
// otherwise; end when there is none. On x86-64 four labels are tested at a time: the searches
// cross long runs (the background, a labelled region, a run of the person).
template <bool zero>
int Find(const int* labels, int from, int end) {
#if defined(__SSE2__) || defined(_M_X64)
  // Byte mask of the lanes equal to 0: all set when none is wanted for `zero`, else none set.
  const int skip = zero ? 0 : 0xffff;
  while (from + 4 <= end &&
         _mm_movemask_epi8(_mm_cmpeq_epi32(
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels + from)),
             _mm_setzero_si128())) == skip)
    from += 4;
#endif
  while (from < end && (labels[from] == 0) != zero) ++from;
  return from;
}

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
  for (int start = Find<true>(labels, 0, n); start < n; start = Find<true>(labels, start + 1, n)) {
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
      const int right = Find<false>(row, x0 + 1, w);  // one past the run's end
      std::fill(row + x0 + 1, row + right, r.label);
      const int x1 = right - 1;
      while (x0 > 0 && row[x0 - 1] == 0) row[--x0] = r.label;
      r.count += x1 - x0 + 1;
      r.minX = std::min(r.minX, x0);
      r.maxX = std::max(r.maxX, x1);
      r.minY = std::min(r.minY, y);
      r.maxY = std::max(r.maxY, y);
      for (int dy = -1; dy <= 1; dy += 2) {
        if (y + dy < 0 || y + dy >= h) continue;
        int* adj = row + dy * w;
        for (int x = Find<true>(adj, x0, x1 + 1); x <= x1; x = Find<true>(adj, x + 1, x1 + 1)) {
          adj[x] = r.label;
          stack[top++] = ((y + dy) << 16) | x;
          // The rest of this run is reached from the seed.
          x = Find<false>(adj, x + 1, x1 + 1) - 1;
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

int Bin(const float* prob, const float* rgb, int i) {
  const float luma = 0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2];
  const int bin = std::clamp(static_cast<int>(kBins * luma), 0, kBins - 1);
  return prob[i] >= 0.5f ? bin + kBins : bin;
}

#if defined(__SSE2__) || defined(_M_X64)
// On x86-64 four pixels at a time in SSE2 (the compiler does not vectorise the three-channel
// stride there): the bins of pixels i .. i + 3. Each lane does the scalar operations in the same
// order, and the conversion truncates like the scalar cast (out of range and NaN give the same
// 0x80000000, which the clamp takes to 0), so the bins are the same.
inline __m128i Bins4(const float* prob, const float* rgb, int i) {
  const __m128 kr = _mm_set1_ps(0.2126f), kg = _mm_set1_ps(0.7152f), kb = _mm_set1_ps(0.0722f);
  const __m128 scale = _mm_set1_ps(static_cast<float>(kBins)), half = _mm_set1_ps(0.5f);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(kBins - 1);
  const __m128i maskBins = _mm_set1_epi32(kBins);
  const float* p = rgb + 3 * i;
  const __m128 a = _mm_loadu_ps(p);      // r0 g0 b0 r1
  const __m128 b = _mm_loadu_ps(p + 4);  // g1 b1 r2 g2
  const __m128 c = _mm_loadu_ps(p + 8);  // b2 r3 g3 b3
  const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 3, 0));  // r0 r1 g1 b1
  const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));  // r2 g2 r3 g3
  const __m128 r = _mm_shuffle_ps(ab, bc, _MM_SHUFFLE(2, 0, 1, 0));
  const __m128 ag = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 2, 1));  // g0 b0 g1 g2
  const __m128 g = _mm_shuffle_ps(ag, bc, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 ab2 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 2));  // b0 b0 g1 b1
  const __m128 bl = _mm_shuffle_ps(ab2, c, _MM_SHUFFLE(3, 0, 3, 0));
  const __m128 luma =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, bl));
  __m128i bin = _mm_cvttps_epi32(_mm_mul_ps(scale, luma));
  bin = _mm_and_si128(bin, _mm_cmpgt_epi32(bin, zero));
  const __m128i over = _mm_cmpgt_epi32(bin, top);
  bin = _mm_or_si128(_mm_andnot_si128(over, bin), _mm_and_si128(over, top));
  const __m128i mask = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(prob + i), half));
  return _mm_add_epi32(bin, _mm_and_si128(mask, maskBins));
}
#endif

}  // namespace

void LumaBins(const float* prob, const float* rgb, int n, int* bins) {
  int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + i), Bins4(prob, rgb, i));
#endif
  for (; i < n; ++i) bins[i] = Bin(prob, rgb, i);
}

// Neighbouring pixels mostly share a bin: the four copies keep the increments from waiting on each
// other. The vector loop counts straight from the register, with no pass over stored bins.
void CountBins(const float* prob, const float* rgb, int n, int (*copies)[2 * kBins],
               int* labels) {
  int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i one = _mm_set1_epi32(1);
  for (; i + 4 <= n; i += 4) {
    const __m128i bin = Bins4(prob, rgb, i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(labels + i),
                     _mm_sub_epi32(_mm_srli_epi32(bin, 6), one));
    ++copies[0][_mm_cvtsi128_si32(bin)];
    ++copies[1][_mm_cvtsi128_si32(_mm_shuffle_epi32(bin, _MM_SHUFFLE(3, 2, 1, 1)))];
    ++copies[2][_mm_cvtsi128_si32(_mm_shuffle_epi32(bin, _MM_SHUFFLE(3, 2, 1, 2)))];
    ++copies[3][_mm_cvtsi128_si32(_mm_shuffle_epi32(bin, _MM_SHUFFLE(3, 2, 1, 3)))];
  }
#endif
  for (; i < n; ++i) {
    const int bin = Bin(prob, rgb, i);
    ++copies[i & 3][bin];
    labels[i] = (bin >> 6) - 1;
  }
}

void MeasureScene(const float* prob, const float* rgb, int w, int h, int transparent,
                  MeasureScratch& scratch, SubjectInfo& out) {
  const int n = w * h;
  // Sized once per analysis size; afterwards no allocation.
  scratch.labels.resize(static_cast<std::size_t>(n));
  scratch.stack.resize(static_cast<std::size_t>(n));

  // Both histograms as one of 128 bins: bin + 64 for a mask pixel.
  int copies[4][2 * kBins] = {};
  CountBins(prob, rgb, n, copies, scratch.labels.data());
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

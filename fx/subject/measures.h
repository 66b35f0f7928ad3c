// Scene measures of one analysed frame: the person as the largest 4-connected region of the
// thresholded probability map (box, head estimate), luma percentiles of the person and of the
// whole picture, whether the alpha carries a matte, and the mask coverage. Plain functions over
// plain buffers, any thread; the caller owns the buffers and the scratch.
#pragma once

#include "fx/fx_effect.h"
#include "fxnn/pages.h"

namespace fx {

// Region-search scratch: a label map (after MeasureScene: the region number of every mask pixel,
// regions numbered from 1 in order of discovery, -1 outside the mask) and a fill stack. Both keep
// their capacity between frames.
struct MeasureScratch {
  fxnn::PageVector<int> labels;
  fxnn::PageVector<int> stack;
};

// prob: w x h probabilities, rows top-down; rgb: w x h x 3 colour values 0..1 (the segmentation
// input); transparent: pixels whose alpha byte was 127 or less. Writes hasPerson, box, head,
// personLuma, frameLuma, alphaMatte and coverage of `out`, and without a person also resets the
// face fields; leaves the other fields alone. w and h at most 65535. Throws only when the scratch
// cannot grow.
void MeasureScene(const float* prob, const float* rgb, int w, int h, int transparent,
                  MeasureScratch& scratch, SubjectInfo& out);

// The histogram bin of each of n pixels, as MeasureScene counts them: luma = 0.2126 r + 0.7152 g
// + 0.0722 b (single precision, in that order, no fused multiply-add), bin = (int)(64 luma)
// clamped to 0..63, plus 64 where prob >= 0.5 (a mask pixel).
void LumaBins(const float* prob, const float* rgb, int n, int* bins);

// The counting pass of MeasureScene: the LumaBins bin of each of n pixels counted into
// copies[i & 3] (four interleaved histograms of 128 bins; the caller zeroes them), and the label
// map started: labels[i] = 0 for a mask pixel (bin 64 or more), -1 for any other.
void CountBins(const float* prob, const float* rgb, int n, int (*copies)[128], int* labels);

}  // namespace fx

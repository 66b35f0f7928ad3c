// Fragment bodies of the subject facility's three passes, each drawn with fx::kFullscreenVS and
// built through fx::Glsl. Every read of the input stays on texel centres of its used part
// ("uMax"), so a host texture allocated larger than the picture never bleeds in at the edges.
#pragma once

namespace fx {

// "subject-down" ("uIn", "uMax", "uRoi", "uStep"): the region uRoi (x0, y0, w, h in input
// texture coordinates) box-filtered with 4x4 taps across uStep, the footprint of one output
// pixel; colour un-premultiplied (black where alpha <= 0.002), alpha as averaged.
extern const char* const kSubjectDownGLSL;
// "subject-refine" ("uMask", "uIn", "uMax", "uMaskSize", "uSoft"): joint-bilateral up-sampling
// of the probability mask over 4x4 mask cells, guided by the input's colour, then an edge of
// width 0.06 (uSoft 0) to 0.96 (uSoft 1) around probability 0.5. With "uStability" above 0 the
// result moves from the previous frame's mask ("uPrev", same size) towards it: changes up to
// 0.08 at (1 - uStability)^2 (at least 0.05) of the way but, beyond one level, at least one
// level, changes from 0.3 on at once; with 0 it is the refined mask alone. Written to all four
// channels.
extern const char* const kSubjectRefineGLSL;
// "subject-alpha" ("uIn", "uMax"): the input's alpha in all four channels.
extern const char* const kSubjectAlphaGLSL;

}  // namespace fx

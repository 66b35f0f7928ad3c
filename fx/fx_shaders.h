// The shared GLSL text of every pass: the full-screen vertex shader, the helper library that every
// fragment source includes, the effect prelude (common uniforms and input helpers) and the main
// wrapper that mixes an effect's look with its input. Static constants; any thread may read them.
//
// Fragment sources are assembled with nothing between the pieces:
//   effects:     "#version 410 core\n" kCommonGLSL kEffectGLSL <body defining effect()> kMainGLSL
//   other passes: fx::Glsl(body) = "#version 410 core\n" kCommonGLSL <body>
#pragma once

namespace fx {

// One attribute-less triangle covering the viewport; out vec2 vUV, 0..1 over the visible part with
// (0, 0) at the lower left. Carries its own version line.
extern const char* const kFullscreenVS;
// fxHash12, fxHash22, fxHash11, fxNoise, fxLuma, fxUnpremul, fxStripe, fxUsedAt.
extern const char* const kCommonGLSL;
// vUV, fragColor, the uniforms set by fx::BindCommon, and autoLevel, srcPM, srcRGB, srcA, person,
// scanV.
extern const char* const kEffectGLSL;
// main(): fragColor = mix(input sample, clamp(effect(vUV), 0, 1), clamp(uMix, 0, 1)).
extern const char* const kMainGLSL;

}  // namespace fx

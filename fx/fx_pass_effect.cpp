// The single-pass effect and the common uniforms.
#include "fx/fx_pass_effect.h"

#include <string>

#include "fx/fx_effect_def.h"
#include "fx/fx_shaders.h"

namespace fx {

// Turns a look's shader body into a program, then for each frame runs the look's own preparation,
// binds the host's framebuffer, sets the uniforms and draws. InitGL stops at the first step that
// fails and leaves what it has made for DeInitGL to release.
bool PassEffect::InitGL() {
  if (!quad.Init()) return false;
  std::string fs = "#version 410 core\n";
  fs += kCommonGLSL;
  fs += kEffectGLSL;
  // GLSL needs names declared before use: the body comes after the helpers and uniforms it calls
  // and before main(), which calls its effect().
  fs += source;
  fs += kMainGLSL;
  if (!program.Build(kFullscreenVS, fs.c_str(), kEffect.name)) return false;
  return InitExtra();
}

void PassEffect::DeInitGL() {
  DeInitExtra();
  program.Release();
  quad.Release();
}

void PassEffect::Render(const Frame& frame) {
  // Extra passes drawn in this hook change the framebuffer, viewport and program, so the host's
  // target is bound only afterwards.
  Prepare(frame);
  glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
  glViewport(0, 0, frame.width, frame.height);
  glDisable(GL_BLEND);
  BindCommon(program, frame, kEffect.paramCount);
  Bind(frame, program);
  quad.Draw();
}

bool BuildPass(Program& program, const char* body, const char* pass) {
  const std::string name = std::string(kEffect.name) + " " + pass;
  return program.Build(kFullscreenVS, Glsl(body).c_str(), name.c_str());
}

void BeginPass(const Target& rt, const Program& program) {
  glBindFramebuffer(GL_FRAMEBUFFER, rt.fbo);
  glViewport(0, 0, rt.tex.w, rt.tex.h);
  glDisable(GL_BLEND);
  glUseProgram(program.id);
}

void BindCommon(Program& program, const Frame& frame, int count) {
  static const SubjectInfo kNoSubject;
  const SubjectInfo& s = frame.subjectInfo != nullptr ? *frame.subjectInfo : kNoSubject;

  glUseProgram(program.id);
  program.SetTex("uIn", 0, frame.inTex, GL_TEXTURE_2D);
  program.SetTex("uMask", 1, frame.maskTex, GL_TEXTURE_2D);
  program.Set2f("uMax", frame.inMax[0], frame.inMax[1]);
  program.Set2f("uRes", static_cast<float>(frame.width), static_cast<float>(frame.height));
  program.Set1f("uTime", static_cast<float>(frame.time));
  program.Set1f("uMix", frame.mix);

  // A look with 5 parameters fills p[0] to p[4] and uploads zeros in the other 27 slots; null
  // values upload 32 zeros.
  float p[32] = {};
  const int n = frame.values != nullptr ? (count < 32 ? count : 32) : 0;
  for (int i = 0; i < n; ++i) p[i] = frame.values[i];
  GLint loc = program.Loc("uP[0]");
  if (loc < 0) loc = program.Loc("uP");
  // A negative location means the linked shader does not use uP, so there is nothing to upload.
  if (loc >= 0) glUniform1fv(loc, 32, p);

  program.Set4f("uBox", s.box[0], s.box[1], s.box[2], s.box[3]);
  program.Set3f("uHead", s.head[0], s.head[1], s.head[2]);
  program.Set4f("uFace", s.face[0], s.face[1], s.face[2], s.face[3]);
  program.Set1f("uHasFace", s.hasFace ? 1.0f : 0.0f);
  program.Set1f("uHasPerson", s.hasPerson ? 1.0f : 0.0f);
  program.Set1f("uPerson", frame.person ? 1.0f : 0.0f);
  program.Set1f("uBeat", frame.barPhase);
  // Wraps from 99999 to 0, which stays well inside the range where a float holds each integer
  // exactly.
  program.Set1f("uFrame", static_cast<float>(frame.frameIndex % 100000));
  program.Set3f("uPLum", s.personLuma[0], s.personLuma[1], s.personLuma[2]);
  program.Set3f("uFLum", s.frameLuma[0], s.frameLuma[1], s.frameLuma[2]);
}

}  // namespace fx

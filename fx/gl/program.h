// Shader programs: fx::Glsl assembles a fragment source, fx::Program holds one linked program
// object and a cache of its uniform locations. Render thread only, with the GL context current.
// The owner (a plug-in or an effect) builds its programs in InitGL and releases them in DeInitGL;
// the destructor frees the cache only and makes no GL call. Programs built from the same sources on
// the same context share one program object (fx/gl/shared_program.h), so its uniform values are
// those of whichever holder drew last: set every uniform a draw reads before the draw.
#pragma once

#include <string>
#include <vector>

#include "fx/gl/gl.h"

namespace fx {

struct SharedProgram;

// "#version 410 core\n" + the shared helper library + body.
std::string Glsl(const char* body);

class Program {
 public:
  struct U {
    std::string name;  // exactly as passed to Loc
    GLint loc;         // -1: not an active uniform, or no program at lookup time
  };

  // Releases the previous program first. Takes the context's program of the same sources when
  // there is one, else compiles and links (and shares the result when the context can be told).
  // False (with a log line per failing stage, or one for the link) leaves the Program empty.
  bool Build(const char* vertexSource, const char* fragmentSource, const char* name);
  // The program object is deleted with its last holder.
  void Release();
  // Through the cache; misses are cached too. Does not need the program in use.
  GLint Loc(const char* name);

  // Setters act on the program in use; the caller calls glUseProgram(id) first.
  // SetTex binds the texture on the unit (and leaves the unit active) even for a missing name.
  void SetTex(const char* name, int unit, GLuint texture, GLenum target);
  void Set2f(const char* name, float x, float y);
  void Set1i(const char* name, int v) {
    const GLint loc = Loc(name);
    if (loc >= 0) glUniform1i(loc, v);
  }
  // A bool argument arrives as 1.0 or 0.0.
  void Set1f(const char* name, float v) {
    const GLint loc = Loc(name);
    if (loc >= 0) glUniform1f(loc, v);
  }
  void Set3f(const char* name, float x, float y, float z) {
    const GLint loc = Loc(name);
    if (loc >= 0) glUniform3f(loc, x, y, z);
  }
  void Set4f(const char* name, float x, float y, float z, float w) {
    const GLint loc = Loc(name);
    if (loc >= 0) glUniform4f(loc, x, y, z, w);
  }
  void Set1fv(const char* name, int count, const float* values) {
    const GLint loc = Loc(name);
    if (loc >= 0) glUniform1fv(loc, count, values);
  }

  GLuint id = 0;
  std::vector<U> cache;  // in order of first lookup; emptied whenever id changes
  SharedProgram* shared = nullptr;  // the table's entry for id; null when id is this Program's own
};

}  // namespace fx

// Compiling, linking and uniform lookup of fx::Program.
#include "fx/gl/program.h"

#include <cstring>

#include "fx/fx_log.h"
#include "fx/fx_shaders.h"
#include "fx/gl/context.h"
#include "fx/gl/shared_program.h"

namespace fx {
namespace {

// Info logs land in a fixed stack buffer; GL writes at most 4094 characters and the NUL, so the
// last byte stays 0 whatever the driver does.
constexpr int kInfoLogSize = 4096;

// Returns 0 on failure with the shader object already deleted, so Build only has to clean up
// non-zero results.
GLuint Compile(GLenum type, const char* source, const char* name) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != 0) return shader;
  char info[kInfoLogSize] = {};
  glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, info);
  Log("shader '%s' (%s) failed: %s", name, type == GL_VERTEX_SHADER ? "vs" : "fs", info);
  glDeleteShader(shader);
  return 0;
}

}  // namespace

// GLSL requires #version ahead of everything but comments and white space, so body must not carry
// its own; it can use whatever kCommonGLSL declares because that comes before it.
std::string Glsl(const char* body) {
  std::string s = "#version 410 core\n";
  s += kCommonGLSL;
  s += body;
  return s;
}

bool Program::Build(const char* vertexSource, const char* fragmentSource, const char* name) {
  // Also empties the location cache, because locations belong to one linked program and mean
  // nothing in the next.
  Release();
  // Null where the platform cannot tell contexts apart: then nothing is shared.
  const void* context = CurrentContext();
  if (context != nullptr) {
    // A miss writes 0 to id, so the failure path below still leaves the Program empty.
    shared = AcquireSharedProgram(context, vertexSource, fragmentSource, &id);
    if (shared != nullptr) return true;
  }
  // Both stages are compiled before either result is checked, so one Build logs the errors of
  // both.
  const GLuint vs = Compile(GL_VERTEX_SHADER, vertexSource, name);
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentSource, name);
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return false;
  }
  id = glCreateProgram();
  glAttachShader(id, vs);
  glAttachShader(id, fs);
  glLinkProgram(id);
  // Attached shaders are only marked for deletion and live as long as the program. They must stay
  // attached: the shared table reads their sources back to recognise its program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &ok);
  if (ok != 0) {
    // When this returns null, the program still works, and Release deletes id directly.
    if (context != nullptr) shared = PublishSharedProgram(context, vertexSource, fragmentSource, id);
    return true;
  }
  char info[kInfoLogSize] = {};
  glGetProgramInfoLog(id, kInfoLogSize - 1, nullptr, info);
  Log("program '%s' link failed: %s", name, info);
  glDeleteProgram(id);
  id = 0;
  return false;
}

void Program::Release() {
  if (shared != nullptr) {
    ReleaseSharedProgram(shared);
  } else if (id != 0) {
    glDeleteProgram(id);
  }
  shared = nullptr;
  id = 0;
  cache.clear();
}

GLint Program::Loc(const char* name) {
  const size_t n = std::strlen(name);
  for (const U& u : cache) {
    if (u.name.size() == n && std::memcmp(u.name.data(), name, n) == 0) return u.loc;
  }
  // With id 0 the -1 is stored like any other result and stays until Release clears the cache.
  const GLint loc = id != 0 ? glGetUniformLocation(id, name) : -1;
  cache.push_back(U{std::string(name, n), loc});
  return loc;
}

void Program::SetTex(const char* name, int unit, GLuint texture, GLenum target) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(target, texture);
  const GLint loc = Loc(name);
  // The sampler takes the unit's index, not the enum: for unit 1 the texture is bound on
  // GL_TEXTURE1 and the uniform is set to 1.
  if (loc >= 0) glUniform1i(loc, unit);
}

void Program::Set2f(const char* name, float x, float y) {
  const GLint loc = Loc(name);
  if (loc >= 0) glUniform2f(loc, x, y);
}

}  // namespace fx

// The table of shared program objects.
#include "fx/gl/shared_program.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <exception>
#include <string>
#include <vector>

#include "fx/gl/context.h"

namespace fx {

struct SharedProgram {
  const void* context;  // identity only, never dereferenced
  std::string vs, fs;
  GLuint id;
  int refs;
  bool stale;  // found unsound: out of the lookup, its name never touched again
};

namespace {

// Guards the table and every entry's refs and stale flag. Held across the few GL queries that
// check an entry: they run on the caller's own context, and any other thread holding the lock works
// on a different context.
std::mutex s_programsMx;
std::vector<std::unique_ptr<SharedProgram>> s_programs;

bool SourceIs(GLuint shader, const std::string& expected) {
  GLint length = 0;  // with the terminating NUL
  glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
  if (length != static_cast<GLint>(expected.size()) + 1) return false;
  std::string source(static_cast<size_t>(length), '\0');
  glGetShaderSource(shader, length, nullptr, &source[0]);
  return std::memcmp(source.data(), expected.data(), expected.size()) == 0;
}

// Whether e.id, on the current context, still is the program this entry linked. The shaders were
// deleted after the link and live on attached to it, with their sources.
bool StillSound(const SharedProgram& e) {
  if (glIsProgram(e.id) == GL_FALSE) return false;
  GLint linked = GL_FALSE, count = 0;
  glGetProgramiv(e.id, GL_LINK_STATUS, &linked);
  glGetProgramiv(e.id, GL_ATTACHED_SHADERS, &count);
  if (linked == GL_FALSE || count != 2) return false;
  GLuint shaders[2] = {};
  glGetAttachedShaders(e.id, 2, nullptr, shaders);
  bool vs = false, fs = false;
  for (const GLuint s : shaders) {
    GLint type = 0;
    glGetShaderiv(s, GL_SHADER_TYPE, &type);
    if (type == GL_VERTEX_SHADER) vs = !vs && SourceIs(s, e.vs);
    if (type == GL_FRAGMENT_SHADER) fs = !fs && SourceIs(s, e.fs);
  }
  return vs && fs;
}

// Frees e once nothing holds it; the lock is held.
void Forget(SharedProgram* e) {
  for (auto it = s_programs.begin(); it != s_programs.end(); ++it) {
    if (it->get() == e) {
      s_programs.erase(it);
      return;
    }
  }
}

}  // namespace

SharedProgram* AcquireSharedProgram(const void* context, const char* vs, const char* fs,
                                    GLuint* id) {
  *id = 0;
  std::lock_guard<std::mutex> lock(s_programsMx);
  for (const std::unique_ptr<SharedProgram>& p : s_programs) {
    SharedProgram* e = p.get();
    if (e->stale || e->context != context || e->vs != vs || e->fs != fs) continue;
    if (!StillSound(*e)) {
      e->stale = true;  // it has holders, or it would have been freed
      return nullptr;
    }
    ++e->refs;
    *id = e->id;
    return e;
  }
  return nullptr;
}

SharedProgram* PublishSharedProgram(const void* context, const char* vs, const char* fs,
                                    GLuint id) {
  try {
    auto e = std::make_unique<SharedProgram>(SharedProgram{context, vs, fs, id, 1, false});
    std::lock_guard<std::mutex> lock(s_programsMx);
    s_programs.push_back(std::move(e));
    return s_programs.back().get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void ReleaseSharedProgram(SharedProgram* entry) {
  std::lock_guard<std::mutex> lock(s_programsMx);
  if (--entry->refs > 0) return;
  if (!entry->stale && entry->context == CurrentContext() && StillSound(*entry)) {
    glDeleteProgram(entry->id);
  }
  Forget(entry);
}

}  // namespace fx

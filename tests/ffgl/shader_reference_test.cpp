// Every vertex and fragment program either module compiles, checked by the reference GLSL compiler
// (glslangValidator) as the drivers of other makers would see it: Mesa accepts things that other
// compilers reject. The sources are taken as the module hands them to GL (after the shader
// library is joined in): this program defines glShaderSource and glCreateShader itself, exports
// them, and so stands between the module and the GL library, recording each source and passing
// the call on. Any error or warning of the reference compiler fails the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ffgl/host_driver.h"
#include "tests/support/gl_context.h"

namespace {

struct Recorded {
  GLenum type;
  std::string source;
};

bool g_recording = false;
std::map<GLuint, GLenum> g_types;  // shader object -> stage, of the shaders made while recording
std::vector<Recorded> g_sources;

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The module's references to these two resolve to the definitions here (the executable comes
// first in the lookup order), which pass every call on to the GL library.
extern "C" __attribute__((visibility("default"))) GLuint glCreateShader(GLenum type) {
  static const auto next = Next<PFNGLCREATESHADERPROC>("glCreateShader");
  const GLuint shader = next(type);
  if (g_recording) g_types[shader] = type;
  return shader;
}

extern "C" __attribute__((visibility("default"))) void glShaderSource(
    GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths) {
  static const auto next = Next<PFNGLSHADERSOURCEPROC>("glShaderSource");
  if (g_recording && g_types.count(shader) != 0) {
    std::string text;
    for (GLsizei i = 0; i < count; ++i) {
      if (lengths != nullptr && lengths[i] >= 0) {
        text.append(strings[i], static_cast<size_t>(lengths[i]));
      } else {
        text += strings[i];
      }
    }
    g_sources.push_back({g_types[shader], text});
  }
  next(shader, count, strings, lengths);
}

namespace {

// What the reference compiler reports on each program: its lines that carry an error or a
// warning, empty for a program it has nothing to say about. One run for all (each run of the
// compiler costs a process start).
std::vector<std::string> ReferenceFindings(const std::vector<Recorded>& programs) {
  std::vector<std::string> paths, findings(programs.size());
  std::string command = FX_GLSLANG_VALIDATOR;
  for (size_t i = 0; i < programs.size(); ++i) {
    paths.push_back(::testing::TempDir() + "fx_program" + std::to_string(i) +
                    (programs[i].type == GL_VERTEX_SHADER ? ".vert" : ".frag"));
    std::ofstream(paths.back(), std::ios::binary) << programs[i].source;
    command += " \"" + paths.back() + "\"";
  }
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::vector<std::string>(programs.size(), "cannot run " + command);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  // The compiler prints each file's name before what it says about that file.
  size_t current = programs.size();
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (line == paths[i]) current = i;
    }
    const bool finding =
        line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos;
    if (finding && current < programs.size()) findings[current] += line + "\n";
  }
  for (const std::string& path : paths) std::remove(path.c_str());
  if (status != 0) {
    bool explained = false;
    for (const std::string& f : findings) explained = explained || !f.empty();
    if (!explained) {
      findings.assign(programs.size(), "exit status " + std::to_string(status) + "\n" + output);
    }
  }
  return findings;
}

// The source with line numbers, for the failure message.
std::string Numbered(const std::string& source) {
  std::istringstream lines(source);
  std::ostringstream out;
  int n = 0;
  for (std::string line; std::getline(lines, line);) out << ++n << ": " << line << "\n";
  return out.str();
}

// Compiles on the current context (Mesa); true when it compiled.
bool DriverAccepts(const Recorded& r) {
  const GLuint shader = glCreateShader(r.type);
  const char* text = r.source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  glDeleteShader(shader);
  return ok != 0;
}

class ShaderReference : public fxtest::GlTest {};

// Faults of the kind the check is here for: each compiles on Mesa, and each is reported by the
// reference compiler. Kept in the run so that the check itself is shown to work.
TEST_F(ShaderReference, FindsFaultsMesaAccepts) {
  const struct {
    const char* name;
    Recorded program;
  } cases[] = {
      {"semicolon after a function",
       {GL_FRAGMENT_SHADER,
        "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); };\n"}},
      {"line continuation (GLSL 4.20)",
       {GL_FRAGMENT_SHADER,
        "#version 410 core\nout vec4 fragColor;\nvoid main() {\n  float a = 1.0 \\\n"
        "    + 2.0;\n  fragColor = vec4(a);\n}\n"}},
      {"unknown extension, warned about",
       {GL_VERTEX_SHADER,
        "#version 410 core\n#extension GL_FX_unknown : warn\nvoid main() { gl_Position = "
        "vec4(0.0); }\n"}},
  };
  std::vector<Recorded> programs;
  for (const auto& c : cases) programs.push_back(c.program);
  const std::vector<std::string> findings = ReferenceFindings(programs);
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(DriverAccepts(programs[i])) << "the case is meant to pass the driver";
    EXPECT_NE(findings[i], "") << Numbered(programs[i].source);
  }
}

TEST_F(ShaderReference, EveryProgramOfBothModulesPasses) {
  const struct {
    const char* path;
    size_t fragmentPrograms;  // at least: copy and effect; the key's three subject passes
  } modules[] = {{FX_MODULE_PATH, 2}, {FX_KEY_MODULE_PATH, 5}};
  for (const auto& m : modules) {
    SCOPED_TRACE(m.path);
    g_types.clear();
    g_sources.clear();
    hosttest::Module module;
    std::string error;
    ASSERT_TRUE(module.Load(m.path, &error)) << error;
    g_recording = true;
    void* inst = module.Instantiate(64, 36);
    g_recording = false;
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(module.Call(host::code::DeinstantiateGL, host::U(0), inst), 0u);
    module.Unload();

    size_t fragments = 0;
    std::set<std::string> seen;
    std::vector<Recorded> programs;
    for (const Recorded& r : g_sources) {
      fragments += r.type == GL_FRAGMENT_SHADER ? 1 : 0;
      if (seen.insert(r.source).second) programs.push_back(r);  // one vertex shader serves all
    }
    EXPECT_GE(fragments, m.fragmentPrograms);
    const std::vector<std::string> findings = ReferenceFindings(programs);
    for (size_t i = 0; i < programs.size(); ++i) {
      EXPECT_EQ(findings[i], "") << (programs[i].type == GL_VERTEX_SHADER ? "vertex" : "fragment")
                                 << " program " << i << ":\n"
                                 << Numbered(programs[i].source);
    }
  }
}

}  // namespace

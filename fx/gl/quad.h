// The full-screen draw: an attribute-less vertex array drawn as one triangle whose corners come
// from gl_VertexID in fx::kFullscreenVS. Render thread only; Init in the owner's InitGL, Release
// in its DeInitGL; no destructor.
#pragma once

#include "fx/gl/gl.h"

namespace fx {

struct Quad {
  bool Init();  // true when vao is non-zero afterwards
  void Release();
  void Draw() const;  // leaves vertex array 0 bound

  GLuint vao = 0;
};

}  // namespace fx

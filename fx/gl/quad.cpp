// The full-screen triangle's vertex array.
#include "fx/gl/quad.h"

namespace fx {

bool Quad::Init() {
  if (vao != 0) return true;
  glGenVertexArrays(1, &vao);
  return vao != 0;
}

void Quad::Release() {
  if (vao != 0) glDeleteVertexArrays(1, &vao);
  vao = 0;
}

void Quad::Draw() const {
  // The core profile refuses to draw with vertex array 0 bound, so one is needed even without
  // attributes.
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

}  // namespace fx

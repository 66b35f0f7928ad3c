// Hidden window, legacy context to reach wglCreateContextAttribsARB, then the core context.
#include "tests/wglhost/wgl_context.h"

#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

namespace wglhost {
namespace {

// These handles carry the window, its device context and the core context from CreateContext to
// DestroyContext. Creation follows a fixed order: window, pixel format, a temporary context that
// gives access to the extension function, then the core context. DestroyContext tests each handle,
// so it also works after a creation that stopped halfway.
HWND s_window = nullptr;
HDC s_dc = nullptr;
HGLRC s_context = nullptr;

std::string Failed(const char* what) {
  return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")";
}

}  // namespace

bool CreateContext(std::string* error) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc = {};
  // Gives the window one device context for its whole life, so s_dc can be kept along with the
  // pixel format set on it.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"wgl_host";
  if (RegisterClassW(&wc) == 0) {
    *error = Failed("RegisterClass");
    return false;
  }
  // Never shown: the host draws into framebuffers of its own.
  s_window = CreateWindowExW(0, wc.lpszClassName, L"wgl_host", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                             nullptr, nullptr, instance, nullptr);
  if (s_window == nullptr) {
    *error = Failed("CreateWindowEx");
    return false;
  }
  s_dc = GetDC(s_window);
  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  // Returns the closest format on offer, not necessarily one with all these sizes. It must be set
  // before a context is created on this device context.
  const int format = ChoosePixelFormat(s_dc, &pfd);
  if (format == 0 || !SetPixelFormat(s_dc, format, &pfd)) {
    *error = Failed("pixel format");
    return false;
  }
  HGLRC legacy = wglCreateContext(s_dc);
  if (legacy == nullptr || !wglMakeCurrent(s_dc, legacy)) {
    *error = Failed("wglCreateContext");
    return false;
  }
  // wglGetProcAddress works only while a context is current, hence the legacy one. The result is
  // null if the driver lacks the function.
  const auto create = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
      reinterpret_cast<void (*)()>(wglGetProcAddress("wglCreateContextAttribsARB")));
  const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                         WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  s_context = create != nullptr ? create(s_dc, nullptr, attribs) : nullptr;
  // Runs whether or not the core context was made, so the legacy one is gone in both cases.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (s_context == nullptr || !wglMakeCurrent(s_dc, s_context)) {
    *error = create == nullptr ? "no wglCreateContextAttribsARB" : Failed("4.1 core context");
    return false;
  }
  return true;
}

void DestroyContext() {
  if (s_context != nullptr) {
    // The context is released before it is deleted, and the device context goes before the window
    // it belongs to.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(s_context);
  }
  if (s_dc != nullptr) ReleaseDC(s_window, s_dc);
  if (s_window != nullptr) DestroyWindow(s_window);
  // Cleared handles make a second call do nothing.
  s_context = nullptr;
  s_dc = nullptr;
  s_window = nullptr;
}

}  // namespace wglhost

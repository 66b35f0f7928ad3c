// libpng reports errors by longjmp, so each setjmp sits in a function whose locals are plain
// values; the pixel buffers live in the callers.
#include "tools/common/png_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fxhost {
namespace {

// A fixed array rather than a string, so that the jump out of libpng skips no destructor. The
// caller owns it and reads it after the struct is destroyed.
struct PngError {
  char message[256];
};

// libpng requires that an error handler does not return. This one copies the text, cut to 255
// characters, and jumps to the setjmp in DecodeRows or EncodeRows, which frees the struct and
// returns false.
extern "C" void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->message, sizeof error->message, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

// Passing an empty handler keeps libpng from printing warnings to stderr, which it does when given
// none.
extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// Reads the header into *width / *height, then, once the caller has sized `pixels`, the rows.
bool DecodeRows(FILE* file, std::vector<uint8_t>* pixels, std::vector<png_bytep>* rows,
                int* width, int* height, PngError* error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(error->message, sizeof error->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass and 1 when OnPngError jumps back, so an error in the calls
  // below ends in this branch. png and info are set before it and not changed until they are
  // destroyed, so their values still hold after the jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  // A larger width or height becomes a libpng error while the header is read, before the pixel
  // buffer is sized. That bounds the buffer to 16384 × 16384 × 4 bytes, 1 GiB.
  png_set_user_limits(png, 16384, 16384);
  png_read_info(png, info);
  png_set_expand(png);  // palette → RGB, grey below 8 bits → 8 bits, tRNS → alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  // Adds opaque alpha only where the picture has none; alpha from the file or from an expanded
  // tRNS chunk is kept.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the transformations requested above to info, so they must all come before it. The size
  // and row-byte queries that follow then describe the converted rows instead of the file's own
  // layout.
  png_read_update_info(png, info);
  *width = static_cast<int>(png_get_image_width(png, info));
  *height = static_cast<int>(png_get_image_height(png, info));
  // The row pointers below are spaced width × 4 bytes apart; with longer rows libpng would write
  // past the end of the buffer.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(*width) * 4) {
    std::snprintf(error->message, sizeof error->message, "unexpected pixel layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  pixels->resize(static_cast<size_t>(*width) * *height * 4);
  rows->resize(*height);
  // Pointers are taken only after pixels has its final size, since another resize could move the
  // buffer.
  for (int y = 0; y < *height; ++y) (*rows)[y] = pixels->data() + static_cast<size_t>(y) * *width * 4;
  png_read_image(png, rows->data());
  // Reads on to the end chunk, so a file cut off after its pixel data still counts as a failure.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// rows hold 4 bytes per pixel (RGBA; filler dropped when colorType is RGB) or 1 (grey).
bool EncodeRows(FILE* file, int width, int height, int colorType, std::vector<png_bytep>* rows,
                PngError* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(error->message, sizeof error->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (colorType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drop alpha
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// The image is changed only after a complete decode; on failure it keeps its old content and
// *error holds the reason.
bool ReadPng(const std::string& path, Image* image, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read png '" + path + "': " + std::strerror(errno);
    return false;
  }
  unsigned char signature[8] = {};
  size_t got = std::fread(signature, 1, sizeof signature, file);
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    std::fclose(file);
    *error = "cannot read png '" + path + "': not a PNG file";
    return false;
  }
  // DecodeRows does not tell libpng that the signature was consumed, so libpng expects to find
  // those eight bytes itself.
  std::rewind(file);
  PngError pngError{};
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  int width = 0, height = 0;
  bool ok = DecodeRows(file, &pixels, &rows, &width, &height, &pngError);
  std::fclose(file);
  if (!ok) {
    *error = "cannot read png '" + path + "': " + pngError.message;
    return false;
  }
  image->width = width;
  image->height = height;
  image->rgba.swap(pixels);
  return true;
}

namespace {

// Writes through a temporary file renamed over the target; see the header.
bool WriteRows(const std::string& path, int width, int height, int colorType,
               std::vector<png_bytep>* rows, std::string* error) {
  // For "out/a.png" the temporary name is "out/.a.png.XXXXXX"; for a bare "a.png" it is
  // ".a.png.XXXXXX". Staying in the target's folder keeps both on one file system, which rename
  // needs.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable, terminated buffer. From
  // then on name holds the real file name.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot write png '" + path + "': " + std::strerror(errno);
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose closes it.
  if (file == nullptr) {
    *error = "cannot write png '" + path + "': " + std::strerror(errno);
    close(fd);
    unlink(name.data());
    return false;
  }
  PngError pngError{};
  bool ok = EncodeRows(file, width, height, colorType, rows, &pngError);
  // Pushes the data out of the stdio buffer and then to storage before the rename, so the target's
  // name is not moved to a file whose content is still pending.
  bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  int savedErrno = errno;
  bool closed = std::fclose(file) == 0;
  if (!ok || !flushed || !closed) {
    unlink(name.data());
    *error = "cannot write png '" + path + "': " +
             (ok ? std::string(std::strerror(savedErrno)) : std::string(pngError.message));
    return false;
  }
  // mkstemp makes the file 0600; a picture is as readable as any file the user creates.
  mode_t mask = umask(0);
  // umask can only be read by setting it, so the old mask is put back here at once. A mask of 022
  // gives the picture mode 0644.
  umask(mask);
  chmod(name.data(), 0666 & ~mask);
  if (std::rename(name.data(), path.c_str()) != 0) {
    *error = "cannot write png '" + path + "': " + std::strerror(errno);
    unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // The cast only satisfies libpng's row type; writing does not change the pixels. The rows
    // point into the image, which must stay unchanged until WriteRows returns.
    rows[y] = const_cast<png_bytep>(image.rgba.data() + static_cast<size_t>(y) * image.width * 4);
  }
  bool opaque = true;
  // Looks at the alpha bytes alone, at offsets 3, 7, 11 and so on, and stops at the first that is
  // not 255.
  for (size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
  return WriteRows(path, image.width, image.height,
                   opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, &rows, error);
}

bool WritePngGrey(const std::string& path, int width, int height, const uint8_t* grey,
                  std::string* error) {
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(grey + static_cast<size_t>(y) * static_cast<size_t>(width));
  return WriteRows(path, width, height, PNG_COLOR_TYPE_GRAY, &rows, error);
}

}  // namespace fxhost

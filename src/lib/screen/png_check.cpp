#include "screen/png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// What libpng reads from, and what it said when it gave up.
struct Reading {
  std::string_view bytes;
  std::size_t at = 0;
  char problem[256] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  if (reading->bytes.size() - reading->at < length)
    png_error(png, "文件在此处结束");
  std::memcpy(out, reading->bytes.data() + reading->at, length);
  reading->at += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
  std::strncpy(reading->problem, message, sizeof reading->problem - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng gives up by longjmp: nothing here has a destructor between setjmp and the end.
bool read_whole(Reading& reading, std::vector<png_byte>& row) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
  if (png == nullptr) {
    std::strncpy(reading.problem, "libpng无法开始读取", sizeof reading.problem - 1);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  if (info == nullptr || end == nullptr) {
    png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
    std::strncpy(reading.problem, "libpng无法开始读取", sizeof reading.problem - 1);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &end);
    return false;
  }
  png_set_user_limits(png, MAX_SCREEN_SIDE, MAX_SCREEN_SIDE);
  png_set_read_fn(png, &reading, read_bytes);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // the row lives with the caller: a jump out of the rows leaves nothing to destroy here
  row.resize(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(png, row.data(), nullptr);
  }
  png_read_end(png, end);
  png_destroy_read_struct(&png, &info, &end);
  return true;
}

}  // namespace

std::string png_problem(std::string_view bytes) {
  Reading reading;
  reading.bytes = bytes;
  std::vector<png_byte> row;
  if (!read_whole(reading, row))
    return reading.problem[0] != '\0' ? std::string(reading.problem) : "图像无法解码";
  return "";
}

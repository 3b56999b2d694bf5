// stb_image, built for the two formats it reads for us (BMP, TGA), from
// memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS (1 << 24)

// The C library's declarations come first, outside the hidden block: a
// hidden malloc would have to be defined in this library.
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
// Kept inside the library: stb's names are not the kit's to export.
#pragma GCC visibility push(hidden)
#include <stb/stb_image.h>
#pragma GCC visibility pop
#pragma GCC diagnostic pop

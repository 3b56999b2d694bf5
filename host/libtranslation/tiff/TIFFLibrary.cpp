// libtiff opened on first use (see DecoderLibrary.h): with the five
// compression libraries only it pulls in, it costs a program about as much
// to load as the rest of the translators' libraries together. The TIFF
// translator calls libtiff's functions by their own names; they are
// defined here for libtranslation.so alone (hidden, so that nobody else's
// calls to libtiff come here), each passing the call on to libtiff's own.
// The translator is reached only through DecodeLoadedTIFF and
// DecodeLoadedTIFFReduced, with libtiff loaded; without it the only ways
// in, opening a file and making its options, would fail as they do
// without memory.
#pragma GCC visibility push(hidden)
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#pragma GCC visibility pop

#include "DecoderLibrary.h"
#include "Translators.h"

namespace {

#define TIFF_FUNCTIONS(F) \
	F(TIFFClientOpenExt) \
	F(TIFFClose) \
	F(TIFFIsTiled) \
	F(TIFFNumberOfStrips) \
	F(TIFFNumberOfTiles) \
	F(TIFFOpenOptionsAlloc) \
	F(TIFFOpenOptionsFree) \
	F(TIFFOpenOptionsSetErrorHandlerExtR) \
	F(TIFFOpenOptionsSetMaxSingleMemAlloc) \
	F(TIFFOpenOptionsSetWarningHandlerExtR) \
	F(TIFFRGBAImageBegin) \
	F(TIFFRGBAImageEnd) \
	F(TIFFRGBAImageGet) \
	F(TIFFRGBAImageOK) \
	F(TIFFReadEncodedStrip) \
	F(TIFFScanlineSize64) \
	F(TIFFStripSize64) \
	F(TIFFTileSize64) \
	F(TIFFVGetField) \
	F(TIFFVGetFieldDefaulted)

struct tiff_library {
	TIFF_FUNCTIONS(MOSSVANE_DECODER_FUNCTION)
};

// libtiff, with all it pulls in, or NULL where it cannot be loaded.
const tiff_library*
TIFFLibrary()
{
	static tiff_library sTable;
	static const bool sLoaded = MOSSVANE_FIND_DECODER_FUNCTIONS(
		"libtiff.so.6", TIFF_FUNCTIONS, sTable);
	return sLoaded ? &sTable : NULL;
}

// The functions that take a file or its options already made by libtiff,
// which was loaded to make them.
const tiff_library&
Loaded()
{
	return *TIFFLibrary();
}

} // namespace

namespace BPrivate {

status_t
DecodeLoadedTIFF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
{
	if (TIFFLibrary() == NULL)
		return B_UNSUPPORTED;
	return DecodeTIFF(data, size, _picture, _colour);
}

status_t
DecodeLoadedTIFFReduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _colour)
{
	if (TIFFLibrary() == NULL)
		return B_UNSUPPORTED;
	return DecodeTIFFReduced(data, size, minimumSide, _picture, _reduction,
		_colour);
}

} // namespace BPrivate

TIFFOpenOptions*
TIFFOpenOptionsAlloc()
{
	const tiff_library* tiff = TIFFLibrary();
	return tiff != NULL ? tiff->TIFFOpenOptionsAlloc() : NULL;
}

TIFF*
TIFFClientOpenExt(const char* name, const char* mode, thandle_t handle,
	TIFFReadWriteProc read, TIFFReadWriteProc write, TIFFSeekProc seek,
	TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
	TIFFUnmapFileProc unmap, TIFFOpenOptions* options)
{
	const tiff_library* tiff = TIFFLibrary();
	return tiff != NULL ? tiff->TIFFClientOpenExt(name, mode, handle, read,
		write, seek, close, size, map, unmap, options) : NULL;
}

void
TIFFOpenOptionsFree(TIFFOpenOptions* options)
{
	Loaded().TIFFOpenOptionsFree(options);
}

void
TIFFOpenOptionsSetMaxSingleMemAlloc(TIFFOpenOptions* options, tmsize_t size)
{
	Loaded().TIFFOpenOptionsSetMaxSingleMemAlloc(options, size);
}

void
TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* options,
	TIFFErrorHandlerExtR handler, void* data)
{
	Loaded().TIFFOpenOptionsSetErrorHandlerExtR(options, handler, data);
}

void
TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* options,
	TIFFErrorHandlerExtR handler, void* data)
{
	Loaded().TIFFOpenOptionsSetWarningHandlerExtR(options, handler, data);
}

void
TIFFClose(TIFF* file)
{
	Loaded().TIFFClose(file);
}

int
TIFFGetField(TIFF* file, uint32_t tag, ...)
{
	va_list arguments;
	va_start(arguments, tag);
	int found = Loaded().TIFFVGetField(file, tag, arguments);
	va_end(arguments);
	return found;
}

int
TIFFGetFieldDefaulted(TIFF* file, uint32_t tag, ...)
{
	va_list arguments;
	va_start(arguments, tag);
	int found = Loaded().TIFFVGetFieldDefaulted(file, tag, arguments);
	va_end(arguments);
	return found;
}

int
TIFFIsTiled(TIFF* file)
{
	return Loaded().TIFFIsTiled(file);
}

uint32_t
TIFFNumberOfStrips(TIFF* file)
{
	return Loaded().TIFFNumberOfStrips(file);
}

uint32_t
TIFFNumberOfTiles(TIFF* file)
{
	return Loaded().TIFFNumberOfTiles(file);
}

uint64_t
TIFFStripSize64(TIFF* file)
{
	return Loaded().TIFFStripSize64(file);
}

uint64_t
TIFFScanlineSize64(TIFF* file)
{
	return Loaded().TIFFScanlineSize64(file);
}

tmsize_t
TIFFReadEncodedStrip(TIFF* file, uint32_t strip, void* buffer, tmsize_t size)
{
	return Loaded().TIFFReadEncodedStrip(file, strip, buffer, size);
}

uint64_t
TIFFTileSize64(TIFF* file)
{
	return Loaded().TIFFTileSize64(file);
}

int
TIFFRGBAImageOK(TIFF* file, char message[1024])
{
	return Loaded().TIFFRGBAImageOK(file, message);
}

int
TIFFRGBAImageBegin(TIFFRGBAImage* image, TIFF* file, int stop,
	char message[1024])
{
	return Loaded().TIFFRGBAImageBegin(image, file, stop, message);
}

int
TIFFRGBAImageGet(TIFFRGBAImage* image, uint32_t* raster, uint32_t width,
	uint32_t height)
{
	return Loaded().TIFFRGBAImageGet(image, raster, width, height);
}

void
TIFFRGBAImageEnd(TIFFRGBAImage* image)
{
	Loaded().TIFFRGBAImageEnd(image);
}

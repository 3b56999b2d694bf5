// BTranslatorRoster: the installed translators, asked in a fixed order.
// Formats with a magic number come first; TGA has none and is recognised
// by a strict check of its header alone, so it is asked last.
#include "Kits.h"

#include <new>

#include "PictureFile.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr translator_info kTranslators[] = {
	{"PNG", IdentifyPNG, DecodePNG, NULL, DecodePNGFile},
	{"JPEG", IdentifyJPEG, DecodeJPEG, DecodeJPEGReduced, NULL},
	{"GIF", IdentifyGIF, DecodeGIF, NULL, NULL},
	{"WebP", IdentifyWebP, DecodeWebP, DecodeWebPReduced, NULL},
	{"TIFF", IdentifyTIFF, DecodeTIFF, DecodeTIFFReduced, NULL},
	{"BMP", IdentifyBMP, DecodeBMP, NULL, NULL},
	{"PNM", IdentifyPNM, DecodePNM, NULL, NULL},
	{"bits", IdentifyBits, DecodeBits, NULL, NULL},
	{"HEIF", IdentifyHEIF, DecodeHEIF, DecodeHEIFReduced, NULL},
	{"JPEG XL", IdentifyJPEGXL, DecodeJPEGXL, NULL, NULL},
	{"JPEG 2000", IdentifyJPEG2000, DecodeJPEG2000, DecodeJPEG2000Reduced,
		NULL},
	{"PSD", IdentifyPSD, DecodePSD, NULL, NULL},
	{"SVG", IdentifySVG, DecodeSVG, NULL, NULL},
	{"SVGZ", IdentifySVGZ, DecodeSVGZ, NULL, NULL},
	{"SGI", IdentifySGI, DecodeSGI, NULL, NULL},
	{"XPM", IdentifyXPM, DecodeXPM, NULL, NULL},
	{"ICO", IdentifyICO, DecodeICO, NULL, NULL},
	{"TGA", IdentifyTGA, DecodeTGA, NULL, NULL},
};

} // namespace

const translator_info*
FindTranslator(const uint8* head, size_t size)
{
	if (head == NULL || size == 0)
		return NULL;
	if (size > kIdentifyBytes)
		size = kIdentifyBytes;
	for (const translator_info& translator : kTranslators) {
		if (translator.identify(head, size))
			return &translator;
	}
	return NULL;
}

namespace {

// What every decode of a claimed file ends with: its pixels are turned into
// sRGB as the file's colour description says, here and only here.
status_t
ConvertDecoded(status_t status, BBitmap* picture,
	const color_description& color, BBitmap** _picture)
{
	if (status != B_OK) {
		// A translator that fails hands nothing over; one that did anyway
		// is not believed.
		delete picture;
		return status;
	}
	if (picture == NULL)
		return B_BAD_DATA;
	ConvertToSRGB(picture, color);
	*_picture = picture;
	return B_OK;
}

// The translator's decode. Some decoder libraries are C++ beneath their C
// interfaces and let std::bad_alloc out of them (libheif, libjxl) when
// memory runs out; it ends here, as the shortage it is, rather than in the
// caller's code, which is the platform's and has no handler for it. Any
// other exception from a library is a failure to read the file.
// What the translator handed over before is dropped by ConvertDecoded.
template<typename Decode>
status_t
Guarded(Decode decode)
{
	try {
		return decode();
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	} catch (...) {
		return B_ERROR;
	}
}

} // namespace

// The first translator that claims the content reads it; if it fails, no
// other is tried, since the content has said what it is.
status_t
DecodeClaimedBytes(const translator_info* translator, const uint8* data,
	size_t size, BBitmap** _picture, reduction* _reduction)
{
	BBitmap* picture = NULL;
	color_description color;
	status_t status = Guarded([&] {
		if (_reduction != NULL && translator->decodeReduced != NULL) {
			return translator->decodeReduced(data, size, kMinReducedSide,
				&picture, _reduction, &color);
		}
		if (_reduction != NULL)
			_reduction->step = 1;
		return translator->decode(data, size, &picture, &color);
	});
	return ConvertDecoded(status, picture, color, _picture);
}

status_t
DecodeClaimedStream(const translator_info* translator, int fd, uint64 fileSize,
	BBitmap** _picture)
{
	BBitmap* picture = NULL;
	color_description color;
	status_t status = Guarded([&] {
		return translator->decodeFile(fd, fileSize, &picture, &color);
	});
	return ConvertDecoded(status, picture, color, _picture);
}

status_t
LoadPictureBytes(const uint8* data, size_t size, BBitmap** _picture,
	BTranslatorRoster*)
{
	if (_picture == NULL)
		return B_BAD_VALUE;
	*_picture = NULL;
	ForgetLimitHit();
	const translator_info* translator = FindTranslator(data, size);
	if (translator == NULL)
		return kNoTranslator;
	return DecodeClaimedBytes(translator, data, size, _picture);
}

} // namespace BPrivate

BTranslatorRoster::BTranslatorRoster()
{
}

BTranslatorRoster::~BTranslatorRoster()
{
}

BTranslatorRoster*
BTranslatorRoster::Default()
{
	static BTranslatorRoster roster;
	return &roster;
}

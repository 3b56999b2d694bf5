// BTranslatorRoster: the installed translators, asked in a fixed order.
// Formats with a magic number come first; TGA has none and is recognised
// by the plausibility of its header alone, so it is asked last.
#include "Kits.h"

#include "Translators.h"

namespace {

using namespace BPrivate;

constexpr translator_info kTranslators[] = {
	{"PNG", IdentifyPNG, DecodePNG},
	{"JPEG", IdentifyJPEG, DecodeJPEG},
	{"GIF", IdentifyGIF, DecodeGIF},
	{"WebP", IdentifyWebP, DecodeWebP},
	{"TIFF", IdentifyTIFF, DecodeTIFF},
	{"BMP", IdentifyBMP, DecodeBMP},
	{"PNM", IdentifyPNM, DecodePNM},
	{"bits", IdentifyBits, DecodeBits},
	{"HEIF", IdentifyHEIF, DecodeHEIF},
	{"JPEG XL", IdentifyJPEGXL, DecodeJPEGXL},
	{"JPEG 2000", IdentifyJPEG2000, DecodeJPEG2000},
	{"PSD", IdentifyPSD, DecodePSD},
	{"SVG", IdentifySVG, DecodeSVG},
	{"SGI", IdentifySGI, DecodeSGI},
	{"ICO", IdentifyICO, DecodeICO},
	{"TGA", IdentifyTGA, DecodeTGA},
};

} // namespace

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

// The first translator that recognises the content reads it; if it fails,
// no other is tried, since the content has said what it is.
BBitmap*
BTranslatorRoster::_ReadPicture(const uint8* data, size_t size) const
{
	if (data == NULL || size == 0)
		return NULL;
	for (const translator_info& translator : kTranslators) {
		if (!translator.identify(data, size))
			continue;
		BBitmap* picture = NULL;
		if (translator.decode(data, size, &picture) != B_OK)
			return NULL;
		return picture;
	}
	return NULL;
}

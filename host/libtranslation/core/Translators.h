// The installed translators, one pair of functions per format.
#ifndef MOSSVANE_TRANSLATORS_H
#define MOSSVANE_TRANSLATORS_H

#include "ColorConversion.h"
#include "Picture.h"

namespace BPrivate {

bool IdentifyPNG(const uint8* data, size_t size);
status_t DecodePNG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
status_t DecodePNGFile(int fd, uint64 fileSize, BBitmap** _picture,
	color_description* _color);
bool IdentifyJPEG(const uint8* data, size_t size);
status_t DecodeJPEG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
status_t DecodeJPEGReduced(const uint8* data, size_t size,
	uint32 minimumSide, BBitmap** _picture, reduction* _reduction,
	color_description* _color);
// The JPEG decode with the Huffman decoder of single-scan sequential
// files chosen: the translator's own, which DecodeJPEGReduced uses, or
// libjpeg's, whose coefficients and refusals it has.
enum jpeg_huffman_decoder {
	kOwnHuffmanDecoder,
	kLibjpegHuffmanDecoder
};
status_t DecodeJPEGReducedWith(jpeg_huffman_decoder huffman,
	const uint8* data, size_t size, uint32 minimumSide, BBitmap** _picture,
	reduction* _reduction, color_description* _color);
bool IdentifyGIF(const uint8* data, size_t size);
status_t DecodeGIF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyWebP(const uint8* data, size_t size);
status_t DecodeWebP(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
status_t DecodeWebPReduced(const uint8* data, size_t size,
	uint32 minimumSide, BBitmap** _picture, reduction* _reduction,
	color_description* _color);
bool IdentifyTIFF(const uint8* data, size_t size);
status_t DecodeTIFF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
status_t DecodeTIFFReduced(const uint8* data, size_t size,
	uint32 minimumSide, BBitmap** _picture, reduction* _reduction,
	color_description* _color);
bool IdentifyBMP(const uint8* data, size_t size);
status_t DecodeBMP(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyPNM(const uint8* data, size_t size);
status_t DecodePNM(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyBits(const uint8* data, size_t size);
status_t DecodeBits(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyTGA(const uint8* data, size_t size);
status_t DecodeTGA(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyHEIF(const uint8* data, size_t size);
status_t DecodeHEIF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
status_t DecodeHEIFReduced(const uint8* data, size_t size,
	uint32 minimumSide, BBitmap** _picture, reduction* _reduction,
	color_description* _color);
bool IdentifyJPEGXL(const uint8* data, size_t size);
status_t DecodeJPEGXL(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyJPEG2000(const uint8* data, size_t size);
status_t DecodeJPEG2000(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
status_t DecodeJPEG2000Reduced(const uint8* data, size_t size,
	uint32 minimumSide, BBitmap** _picture, reduction* _reduction,
	color_description* _color);
bool IdentifySVG(const uint8* data, size_t size);
status_t DecodeSVG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
// A compressed SVG document (gzip), inflated and read as one.
bool IdentifySVGZ(const uint8* data, size_t size);
status_t DecodeSVGZ(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyICO(const uint8* data, size_t size);
status_t DecodeICO(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyPSD(const uint8* data, size_t size);
status_t DecodePSD(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifySGI(const uint8* data, size_t size);
status_t DecodeSGI(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);
bool IdentifyXPM(const uint8* data, size_t size);
status_t DecodeXPM(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color);

// The translator that claims a file from its first bytes (at most
// kIdentifyBytes are looked at), or NULL.
const translator_info* FindTranslator(const uint8* head, size_t size);

// Has the claimed translator read the whole file's bytes, then turns the
// picture into sRGB as the file's colour description says (ConvertToSRGB:
// every decode of a file, reduced, whole or streamed, passes here). B_OK
// and a picture, or the translator's reason and nothing. With _reduction,
// a translator that can decodes reduced (see decode_reduced_function);
// *_reduction then says how (step 1: whole).
status_t DecodeClaimedBytes(const translator_info* translator, const uint8* data,
	size_t size, BBitmap** _picture, reduction* _reduction = NULL);

// The same for a translator that reads the claimed file itself, as a
// stream.
status_t DecodeClaimedStream(const translator_info* translator, int fd,
	uint64 fileSize, BBitmap** _picture);

} // namespace BPrivate

#endif // MOSSVANE_TRANSLATORS_H

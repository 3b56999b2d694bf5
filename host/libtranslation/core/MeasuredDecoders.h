// The decoder libraries whose own memory or time some of the translators'
// limits were measured on, and the versions measured. Another version may
// allocate or take more than the limits allow for, or less than they
// refuse: the tests check that the installed libraries are these
// versions, and a new one wants its figures measured again.
#ifndef MOSSVANE_MEASURED_DECODERS_H
#define MOSSVANE_MEASURED_DECODERS_H

#include "DecoderSonames.h"

namespace BPrivate {

// How a library tells its version at run time.
enum version_call {
	kWebPDecoderVersion,    // WebPGetDecoderVersion(): 0xMMmmpp
	kJxlDecoderVersion,     // JxlDecoderVersion(): M * 1000000 + m * 1000 + p
	kOpenJPEGVersion,       // opj_version(): "M.m.p"
	kRsvgVersionVariables   // rsvg_major_version, _minor_ and _micro_
};

struct measured_decoder {
	const char* soname;
	version_call call;
	// "1.2.4" for that release alone, "0.7" for every 0.7.x.
	const char* version;
	// What was measured, and where its figures are.
	const char* model;
};

constexpr measured_decoder kMeasuredDecoders[] = {
	{MOSSVANE_WEBP_SONAME, kWebPDecoderVersion, "1.2.4",
		"lossless prefix code tables (webp/LosslessWebP.cpp)"},
	{MOSSVANE_JXL_SONAME, kJxlDecoderVersion, "0.7",
		"image planes and decode time (jpegxl/JPEGXLTranslator.cpp)"},
	{MOSSVANE_OPENJPEG_SONAME, kOpenJPEGVersion, "2.5",
		"state and decode time per tile, code-block and sample "
		"(jpeg2000/JPEG2000Translator.cpp)"},
	{MOSSVANE_RSVG_SONAME, kRsvgVersionVariables, "2.54",
		"rendering time per element and pixel (svg/SVGTranslator.cpp)"},
};

} // namespace BPrivate

#endif // MOSSVANE_MEASURED_DECODERS_H

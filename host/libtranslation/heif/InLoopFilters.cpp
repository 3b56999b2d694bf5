// libheif starts a decoder for each image it decodes, libde265's for HEVC
// (de265_new_decoder) and dav1d's for AV1 (dav1d_open), and offers no way
// to set their options. Those two calls are taken here, ahead of the
// libraries' own (libtranslation.so is loaded before libheif, which finds
// its symbols first): each starts the library's own decoder and, for a
// picture drawn much smaller than itself, leaves out its in-loop filters
// (HEVC's deblocking and sample-adaptive offset; AV1's deblocking, CDEF
// and loop restoration). They smooth the edges of blocks of 4 to 64
// pixels and nudge single samples, far finer than the reduction keeps;
// both formats predict a picture's blocks from its samples before these
// filters, so leaving them out of a still picture changes nothing but the
// filtered samples themselves, and saves an eighth to a fifth of the
// decode. Every other decode, and every whole picture, keeps them.
#include "InLoopFilters.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>

#include "DecoderLibrary.h"

namespace BPrivate {

namespace {

thread_local bool tUnfiltered = false;

#define DE265_FUNCTIONS(F) \
	F(de265_new_decoder) \
	F(de265_set_parameter_bool)

#define DAV1D_FUNCTIONS(F) \
	F(dav1d_open)

// The libraries themselves, which libheif has loaded by the time it asks.
MOSSVANE_DECODER_LIBRARY(de265_library, DE265, MOSSVANE_DE265_SONAME,
	DE265_FUNCTIONS)
MOSSVANE_DECODER_LIBRARY(dav1d_library, Dav1d, MOSSVANE_DAV1D_SONAME,
	DAV1D_FUNCTIONS)

} // namespace

UnfilteredDecode::UnfilteredDecode()
	:
	fWas(tUnfiltered)
{
	tUnfiltered = true;
}

UnfilteredDecode::~UnfilteredDecode()
{
	tUnfiltered = fWas;
}

} // namespace BPrivate

extern "C" {

__attribute__((visibility("default"))) de265_decoder_context*
de265_new_decoder(void)
{
	const BPrivate::de265_library* de265 = BPrivate::DE265();
	if (de265 == NULL)
		return NULL;
	de265_decoder_context* decoder = de265->de265_new_decoder();
	if (decoder != NULL && BPrivate::tUnfiltered) {
		de265->de265_set_parameter_bool(decoder,
			DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
		de265->de265_set_parameter_bool(decoder,
			DE265_DECODER_PARAM_DISABLE_SAO, 1);
	}
	return decoder;
}

__attribute__((visibility("default"))) int
dav1d_open(Dav1dContext** context, const Dav1dSettings* settings)
{
	const BPrivate::dav1d_library* dav1d = BPrivate::Dav1d();
	if (dav1d == NULL)
		return DAV1D_ERR(ENOSYS);
	if (!BPrivate::tUnfiltered || settings == NULL)
		return dav1d->dav1d_open(context, settings);
	Dav1dSettings unfiltered = *settings;
	unfiltered.inloop_filters = DAV1D_INLOOPFILTER_NONE;
	return dav1d->dav1d_open(context, &unfiltered);
}

} // extern "C"

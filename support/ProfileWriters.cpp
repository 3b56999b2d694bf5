// Profiles from lcms2 and pictures that carry them, each written by its
// format's own library.
#include "ProfileWriters.h"

#include "FormatWriters.h"
#include "TestFiles.h"

#include <algorithm>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Turns an open lcms2 profile into the bytes of its file and closes it, so the handle must not be
// used after the call. Because NULL is rejected first, a caller can pass the result of a cmsCreate
// call straight in without checking it.
bytes
SaveProfile(cmsHPROFILE profile)
{
	CheckWriter(profile != NULL, "lcms2 made no profile");
	// The first call has no buffer and only reports the size needed; the second fills a vector of
	// exactly that size.
	cmsUInt32Number size = 0;
	CheckWriter(cmsSaveProfileToMem(profile, NULL, &size), "cmsSaveProfileToMem");
	bytes out(size);
	CheckWriter(cmsSaveProfileToMem(profile, out.data(), &size),
		"cmsSaveProfileToMem");
	cmsCloseProfile(profile);
	return out;
}

// An RGB profile of primaries (x, y of red, green, blue), a white and one
// curve for every channel.
cmsHPROFILE
RGBProfile(const double primaries[3][2], const double white[2],
	cmsToneCurve* curve)
{
	cmsCIExyY whitePoint = {white[0], white[1], 1.0};
	cmsCIExyYTRIPLE points = {{primaries[0][0], primaries[0][1], 1.0},
		{primaries[1][0], primaries[1][1], 1.0},
		{primaries[2][0], primaries[2][1], 1.0}};
	cmsToneCurve* curves[3] = {curve, curve, curve};
	cmsHPROFILE profile = cmsCreateRGBProfile(&whitePoint, &points, curves);
	// The curve is freed once although it stands in all three channels. The profile holds its own
	// copies, so this function takes over the caller's curve and callers can build one inside the
	// call.
	cmsFreeToneCurve(curve);
	return profile;
}

cmsToneCurve*
SRGBCurve()
{
	// lcms2's type 4 curve is (aX + b)^g from X = d upwards and cX below it, with the parameters
	// in the order g, a, b, c, d. X = 1 gives (1.055 / 1.055)^2.4 = 1, and at X = 0.04045 the
	// linear part gives 0.04045 / 12.92, about 0.00313.
	static const double kParameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055,
		1 / 12.92, 0.04045};
	return cmsBuildParametricToneCurve(NULL, 4, kParameters);
}

bytes
Interleave(const image& picture, bool gray)
{
	return Interleaved(picture, gray ? kSamplesGray : kSamplesRGB);
}

// The swapped CMYK profile's table: CMYK to PCS Lab, through sRGB.
int
SampleSwappedCMYK(const cmsUInt16Number in[], cmsUInt16Number out[],
	void* cargo)
{
	// The exchange happens here: cyan is read from the second channel and magenta from the first.
	// Full ink in the first channel alone, {65535, 0, 0, 0}, gives m = 1 and so RGB (1, 0, 1),
	// which is magenta where a plain conversion would give cyan.
	double c = in[1] / 65535.0, m = in[0] / 65535.0;
	double y = in[2] / 65535.0, k = in[3] / 65535.0;
	double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
	cmsCIELab lab;
	cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
	cmsFloat2LabEncoded(out, &lab);
	// A zero here would make lcms2 stop sampling and report failure.
	return 1;
}

// Builds the profile tag by tag, since its table comes from SampleSwappedCMYK. The caller owns the
// returned handle; the other lcms2 objects made here are released before the return.
cmsHPROFILE
SwappedCMYKProfile()
{
	cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
	cmsHPROFILE labProfile = cmsCreateLab4Profile(NULL);
	cmsHTRANSFORM toLab = cmsCreateTransform(sRGB, TYPE_RGB_DBL, labProfile,
		TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
	CheckWriter(toLab != NULL, "lcms2 makes no transform to Lab");
	cmsHPROFILE profile = cmsCreateProfilePlaceholder(NULL);
	// The version has to be set before the table is written, because lcms2 picks the tag's storage
	// type by it: below version 4 the table is stored as a plain lookup table type.
	cmsSetProfileVersion(profile, 2.1);
	cmsSetDeviceClass(profile, cmsSigOutputClass);
	cmsSetColorSpace(profile, cmsSigCmykData);
	cmsSetPCS(profile, cmsSigLabData);
	cmsPipeline* table = cmsPipelineAlloc(NULL, 4, 3);
	// Nine grid points for each of four inks make 9^4 = 6561 nodes of three Lab values. The NULL
	// table leaves them to be filled by the sampling below, which calls SampleSwappedCMYK once for
	// each node.
	cmsStage* grid = cmsStageAllocCLut16bit(NULL, 9, 4, 3, NULL);
	// The order matters: the grid is sampled while toLab is still alive, then inserted, which
	// hands it to the pipeline. That is why no separate free of the grid follows.
	CheckWriter(table != NULL && grid != NULL
		&& cmsStageSampleCLut16bit(grid, SampleSwappedCMYK, toLab, 0)
		&& cmsPipelineInsertStage(table, cmsAT_BEGIN, grid),
		"lcms2 builds no CMYK table");
	CheckWriter(cmsWriteTag(profile, cmsSigAToB0Tag, table)
		&& cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()),
		"cmsWriteTag");
	// cmsWriteTag has stored its own copy of the table, so the pipeline can go before the profile
	// is saved.
	cmsPipelineFree(table);
	cmsDeleteTransform(toLab);
	cmsCloseProfile(labProfile);
	cmsCloseProfile(sRGB);
	return profile;
}

} // namespace

// Each case passes a newly made handle to SaveProfile, which closes it, so nothing stays open
// between calls. A value outside the enumeration gives empty bytes.
bytes
MakeProfile(profile_kind kind)
{
	static constexpr double kD65[2] = {0.3127, 0.3290};
	static constexpr double kD50[2] = {0.3457, 0.3585};
	// The first pair, used for red, is sRGB's green and the second is its red, so pure red (255,
	// 0, 0) in this profile is seen as green. A reader that ignores the profile is easy to tell
	// apart.
	static constexpr double kSwapped[3][2] = {{0.30, 0.60}, {0.64, 0.33},
		{0.15, 0.06}};
	static constexpr double kAdobe[3][2] = {{0.64, 0.33}, {0.21, 0.71},
		{0.15, 0.06}};
	static constexpr double kProPhoto[3][2] = {{0.7347, 0.2653},
		{0.1596, 0.8404}, {0.0366, 0.0001}};
	static constexpr double kP3[3][2] = {{0.680, 0.320}, {0.265, 0.690},
		{0.150, 0.060}};
	switch (kind) {
		case kProfileSRGB:
			return SaveProfile(cmsCreate_sRGBProfile());
		case kProfileAdobeRGB:
			return SaveProfile(RGBProfile(kAdobe, kD65,
				cmsBuildGamma(NULL, 563.0 / 256)));
		case kProfileProPhoto:
			return SaveProfile(RGBProfile(kProPhoto, kD50,
				cmsBuildGamma(NULL, 1.8)));
		case kProfileDisplayP3:
			return SaveProfile(RGBProfile(kP3, kD65, SRGBCurve()));
		case kProfileSwappedRedGreen:
			return SaveProfile(RGBProfile(kSwapped, kD65, SRGBCurve()));
		case kProfileGray:
		{
			// This path does not go through RGBProfile, so the curve is freed here.
			cmsToneCurve* linear = cmsBuildGamma(NULL, 1.0);
			cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
			cmsFreeToneCurve(linear);
			return SaveProfile(profile);
		}
		case kProfileLab:
			return SaveProfile(cmsCreateLab4Profile(NULL));
		case kProfileSwappedCMYK:
			return SaveProfile(SwappedCMYKProfile());
	}
	return bytes();
}

rgba
ConvertWithLcms(const bytes& profile, rgba value, bool gray)
{
	cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(),
		(cmsUInt32Number)profile.size());
	cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
	CheckWriter(source != NULL && sRGB != NULL, "lcms2 opens no profile");
	cmsHTRANSFORM transform = cmsCreateTransform(source,
		gray ? TYPE_GRAY_8 : TYPE_RGB_8, sRGB, TYPE_RGB_8, INTENT_PERCEPTUAL,
		cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
	CheckWriter(transform != NULL, "lcms2 makes no transform");
	uint8 in[3] = {value.r, value.g, value.b};
	// A grey transform reads one byte per pixel, so only in[0] counts, and it is taken from the
	// green value.
	if (gray)
		in[0] = value.g;
	uint8 out[3];
	cmsDoTransform(transform, in, out, 1);
	cmsDeleteTransform(transform);
	cmsCloseProfile(sRGB);
	cmsCloseProfile(source);
	// Alpha takes no part in the transform and is passed through unchanged.
	return {out[0], out[1], out[2], value.a};
}

std::vector<bytes>
ICCChunks(const bytes& profile, size_t partSize)
{
	static const char kHeader[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F',
		'I', 'L', 'E', 0};
	// Rounds up, so a short last part is counted: 1000 bytes with a partSize of 400 give 1399 /
	// 400 = 3 parts of 400, 400 and 200 bytes. An empty profile gives no parts, and partSize must
	// not be 0.
	size_t count = (profile.size() + partSize - 1) / partSize;
	std::vector<bytes> parts;
	for (size_t i = 0; i < count; i++) {
		bytes part(kHeader, kHeader + sizeof(kHeader));
		// Number and count take one byte each, so the numbering holds for up to 255 parts. With
		// the 12-byte header they make each payload 14 bytes longer than its piece of the profile;
		// partSize limits the piece alone.
		part.push_back((uint8)(i + 1));
		part.push_back((uint8)count);
		size_t end = std::min(profile.size(), (i + 1) * partSize);
		part.insert(part.end(), profile.begin() + i * partSize,
			profile.begin() + end);
		parts.push_back(part);
	}
	return parts;
}

namespace {

// Baseline JPEG at quality 100 with 4:4:4 sampling of interleaved samples,
// the profile written by libjpeg, then any raw APP2 payloads.
bytes
CompressJPEG(int32 width, int32 height, int components, J_COLOR_SPACE space,
	const bytes& samples, const bytes* profile, const std::vector<bytes>& app2)
{
	jpeg_memory_writer writer;
	StartJPEGWriter(&writer, width, height, components, space, 100);
	jpeg_compress_struct& info = writer.info;
	// libjpeg's defaults halve the chroma resolution for colour pictures. The factors have to
	// change after StartJPEGWriter has set the defaults and before compression starts.
	for (int i = 0; i < info.num_components; i++)
		info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
	jpeg_start_compress(&info, TRUE);
	// libjpeg accepts markers only between jpeg_start_compress and the first scanline, so the
	// profile and the raw payloads are written here, in that order.
	if (profile != NULL)
		jpeg_write_icc_profile(&info, profile->data(), profile->size());
	for (const bytes& part : app2)
		jpeg_write_marker(&info, JPEG_APP0 + 2, part.data(), part.size());
	size_t rowBytes = (size_t)width * components;
	// jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
	while (info.next_scanline < info.image_height) {
		JSAMPROW row = const_cast<JSAMPROW>(&samples[info.next_scanline
			* rowBytes]);
		jpeg_write_scanlines(&info, &row, 1);
	}
	return FinishJPEGWriter(&writer);
}

} // namespace

bytes
WriteTaggedJPEG(const image& picture, bool gray, const bytes* profile,
	const std::vector<bytes>& app2)
{
	return CompressJPEG(picture.width, picture.height, gray ? 1 : 3,
		gray ? JCS_GRAYSCALE : JCS_RGB, Interleave(picture, gray), profile,
		app2);
}

bytes
WriteCMYKJPEG(const std::vector<rgba>& inks, const bytes* profile)
{
	constexpr int32 kSide = 8;
	// One pixel row across all patches is built and then repeated kSide times. Two inks give a row
	// of 16 pixels, or 64 bytes, and 512 bytes in all. Patches of 8 pixels match JPEG's 8 x 8
	// blocks, so no block mixes two inks.
	bytes row;
	for (const rgba& ink : inks) {
		for (int32 x = 0; x < kSide; x++) {
			// The r, g, b and a fields carry C, M, Y and K. The samples are stored inverted: no
			// ink (0) becomes 255 and full ink (255) becomes 0.
			row.insert(row.end(), {(uint8)(255 - ink.r), (uint8)(255 - ink.g),
				(uint8)(255 - ink.b), (uint8)(255 - ink.a)});
		}
	}
	bytes samples;
	for (int32 y = 0; y < kSide; y++)
		samples.insert(samples.end(), row.begin(), row.end());
	return CompressJPEG(kSide * (int32)inks.size(), kSide, 4, JCS_CMYK,
		samples, profile, {});
}

bytes
WriteTaggedPNG(const image& picture, bool gray, const bytes* profile,
	const png_colour* colour)
{
	bytes out;
	// The damaged profiles some tests write make libpng warn.
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL,
		NULL, [](png_structp, png_const_charp) {});
	png_infop info = png_create_info_struct(png);
	CheckWriter(png != NULL && info != NULL, "libpng");
	// libpng hands over the file in pieces, and each is appended to out, which therefore has to
	// outlive the png structure.
	png_set_write_fn(png, &out, [](png_structp p, png_bytep data,
			size_t length) {
		bytes* sink = static_cast<bytes*>(png_get_io_ptr(p));
		sink->insert(sink->end(), data, data + length);
	}, NULL);
	png_set_IHDR(png, info, picture.width, picture.height, 8,
		gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	// libpng would otherwise refuse a profile that does not match the
	// colour type, which the tests want to write.
	png_set_benign_errors(png, 1);
	png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
	if (profile != NULL) {
		png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE,
			profile->data(), (png_uint_32)profile->size());
	}
	if (colour != NULL) {
		const double* c = colour->chromaticities;
		png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6],
			c[7]);
		png_set_gAMA(png, info, colour->gamma);
	}
	// Writes the chunks set so far, so the profile, chromaticities and gamma must be set before
	// this call to come ahead of the pixels.
	png_write_info(png, info);
	bytes samples = Interleave(picture, gray);
	size_t rowBytes = (size_t)picture.width * (gray ? 1 : 3);
	for (int32 y = 0; y < picture.height; y++)
		png_write_row(png, &samples[y * rowBytes]);
	png_write_end(png, NULL);
	png_destroy_write_struct(&png, &info);
	return out;
}

bytes
WriteTaggedTIFF(const image& picture, bool gray, const bytes& profile)
{
	// libtiff writes to a real file here, which is read back afterwards. The path is an array
	// because mkstemp replaces the X characters in place.
	char path[] = "/tmp/mossvane-tiff-XXXXXX";
	int descriptor = mkstemp(path);
	CheckWriter(descriptor >= 0, "mkstemp");
	TIFF* tiff = TIFFFdOpen(descriptor, path, "w");
	CheckWriter(tiff != NULL, "TIFFFdOpen");
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, (uint32_t)picture.width);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, (uint32_t)picture.height);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, gray ? 1 : 3);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
		gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, (uint32_t)picture.height);
	if (!profile.empty()) {
		// TIFFSetField takes variable arguments and cannot convert them, so the count needs the
		// cast to the 32-bit type libtiff reads.
		TIFFSetField(tiff, TIFFTAG_ICCPROFILE, (uint32_t)profile.size(),
			profile.data());
	}
	bytes samples = Interleave(picture, gray);
	size_t rowBytes = (size_t)picture.width * (gray ? 1 : 3);
	for (int32 y = 0; y < picture.height; y++)
		TIFFWriteScanline(tiff, &samples[y * rowBytes], y, 0);
	// Closing writes out what is still pending and closes the descriptor too, so it must come
	// before the file is read; the file is removed only after that.
	TIFFClose(tiff);
	std::string file = ReadFile(path);
	unlink(path);
	bytes out(file.begin(), file.end());
	return out;
}

bytes
WriteTaggedWebP(const image& picture, const bytes& profile)
{
	bytes samples = Interleave(picture, false);
	uint8* encoded = NULL;
	size_t size = WebPEncodeLosslessRGB(samples.data(), picture.width,
		picture.height, picture.width * 3, &encoded);
	CheckWriter(size > 0, "WebPEncodeLosslessRGB");
	WebPMux* mux = WebPMuxNew();
	WebPData image = {encoded, size};
	WebPData icc = {profile.data(), profile.size()};
	// The 1 makes the mux copy the image data, so encoded still belongs to this function and is
	// freed at the end. An empty profile skips the ICCP chunk.
	CheckWriter(WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK
		&& (profile.empty()
			|| WebPMuxSetChunk(mux, "ICCP", &icc, 1) == WEBP_MUX_OK),
		"WebPMux");
	WebPData assembled;
	WebPDataInit(&assembled);
	CheckWriter(WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK, "WebPMuxAssemble");
	bytes out(assembled.bytes, assembled.bytes + assembled.size);
	WebPDataClear(&assembled);
	WebPMuxDelete(mux);
	WebPFree(encoded);
	return out;
}

bytes
WriteTaggedHEIF(const image& picture, const bytes* profile, int primaries,
	int transfer)
{
	heif_image* frame = NewHEIFFrame(picture, false);
	heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
	// Without a profile the frame carries only the nclx description set below.
	if (profile != NULL) {
		heif_image_set_raw_color_profile(frame, "prof", profile->data(),
			profile->size());
	}
	heif_nclx_color_profile_set_color_primaries(nclx, primaries);
	heif_nclx_color_profile_set_transfer_characteristics(nclx, transfer);
	heif_nclx_color_profile_set_matrix_coefficients(nclx, 0);
	nclx->full_range_flag = 1;
	heif_image_set_nclx_color_profile(frame, nclx);
	heif_encoding_options* options = heif_encoding_options_alloc();
	// The RGB samples as they are (the matrix is the identity), and the
	// nclx box written even beside a profile.
	options->output_nclx_profile = nclx;
	options->macOS_compatibility_workaround_no_nclx_profile = 0;
	options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
	bytes out = EncodeHEIF(frame, heif_compression_HEVC, options);
	// The options only point to nclx, so it must stay alive until encoding is done and is freed
	// separately.
	heif_encoding_options_free(options);
	heif_nclx_color_profile_free(nclx);
	heif_image_release(frame);
	return out;
}

bytes
WriteTaggedBMP(const image& picture, const bytes& profile, const char* type)
{
	// Appends the low size bytes of value, lowest first, as BMP stores numbers: put(out, 124, 4)
	// appends 124, 0, 0, 0.
	auto put = [](bytes& out, uint32 value, int size) {
		for (int i = 0; i < size; i++)
			out.push_back((uint8)(value >> (8 * i)));
	};
	constexpr uint32 kHeaderSize = 124;
	// BMP rows are padded to a multiple of four bytes: five pixels take 15 bytes, and (15 + 3) &
	// ~3 gives 16.
	uint32 rowBytes = (picture.width * 3 + 3) & ~3u;
	uint32 pixelBytes = rowBytes * picture.height;
	uint32 offset = 14 + kHeaderSize;
	bytes out = {'B', 'M'};
	put(out, offset + pixelBytes + profile.size(), 4);
	put(out, 0, 4);
	put(out, offset, 4);
	put(out, kHeaderSize, 4);
	put(out, picture.width, 4);
	// A positive height means that the bottom row is stored first, which the pixel loop below
	// relies on.
	put(out, picture.height, 4);
	put(out, 1, 2);
	put(out, 24, 2);
	put(out, 0, 4);                             // BI_RGB
	put(out, pixelBytes, 4);
	put(out, 2835, 4);
	put(out, 2835, 4);
	put(out, 0, 4);
	put(out, 0, 4);
	// 54 bytes are written so far, the 14-byte file header and 40 of the info header. Zeros up to
	// byte 70 put the colour space type at its place, 56 bytes into the info header.
	out.resize(14 + 56, 0);                     // no bit fields
	// The type as a number whose first character is the high byte.
	put(out, (uint32)(uint8)type[0] << 24 | (uint32)(uint8)type[1] << 16
		| (uint32)(uint8)type[2] << 8 | (uint8)type[3], 4);
	out.resize(14 + 108, 0);                    // no end points or gamma
	put(out, 4, 4);                             // perceptual
	// The profile's position counts from the start of the info header, not of the file. A 2 x 2
	// picture has 16 pixel bytes, so the field holds 124 + 16 = 140 while the profile starts at
	// file byte 154.
	put(out, profile.empty() ? 0 : kHeaderSize + pixelBytes, 4);
	put(out, profile.size(), 4);
	put(out, 0, 4);
	bytes samples = Interleave(picture, false);
	for (int32 y = picture.height - 1; y >= 0; y--) {
		const uint8* row = &samples[(size_t)y * picture.width * 3];
		size_t start = out.size();
		// BMP stores each pixel as blue, green, red, so the RGB samples are reversed.
		for (int32 x = 0; x < picture.width; x++)
			out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
		out.resize(start + rowBytes, 0);
	}
	out.insert(out.end(), profile.begin(), profile.end());
	return out;
}

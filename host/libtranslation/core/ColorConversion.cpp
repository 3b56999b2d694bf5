// The conversion of a reader's pixels to sRGB with Little CMS.
//
// lcms2 reads and checks every profile and does the colour science. Most
// profiles pictures carry (Adobe RGB, ProPhoto, Display P3, camera and
// PNG/HEIF coded colour) are matrix/TRC ones; lcms2's own transform of
// those runs at some 17 ns a pixel here, as long as a photograph's whole
// decode, so their pixels go through three curves, one matrix and an
// sRGB encoding table built from what lcms2 read, a few ns a pixel. That
// is what lcms2 computes for them: perceptual intent falls back to
// colorimetric without perceptual tables, and black-point compensation is
// the same XYZ scaling. Profiles with tables (LUT RGB, CMYK, grey) go
// through lcms2's transform itself.
//
// HDR transfers are tone-mapped per channel in linear light: PQ's absolute
// light is taken relative to a 203 cd/m2 reference white (BT.2408), HLG's
// scene light relative to its 75 % reference level. Up to three quarters
// of reference white the light is kept; above, it is rolled off toward
// sRGB white with Reinhard's t / (1 + t), so that reference white comes
// out at 7/8 of white and no highlight clips.
#include "ColorConversion.h"

#include <algorithm>

#include <emmintrin.h>
#include <lcms2.h>
#include <math.h>
#include <pthread.h>
#include <string.h>

#include "ByteOrder.h"
#include "TransferFunctions.h"

namespace BPrivate {

namespace {

// Steps of the linear light to sRGB table: 1/16383 is below a fifth of a
// level even in sRGB's steepest part.
constexpr int kEncodeSteps = 16384;

// How close a picture's colours must come to sRGB's to be left alone: the
// matrix to sRGB's within this of the identity, each curve within this
// many levels of sRGB's.
constexpr float kMatrixTolerance = 0.002f;
constexpr double kCurveTolerance = 0.5;

// Threads for a large picture's conversion, one for each so many pixels:
// a 16 MP photograph's takes some 75 ms on one core, a third of its
// decode.
constexpr int32 kMaxThreads = 8;
constexpr uint64 kPixelsPerThread = (uint64)2 << 20;
constexpr size_t kThreadStack = 64 * 1024;

constexpr double kPQReferenceWhite = 203.0;
constexpr double kHLGReferenceScene = 0.2637;

void
QuietErrors(cmsContext, cmsUInt32Number, const char*)
{
}

// lcms2's state for one conversion, released on the way out.
class LcmsContext {
public:
	LcmsContext()
		: fContext(cmsCreateContext(NULL, NULL))
	{
		if (fContext != NULL)
			cmsSetLogErrorHandlerTHR(fContext, QuietErrors);
	}
	~LcmsContext()
	{
		if (fContext != NULL)
			cmsDeleteContext(fContext);
	}
	cmsContext Get() const { return fContext; }

private:
	cmsContext fContext;
};

class Profile {
public:
	explicit Profile(cmsHPROFILE profile = NULL) : fProfile(profile) {}
	~Profile()
	{
		if (fProfile != NULL)
			cmsCloseProfile(fProfile);
	}
	void Set(cmsHPROFILE profile)
	{
		if (fProfile != NULL)
			cmsCloseProfile(fProfile);
		fProfile = profile;
	}
	cmsHPROFILE Get() const { return fProfile; }

private:
	cmsHPROFILE fProfile;
};

class Transform {
public:
	explicit Transform(cmsHTRANSFORM transform) : fTransform(transform) {}
	~Transform()
	{
		if (fTransform != NULL)
			cmsDeleteTransform(fTransform);
	}
	cmsHTRANSFORM Get() const { return fTransform; }

private:
	cmsHTRANSFORM fTransform;
};

// Linear light of each channel's 8-bit value, then linear source RGB to
// linear sRGB as matrix times value plus offset.
struct matrix_shaper {
	float curves[3][256];
	float matrix[3][3];
	float offset[3];
};

// The HDR roll-off described at the top, x relative to reference white.
double
RollOff(double x)
{
	constexpr double kKnee = 0.75;
	if (!(x > kKnee))
		return x > 0 ? x : 0;
	double t = (x - kKnee) / (1 - kKnee);
	return kKnee + (1 - kKnee) * t / (1 + t);
}

double
TransferToLinear(const color_description& color, double value)
{
	switch (color.transfer) {
		case kTransferGamma:
			return pow(value, color.gamma);
		case kTransferLinear:
			return value;
		case kTransferPQ:
		{
			// SMPTE ST 2084, to cd/m2.
			constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
			constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32;
			constexpr double c3 = 2392.0 / 4096 * 32;
			double p = pow(value, 1 / m2);
			double nits = 10000 * pow(fmax(p - c1, 0) / (c2 - c3 * p), 1 / m1);
			return RollOff(nits / kPQReferenceWhite);
		}
		case kTransferHLG:
		{
			// BT.2100's inverse OETF, to scene light in [0, 1].
			constexpr double a = 0.17883277, b = 1 - 4 * a;
			const double c = 0.5 - a * log(4 * a);
			double scene = value <= 0.5 ? value * value / 3
				: (exp((value - c) / a) + b) / 12;
			return RollOff(scene / kHLGReferenceScene);
		}
		case kTransferSRGB:
		default:
			return SRGBToLinear(value);
	}
}

double
Determinant(const double m[3][3])
{
	return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
		- m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
		+ m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void
Invert3(const double m[3][3], double out[3][3])
{
	double det = Determinant(m);
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			int r1 = (c + 1) % 3, r2 = (c + 2) % 3;
			int c1 = (r + 1) % 3, c2 = (r + 2) % 3;
			out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1])
				/ det;
		}
	}
}

// The colorants of a matrix/TRC profile as a matrix from linear RGB to
// D50 XYZ; false if a colorant is missing or the matrix is singular.
bool
ReadColorants(cmsHPROFILE profile, double matrix[3][3])
{
	static constexpr cmsTagSignature kTags[3] = {cmsSigRedColorantTag,
		cmsSigGreenColorantTag, cmsSigBlueColorantTag};
	for (int c = 0; c < 3; c++) {
		const cmsCIEXYZ* xyz = static_cast<const cmsCIEXYZ*>(
			cmsReadTag(profile, kTags[c]));
		if (xyz == NULL || !isfinite(xyz->X) || !isfinite(xyz->Y)
			|| !isfinite(xyz->Z))
			return false;
		matrix[0][c] = xyz->X;
		matrix[1][c] = xyz->Y;
		matrix[2][c] = xyz->Z;
	}
	return fabs(Determinant(matrix)) > 1e-6;
}

// The way from the picture's linear RGB to sRGB's: sRGB's colorants
// inverted, times the source's, with black-point compensation as lcms2
// does it (source black scaled to zero in XYZ, D50 white kept). False if
// lcms2 cannot give sRGB's colorants or the result is not finite.
bool
CombineMatrix(cmsContext context, const double source[3][3],
	matrix_shaper* shaper)
{
	Profile sRGB(cmsCreate_sRGBProfileTHR(context));
	double destination[3][3];
	double inverse[3][3];
	if (sRGB.Get() == NULL || !ReadColorants(sRGB.Get(), destination))
		return false;
	Invert3(destination, inverse);
	double black[3];
	double scale[3];
	const cmsCIEXYZ* white = cmsD50_XYZ();
	const double whiteXYZ[3] = {white->X, white->Y, white->Z};
	for (int r = 0; r < 3; r++) {
		black[r] = 0;
		for (int c = 0; c < 3; c++)
			black[r] += source[r][c] * shaper->curves[c][0];
		scale[r] = black[r] > 0 && black[r] < whiteXYZ[r]
			? whiteXYZ[r] / (whiteXYZ[r] - black[r]) : 1;
		if (scale[r] == 1)
			black[r] = 0;
	}
	for (int r = 0; r < 3; r++) {
		double offset = 0;
		for (int c = 0; c < 3; c++) {
			double sum = 0;
			for (int k = 0; k < 3; k++)
				sum += inverse[r][k] * scale[k] * source[k][c];
			shaper->matrix[r][c] = (float)sum;
			offset -= inverse[r][c] * scale[c] * black[c];
			if (!isfinite(sum))
				return false;
		}
		shaper->offset[r] = (float)offset;
	}
	return true;
}

// Whether the shaper would give sRGB's values back, so that converting
// only costs time (and a rounding step).
bool
IsSRGB(const matrix_shaper& shaper)
{
	for (int r = 0; r < 3; r++) {
		if (fabsf(shaper.offset[r]) > kMatrixTolerance)
			return false;
		for (int c = 0; c < 3; c++) {
			if (fabsf(shaper.matrix[r][c] - (r == c ? 1.0f : 0.0f))
					> kMatrixTolerance)
				return false;
		}
	}
	for (int c = 0; c < 3; c++) {
		for (int v = 0; v < 256; v++) {
			if (fabs(LinearToSRGB(shaper.curves[c][v]) * 255 - v)
					> kCurveTolerance)
				return false;
		}
	}
	return true;
}

// The rows a thread converts.
struct shaper_band {
	const matrix_shaper* shaper;
	const uint8* encode;
	uint8* bits;
	int32 bytesPerRow;
	int32 width;
	int32 rows;
};

// One pixel's colour through the shaper.
inline void
ShapePixel(const matrix_shaper& shaper, const uint8* encode, uint8* pixel)
{
	float red = shaper.curves[0][pixel[2]];
	float green = shaper.curves[1][pixel[1]];
	float blue = shaper.curves[2][pixel[0]];
	int index[3];
	for (int r = 0; r < 3; r++) {
		const float* m = shaper.matrix[r];
		float value = m[0] * red + m[1] * green + m[2] * blue
			+ shaper.offset[r];
		// Outside sRGB's gamut: clipped.
		value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
		index[r] = (int)(value * (kEncodeSteps - 1) + 0.5f);
	}
	pixel[2] = encode[index[0]];
	pixel[1] = encode[index[1]];
	pixel[0] = encode[index[2]];
}

// The same for four pixels at once, the matrix in SSE2 registers, one
// channel of the four pixels in each.
inline void
ShapeFourPixels(const matrix_shaper& shaper, const __m128 matrix[3][3],
	const __m128 offset[3], const uint8* encode, uint8* pixel)
{
	const float* curves[3] = {shaper.curves[0], shaper.curves[1],
		shaper.curves[2]};
	__m128 red = _mm_setr_ps(curves[0][pixel[2]], curves[0][pixel[6]],
		curves[0][pixel[10]], curves[0][pixel[14]]);
	__m128 green = _mm_setr_ps(curves[1][pixel[1]], curves[1][pixel[5]],
		curves[1][pixel[9]], curves[1][pixel[13]]);
	__m128 blue = _mm_setr_ps(curves[2][pixel[0]], curves[2][pixel[4]],
		curves[2][pixel[8]], curves[2][pixel[12]]);
	const __m128 zero = _mm_setzero_ps();
	const __m128 one = _mm_set1_ps(1.0f);
	const __m128 steps = _mm_set1_ps((float)(kEncodeSteps - 1));
	alignas(16) int32 index[3][4];
	for (int r = 0; r < 3; r++) {
		__m128 value = _mm_add_ps(_mm_add_ps(_mm_mul_ps(matrix[r][0], red),
			_mm_mul_ps(matrix[r][1], green)),
			_mm_add_ps(_mm_mul_ps(matrix[r][2], blue), offset[r]));
		value = _mm_min_ps(_mm_max_ps(value, zero), one);
		// Rounded to nearest, as the processor rounds by default.
		_mm_store_si128(reinterpret_cast<__m128i*>(index[r]),
			_mm_cvtps_epi32(_mm_mul_ps(value, steps)));
	}
	for (int k = 0; k < 4; k++, pixel += 4) {
		// A transparent pixel shows nothing; its colour stays.
		if (pixel[3] == 0)
			continue;
		pixel[2] = encode[index[0][k]];
		pixel[1] = encode[index[1][k]];
		pixel[0] = encode[index[2][k]];
	}
}

void*
ApplyShaperRows(void* data)
{
	const shaper_band& band = *static_cast<shaper_band*>(data);
	const matrix_shaper& shaper = *band.shaper;
	__m128 matrix[3][3];
	__m128 offset[3];
	for (int r = 0; r < 3; r++) {
		offset[r] = _mm_set1_ps(shaper.offset[r]);
		for (int c = 0; c < 3; c++)
			matrix[r][c] = _mm_set1_ps(shaper.matrix[r][c]);
	}
	for (int32 y = 0; y < band.rows; y++) {
		uint8* pixel = band.bits + (size_t)y * band.bytesPerRow;
		int32 x = 0;
		for (; x + 4 <= band.width; x += 4, pixel += 16)
			ShapeFourPixels(shaper, matrix, offset, band.encode, pixel);
		for (; x < band.width; x++, pixel += 4) {
			if (pixel[3] != 0)
				ShapePixel(shaper, band.encode, pixel);
		}
	}
	return NULL;
}

// A large picture is converted in bands by a few threads, as the JPEG XL
// decoder decodes one; a thread that cannot start leaves its band to this
// one.
void
ApplyShaper(const matrix_shaper& shaper, BBitmap* picture)
{
	uint8 encode[kEncodeSteps];
	for (int i = 0; i < kEncodeSteps; i++)
		encode[i] = LinearToSRGB8((float)i / (kEncodeSteps - 1));
	int32 width = picture->Bounds().IntegerWidth() + 1;
	int32 height = picture->Bounds().IntegerHeight() + 1;
	uint64 pixels = (uint64)width * height;
	int32 bands = (int32)std::min<uint64>(kMaxThreads,
		std::max<uint64>(1, pixels / kPixelsPerThread));
	bands = std::min(bands, height);
	shaper_band band[kMaxThreads];
	pthread_t threads[kMaxThreads];
	bool started[kMaxThreads] = {};
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 bytesPerRow = picture->BytesPerRow();
	// A band needs little stack; the default would reserve megabytes of
	// the address space for each.
	pthread_attr_t attributes;
	bool haveAttributes = pthread_attr_init(&attributes) == 0;
	if (haveAttributes)
		pthread_attr_setstacksize(&attributes, kThreadStack);
	int32 first = 0;
	for (int32 i = 0; i < bands; i++) {
		int32 rows = (height - first) / (bands - i);
		band[i] = {&shaper, encode, bits + (size_t)first * bytesPerRow,
			bytesPerRow, width, rows};
		first += rows;
		if (i > 0) {
			started[i] = pthread_create(&threads[i],
				haveAttributes ? &attributes : NULL, ApplyShaperRows,
				&band[i]) == 0;
		}
	}
	if (haveAttributes)
		pthread_attr_destroy(&attributes);
	ApplyShaperRows(&band[0]);
	for (int32 i = 1; i < bands; i++) {
		if (started[i])
			pthread_join(threads[i], NULL);
		else
			ApplyShaperRows(&band[i]);
	}
}

// A matrix/TRC RGB profile through the shaper; false if lcms2 finds its
// curves or colorants unusable.
bool
ConvertMatrixShaper(cmsContext context, cmsHPROFILE profile,
	BBitmap* picture)
{
	static constexpr cmsTagSignature kCurveTags[3] = {cmsSigRedTRCTag,
		cmsSigGreenTRCTag, cmsSigBlueTRCTag};
	matrix_shaper shaper;
	for (int c = 0; c < 3; c++) {
		const cmsToneCurve* curve = static_cast<const cmsToneCurve*>(
			cmsReadTag(profile, kCurveTags[c]));
		if (curve == NULL)
			return false;
		for (int v = 0; v < 256; v++) {
			float linear = cmsEvalToneCurveFloat(curve, v / 255.0f);
			if (!isfinite(linear))
				return false;
			shaper.curves[c][v] = linear;
		}
	}
	double colorants[3][3];
	if (!ReadColorants(profile, colorants)
		|| !CombineMatrix(context, colorants, &shaper))
		return false;
	if (!IsSRGB(shaper))
		ApplyShaper(shaper, picture);
	return true;
}

// Grey through a table of the 256 levels, each of B, G and R alike: a grey
// picture stays grey.
bool
ConvertGray(cmsContext context, cmsHPROFILE profile, BBitmap* picture)
{
	Profile sRGB(cmsCreate_sRGBProfileTHR(context));
	if (sRGB.Get() == NULL)
		return false;
	Transform transform(cmsCreateTransformTHR(context, profile, TYPE_GRAY_8,
		sRGB.Get(), TYPE_RGB_8, INTENT_PERCEPTUAL,
		cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE));
	if (transform.Get() == NULL)
		return false;
	uint8 levels[256];
	uint8 rgb[256 * 3];
	for (int v = 0; v < 256; v++)
		levels[v] = (uint8)v;
	cmsDoTransform(transform.Get(), levels, rgb, 256);
	bool identity = true;
	for (int v = 0; v < 256; v++) {
		levels[v] = rgb[3 * v + 1];
		identity &= levels[v] == v;
	}
	if (!identity)
		ApplyLevels(picture, levels);
	return true;
}

// Any other profile through lcms2's own transform, in place; CMYK gets an
// opaque alpha.
bool
ConvertWithTransform(cmsContext context, cmsHPROFILE profile,
	cmsUInt32Number format, BBitmap* picture)
{
	Profile sRGB(cmsCreate_sRGBProfileTHR(context));
	if (sRGB.Get() == NULL)
		return false;
	bool cmyk = T_COLORSPACE(format) == PT_CMYK;
	Transform transform(cmsCreateTransformTHR(context, profile, format,
		sRGB.Get(), TYPE_BGRA_8, INTENT_PERCEPTUAL,
		cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE
			| (cmyk ? 0 : cmsFLAGS_COPY_ALPHA)));
	if (transform.Get() == NULL)
		return false;
	int32 width = picture->Bounds().IntegerWidth() + 1;
	int32 height = picture->Bounds().IntegerHeight() + 1;
	int32 bytesPerRow = picture->BytesPerRow();
	cmsDoTransformLineStride(transform.Get(), picture->Bits(),
		picture->Bits(), width, height, bytesPerRow, bytesPerRow, 0, 0);
	if (cmyk) {
		uint8* bits = static_cast<uint8*>(picture->Bits());
		for (int32 i = 3; i < picture->BitsLength(); i += 4)
			bits[i] = 255;
	}
	return true;
}

bool
ConvertWithProfile(const color_description& color, BBitmap* picture)
{
	if (color.profileSize < 128 || color.profileSize > kMaxProfileSize)
		return false;
	// The size in the header must be the size there is: lcms2 would
	// otherwise read a truncated profile's tags as far as they go.
	if (ReadBE32(color.profile) != color.profileSize)
		return false;
	LcmsContext context;
	if (context.Get() == NULL)
		return false;
	Profile profile(cmsOpenProfileFromMemTHR(context.Get(), color.profile,
		(cmsUInt32Number)color.profileSize));
	if (profile.Get() == NULL)
		return false;
	cmsColorSpaceSignature space = cmsGetColorSpace(profile.Get());
	bool cmykPixels = color.layout != kLayoutBGRA;
	if (cmykPixels) {
		if (space != cmsSigCmykData)
			return false;
		return ConvertWithTransform(context.Get(), profile.Get(),
			color.layout == kLayoutInvertedCMYK ? TYPE_CMYK_8_REV
				: TYPE_CMYK_8, picture);
	}
	if (space == cmsSigGrayData)
		return ConvertGray(context.Get(), profile.Get(), picture);
	if (space != cmsSigRgbData)
		return false;
	if (cmsIsMatrixShaper(profile.Get())
		&& !cmsIsCLUT(profile.Get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)) {
		return ConvertMatrixShaper(context.Get(), profile.Get(), picture);
	}
	return ConvertWithTransform(context.Get(), profile.Get(), TYPE_BGRA_8,
		picture);
}

// Coded colour: lcms2 adapts the primaries to D50 as it would for a
// profile made of them; the transfer is evaluated here, HDR included.
bool
ConvertCodedColor(const color_description& color, BBitmap* picture)
{
	matrix_shaper shaper;
	for (int v = 0; v < 256; v++) {
		double linear = TransferToLinear(color, v / 255.0);
		if (!isfinite(linear))
			return false;
		shaper.curves[0][v] = shaper.curves[1][v] = shaper.curves[2][v]
			= (float)linear;
	}
	LcmsContext context;
	if (context.Get() == NULL)
		return false;
	cmsCIExyY white = {color.white[0], color.white[1], 1.0};
	cmsCIExyYTRIPLE primaries = {
		{color.red[0], color.red[1], 1.0},
		{color.green[0], color.green[1], 1.0},
		{color.blue[0], color.blue[1], 1.0}};
	const double* points[4] = {color.white, color.red, color.green,
		color.blue};
	for (const double* xy : points) {
		if (!(xy[0] > 0 && xy[0] < 1 && xy[1] > 0 && xy[1] < 1))
			return false;
	}
	cmsToneCurve* linear = cmsBuildGamma(context.Get(), 1.0);
	if (linear == NULL)
		return false;
	cmsToneCurve* curves[3] = {linear, linear, linear};
	Profile profile(cmsCreateRGBProfileTHR(context.Get(), &white, &primaries,
		curves));
	cmsFreeToneCurve(linear);
	double colorants[3][3];
	if (profile.Get() == NULL || !ReadColorants(profile.Get(), colorants)
		|| !CombineMatrix(context.Get(), colorants, &shaper))
		return false;
	if (!IsSRGB(shaper))
		ApplyShaper(shaper, picture);
	return true;
}

} // namespace

uint32
ProfileColorSpace(const uint8* profile, size_t size)
{
	return profile != NULL && size >= 128 ? ReadBE32(profile + 16) : 0;
}

void
ApplyLevels(BBitmap* picture, const uint8 levels[256])
{
	uint8* bits = static_cast<uint8*>(picture->Bits());
	for (int32 i = 0; i + 3 < picture->BitsLength(); i += 4) {
		bits[i] = levels[bits[i]];
		bits[i + 1] = levels[bits[i + 1]];
		bits[i + 2] = levels[bits[i + 2]];
	}
}

void
ConvertPlainCMYK(const uint8* in, uint8* out, size_t count, bool inverted)
{
	for (size_t i = 0; i < count; i++, in += 4, out += 4) {
		uint32 c = in[0], m = in[1], y = in[2], k = in[3];
		if (!inverted) {
			c = 255 - c;
			m = 255 - m;
			y = 255 - y;
			k = 255 - k;
		}
		// Here each value is what remains of the light: 255 is no ink.
		out[0] = (uint8)((y * k + 127) / 255);
		out[1] = (uint8)((m * k + 127) / 255);
		out[2] = (uint8)((c * k + 127) / 255);
		out[3] = 255;
	}
}

void
ConvertToSRGB(BBitmap* picture, const color_description& color)
{
	if (picture == NULL || picture->Bits() == NULL)
		return;
	bool done = false;
	if (color.profile != NULL)
		done = ConvertWithProfile(color, picture);
	else if (color.layout == kLayoutBGRA
		&& (color.hasPrimaries || color.hasTransfer))
		done = ConvertCodedColor(color, picture);
	if (!done && color.layout != kLayoutBGRA) {
		ConvertPlainCMYK(static_cast<uint8*>(picture->Bits()),
			static_cast<uint8*>(picture->Bits()),
			(size_t)picture->BitsLength() / 4,
			color.layout == kLayoutInvertedCMYK);
	}
}

} // namespace BPrivate

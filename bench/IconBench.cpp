// icon_bench: for each format, how long GetBitmapFile takes on a 640 x 480
// and a 4000 x 3000 picture, and how long drawing its 32 x 32 and 16 x 16
// icons takes, the way the add-on draws them. The pictures are made here.
//
//   icon_bench [FOLDER]     (default: a fresh folder under /tmp)
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#include <webp/encode.h>

#include "Kits.h"

namespace {

typedef std::vector<uint8> bytes;

// A photograph-like picture: smooth gradients, a few shapes, some noise.
struct picture {
	int32 width;
	int32 height;
	bytes rgb;      // 3 bytes per pixel
};

picture
MakePicture(int32 width, int32 height)
{
	picture p{width, height, bytes((size_t)width * height * 3)};
	uint32 seed = 1;
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++) {
			seed = seed * 1664525 + 1013904223;
			int noise = (int)(seed >> 28) - 8;
			double u = (double)x / width, v = (double)y / height;
			double dx = u - 0.6, dy = v - 0.4;
			bool disc = dx * dx + dy * dy < 0.04;
			int r = disc ? 230 : (int)(60 + 150 * u);
			int g = disc ? 180 : (int)(90 + 100 * v);
			int b = disc ? 40 : (int)(200 - 120 * u * v);
			uint8* out = &p.rgb[((size_t)y * width + x) * 3];
			out[0] = (uint8)std::clamp(r + noise, 0, 255);
			out[1] = (uint8)std::clamp(g + noise, 0, 255);
			out[2] = (uint8)std::clamp(b + noise, 0, 255);
		}
	}
	return p;
}

void
Put(bytes& out, uint32 value, int size, bool bigEndian = false)
{
	for (int i = 0; i < size; i++)
		out.push_back((uint8)(value >> (bigEndian ? 8 * (size - 1 - i) : 8 * i)));
}

bytes
EncodeJPEG(const picture& p)
{
	jpeg_compress_struct info;
	jpeg_error_mgr error;
	info.err = jpeg_std_error(&error);
	jpeg_create_compress(&info);
	unsigned char* buffer = NULL;
	unsigned long size = 0;
	jpeg_mem_dest(&info, &buffer, &size);
	info.image_width = p.width;
	info.image_height = p.height;
	info.input_components = 3;
	info.in_color_space = JCS_RGB;
	jpeg_set_defaults(&info);
	jpeg_set_quality(&info, 90, TRUE);
	jpeg_start_compress(&info, TRUE);
	while (info.next_scanline < info.image_height) {
		JSAMPROW row = const_cast<JSAMPROW>(
			&p.rgb[(size_t)info.next_scanline * p.width * 3]);
		jpeg_write_scanlines(&info, &row, 1);
	}
	jpeg_finish_compress(&info);
	jpeg_destroy_compress(&info);
	bytes out(buffer, buffer + size);
	free(buffer);
	return out;
}

bytes
EncodePNG(const picture& p)
{
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = p.width;
	image.height = p.height;
	image.format = PNG_FORMAT_RGB;
	png_alloc_size_t size = 0;
	png_image_write_to_memory(&image, NULL, &size, 0, p.rgb.data(), 0, NULL);
	bytes out(size);
	png_image_write_to_memory(&image, out.data(), &size, 0, p.rgb.data(), 0,
		NULL);
	out.resize(size);
	return out;
}

int
WriteGIFBytes(GifFileType* gif, const GifByteType* data, int length)
{
	bytes* out = static_cast<bytes*>(gif->UserData);
	out->insert(out->end(), data, data + length);
	return length;
}

bytes
EncodeGIF(const picture& p)
{
	bytes out;
	int error;
	GifFileType* gif = EGifOpen(&out, WriteGIFBytes, &error);
	ColorMapObject* map = GifMakeMapObject(256, NULL);
	for (int i = 0; i < 216; i++)
		map->Colors[i] = {(uint8)(i / 36 * 51), (uint8)(i / 6 % 6 * 51),
			(uint8)(i % 6 * 51)};
	EGifPutScreenDesc(gif, p.width, p.height, 8, 0, map);
	EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, NULL);
	std::vector<GifPixelType> line(p.width);
	for (int32 y = 0; y < p.height; y++) {
		for (int32 x = 0; x < p.width; x++) {
			const uint8* c = &p.rgb[((size_t)y * p.width + x) * 3];
			line[x] = (GifPixelType)((c[0] + 25) / 51 * 36 + (c[1] + 25) / 51 * 6
				+ (c[2] + 25) / 51);
		}
		EGifPutLine(gif, line.data(), p.width);
	}
	GifFreeMapObject(map);
	EGifCloseFile(gif, &error);
	return out;
}

bytes
EncodeWebP(const picture& p)
{
	uint8_t* output = NULL;
	size_t size = WebPEncodeRGB(p.rgb.data(), p.width, p.height, p.width * 3,
		80, &output);
	bytes out(output, output + size);
	WebPFree(output);
	return out;
}

bytes
EncodeTIFF(const picture& p)
{
	char path[] = "/tmp/mossvane-bench-XXXXXX";
	close(mkstemp(path));
	TIFF* tiff = TIFFOpen(path, "w");
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
	TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
	for (int32 y = 0; y < p.height; y++) {
		TIFFWriteScanline(tiff, const_cast<uint8*>(&p.rgb[(size_t)y * p.width
			* 3]), y, 0);
	}
	TIFFClose(tiff);
	FILE* file = fopen(path, "rb");
	bytes out;
	uint8 chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
		out.insert(out.end(), chunk, chunk + n);
	fclose(file);
	unlink(path);
	return out;
}

bytes
EncodeBMP(const picture& p)
{
	uint32 rowBytes = (p.width * 3 + 3) / 4 * 4;
	bytes out = {'B', 'M'};
	Put(out, 54 + rowBytes * p.height, 4);
	Put(out, 0, 4);
	Put(out, 54, 4);
	Put(out, 40, 4);
	Put(out, p.width, 4);
	Put(out, p.height, 4);
	Put(out, 1, 2);
	Put(out, 24, 2);
	Put(out, 0, 4);
	Put(out, rowBytes * p.height, 4);
	Put(out, 2835, 4);
	Put(out, 2835, 4);
	Put(out, 0, 4);
	Put(out, 0, 4);
	for (int32 y = p.height - 1; y >= 0; y--) {
		for (int32 x = 0; x < p.width; x++) {
			const uint8* c = &p.rgb[((size_t)y * p.width + x) * 3];
			out.insert(out.end(), {c[2], c[1], c[0]});
		}
		out.resize(out.size() + rowBytes - p.width * 3, 0);
	}
	return out;
}

bytes
EncodePNM(const picture& p)
{
	std::string header = "P6\n" + std::to_string(p.width) + " "
		+ std::to_string(p.height) + "\n255\n";
	bytes out(header.begin(), header.end());
	out.insert(out.end(), p.rgb.begin(), p.rgb.end());
	return out;
}

bytes
EncodeTGA(const picture& p)
{
	bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	Put(out, p.width, 2);
	Put(out, p.height, 2);
	out.insert(out.end(), {24, 0x20});      // top-left origin
	for (size_t i = 0; i < p.rgb.size(); i += 3)
		out.insert(out.end(), {p.rgb[i + 2], p.rgb[i + 1], p.rgb[i]});
	return out;
}

bytes
EncodeBits(const picture& p)
{
	bytes out;
	Put(out, 0x62697473, 4, true);
	float bounds[4] = {0, 0, (float)p.width - 1, (float)p.height - 1};
	for (float value : bounds) {
		uint32 word;
		memcpy(&word, &value, 4);
		Put(out, word, 4, true);
	}
	Put(out, p.width * 4, 4, true);
	Put(out, B_RGB32, 4, true);
	Put(out, p.width * 4 * p.height, 4, true);
	for (size_t i = 0; i < p.rgb.size(); i += 3)
		out.insert(out.end(), {p.rgb[i + 2], p.rgb[i + 1], p.rgb[i], 255});
	return out;
}

// SGI, verbatim: planes of rows, bottom row first.
bytes
EncodeSGI(const picture& p)
{
	bytes out;
	Put(out, 474, 2, true);
	out.insert(out.end(), {0, 1});
	Put(out, 3, 2, true);
	Put(out, p.width, 2, true);
	Put(out, p.height, 2, true);
	Put(out, 3, 2, true);
	out.resize(512, 0);
	for (int32 c = 0; c < 3; c++) {
		for (int32 y = p.height - 1; y >= 0; y--) {
			for (int32 x = 0; x < p.width; x++)
				out.push_back(p.rgb[((size_t)y * p.width + x) * 3 + c]);
		}
	}
	return out;
}

// PSD, the merged image only, raw planes.
bytes
EncodePSD(const picture& p)
{
	bytes out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
	Put(out, 3, 2, true);
	Put(out, p.height, 4, true);
	Put(out, p.width, 4, true);
	Put(out, 8, 2, true);
	Put(out, 3, 2, true);
	out.resize(out.size() + 3 * 4 + 2, 0);
	for (int32 c = 0; c < 3; c++) {
		for (size_t i = c; i < p.rgb.size(); i += 3)
			out.push_back(p.rgb[i]);
	}
	return out;
}

// An icon directory holding the picture as one PNG.
bytes
EncodeICO(const picture& p)
{
	bytes png = EncodePNG(p);
	bytes out = {0, 0, 1, 0, 1, 0};
	out.insert(out.end(), {(uint8)(p.width < 256 ? p.width : 0),
		(uint8)(p.height < 256 ? p.height : 0), 0, 0, 1, 0, 32, 0});
	Put(out, png.size(), 4);
	Put(out, 22, 4);
	out.insert(out.end(), png.begin(), png.end());
	return out;
}

// A drawing of the picture's size (rendered at most 1024 wide).
bytes
EncodeSVG(const picture& p)
{
	std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
		+ std::to_string(p.width) + "\" height=\"" + std::to_string(p.height)
		+ "\" viewBox=\"0 0 40 30\"><defs><linearGradient id=\"g\">"
		"<stop offset=\"0\" stop-color=\"#3c5ac8\"/><stop offset=\"1\" "
		"stop-color=\"#d2a050\"/></linearGradient></defs>"
		"<rect width=\"40\" height=\"30\" fill=\"url(#g)\"/>"
		"<circle cx=\"24\" cy=\"12\" r=\"8\" fill=\"#e6b428\"/>"
		"<path d=\"M0 30 Q10 15 20 25 T40 20 V30 Z\" fill=\"#286428\" "
		"fill-opacity=\"0.8\"/></svg>";
	return bytes(text.begin(), text.end());
}

double
Milliseconds(const std::function<void()>& work)
{
	auto start = std::chrono::steady_clock::now();
	work();
	return std::chrono::duration<double, std::milli>(
		std::chrono::steady_clock::now() - start).count();
}

double
Median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// What ScaleBitmapToIcon does for one icon, the fit of a 4:3 picture.
void
DrawIcon(const BBitmap* source, int32 size)
{
	BRect frame(0, 0, size - 1, size - 1);
	BView* view = new BView(frame, "off-view", B_FOLLOW_NONE, B_WILL_DRAW);
	BBitmap* icon = new BBitmap(frame, B_CMAP8, true, true);
	memset(icon->Bits(), B_TRANSPARENT_MAGIC_CMAP8, icon->BitsLength());
	icon->Lock();
	icon->AddChild(view);
	int32 height = (size - 1) * 3 / 4;
	view->DrawBitmapAsync(source, BRect(0, 0, size - 1, height));
	view->Sync();
	icon->Unlock();
	icon->Lock();
	icon->RemoveChild(view);
	icon->Unlock();
	delete view;
	delete icon;
}

struct format_info {
	const char* name;
	const char* extension;
	bytes (*encode)(const picture&);
};

constexpr format_info kFormats[] = {
	{"JPEG", "jpg", EncodeJPEG},
	{"PNG", "png", EncodePNG},
	{"GIF", "gif", EncodeGIF},
	{"WebP", "webp", EncodeWebP},
	{"TIFF", "tif", EncodeTIFF},
	{"BMP", "bmp", EncodeBMP},
	{"PNM", "ppm", EncodePNM},
	{"TGA", "tga", EncodeTGA},
	{"bits", "bits", EncodeBits},
	{"SGI", "sgi", EncodeSGI},
	{"PSD", "psd", EncodePSD},
	{"ICO", "ico", EncodeICO},
	{"SVG", "svg", EncodeSVG},
};

} // namespace

int
main(int argc, char** argv)
{
	std::string folder;
	if (argc > 1)
		folder = argv[1];
	else {
		char pattern[] = "/tmp/mossvane-bench-XXXXXX";
		if (mkdtemp(pattern) == NULL) {
			perror("icon_bench: mkdtemp");
			return 1;
		}
		folder = pattern;
	}

	// The first drawing in a process builds the palette table.
	{
		picture tiny = MakePicture(4, 3);
		std::string path = folder + "/tiny.bmp";
		bytes data = EncodeBMP(tiny);
		FILE* file = fopen(path.c_str(), "wb");
		fwrite(data.data(), 1, data.size(), file);
		fclose(file);
		BBitmap* bitmap = BTranslationUtils::GetBitmapFile(path.c_str());
		double first = Milliseconds([&] { DrawIcon(bitmap, 32); });
		printf("first drawing of the process (palette table): %.1f ms\n\n",
			first);
		delete bitmap;
		unlink(path.c_str());
	}

	printf("%-6s %-10s %10s %12s %12s %12s\n", "format", "size", "file KiB",
		"decode ms", "icons ms", "icons/decode");
	double jpegDecode = 0, jpegIcons = 0;
	const int32 sizes[2][2] = {{640, 480}, {4000, 3000}};
	for (const auto& size : sizes) {
		picture source = MakePicture(size[0], size[1]);
		for (const format_info& format : kFormats) {
			bytes data = format.encode(source);
			std::string path = folder + "/picture-" + std::to_string(size[0])
				+ "." + format.extension;
			FILE* file = fopen(path.c_str(), "wb");
			fwrite(data.data(), 1, data.size(), file);
			fclose(file);

			int runs = size[0] > 1000 ? 5 : 15;
			std::vector<double> decodes, icons;
			for (int i = 0; i < runs; i++) {
				BBitmap* bitmap = NULL;
				decodes.push_back(Milliseconds([&] {
					bitmap = BTranslationUtils::GetBitmapFile(path.c_str());
				}));
				if (bitmap == NULL) {
					fprintf(stderr, "icon_bench: %s did not load\n",
						path.c_str());
					return 1;
				}
				icons.push_back(Milliseconds([&] {
					DrawIcon(bitmap, B_LARGE_ICON);
					DrawIcon(bitmap, B_MINI_ICON);
				}));
				delete bitmap;
			}
			double decode = Median(decodes);
			double icon = Median(icons);
			printf("%-6s %4dx%-5d %10zu %12.2f %12.2f %12.2f\n", format.name,
				size[0], size[1], data.size() / 1024, decode, icon,
				icon / decode);
			if (size[0] == 4000 && strcmp(format.name, "JPEG") == 0) {
				jpegDecode = decode;
				jpegIcons = icon;
			}
			unlink(path.c_str());
		}
	}
	printf("\ngoal: both icons of the 4000x3000 JPEG cost at most half its "
		"decoding: %.2f ms vs %.2f ms (%.0f%%) %s\n", jpegIcons, jpegDecode,
		100 * jpegIcons / jpegDecode,
		jpegIcons <= jpegDecode / 2 ? "met" : "NOT met");
	if (argc <= 1)
		rmdir(folder.c_str());
	return 0;
}

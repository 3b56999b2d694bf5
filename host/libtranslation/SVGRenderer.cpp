// svgrender: renders one SVG document for libtranslation, in a process of
// its own so that librsvg, which has no work budget, runs under CPU-time
// and address-space limits. Started by libtranslation only, with the
// document on its standard input and nothing else open but a socket and
// /dev/null; it writes the picture's width and height (little-endian
// 32-bit) and then its rows of premultiplied B, G, R, A to its standard
// output. Exit status 0 rendered, 1 not a document librsvg can render,
// 2 over a limit, 3 out of memory.
#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "SVGLimits.h"

namespace {

constexpr int kExitRendered = 0;
constexpr int kExitBadDocument = 1;
constexpr int kExitOverLimit = 2;
constexpr int kExitNoMemory = 3;

constexpr rlim_t kCPUSeconds = 5;
constexpr rlim_t kAddressSpace = (rlim_t)768 * 1024 * 1024;
// Fonts and the document's own work; no files are written.
constexpr rlim_t kOpenFiles = 64;

bool
LimitSelf()
{
	struct rlimit cpu = {kCPUSeconds, kCPUSeconds + 1};
	struct rlimit memory = {kAddressSpace, kAddressSpace};
	struct rlimit files = {kOpenFiles, kOpenFiles};
	struct rlimit core = {0, 0};
	return setrlimit(RLIMIT_CPU, &cpu) == 0
		&& setrlimit(RLIMIT_AS, &memory) == 0
		&& setrlimit(RLIMIT_NOFILE, &files) == 0
		&& setrlimit(RLIMIT_CORE, &core) == 0;
}

bool
ReadDocument(std::vector<uint8_t>& document)
{
	uint8_t buffer[65536];
	while (true) {
		ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
		if (count == 0)
			return true;
		if (count < 0)
			return false;
		if (document.size() + count > BPrivate::kMaxSVGDocumentSize)
			return false;
		document.insert(document.end(), buffer, buffer + count);
	}
}

bool
WriteAll(const void* data, size_t size)
{
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	while (size > 0) {
		ssize_t count = write(STDOUT_FILENO, bytes, size);
		if (count <= 0)
			return false;
		bytes += count;
		size -= count;
	}
	return true;
}

// The document's own size in pixels; without one, its view box; without
// that, a default square. The larger side is capped, the proportions kept.
void
ChooseSize(RsvgHandle* handle, int* _width, int* _height)
{
	double width = 0, height = 0;
	if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
		gboolean hasWidth, hasHeight, hasViewBox;
		RsvgLength lengthWidth, lengthHeight;
		RsvgRectangle viewBox;
		rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &lengthWidth,
			&hasHeight, &lengthHeight, &hasViewBox, &viewBox);
		if (hasViewBox) {
			width = viewBox.width;
			height = viewBox.height;
		}
	}
	if (!(width > 0) || !(height > 0) || !isfinite(width) || !isfinite(height)) {
		width = BPrivate::kDefaultSVGSide;
		height = BPrivate::kDefaultSVGSide;
	}
	double larger = width > height ? width : height;
	if (larger > BPrivate::kMaxSVGSide) {
		width = width * BPrivate::kMaxSVGSide / larger;
		height = height * BPrivate::kMaxSVGSide / larger;
	}
	*_width = width < 1 ? 1 : (int)ceil(width - 0.001);
	*_height = height < 1 ? 1 : (int)ceil(height - 0.001);
	if (*_width > (int)BPrivate::kMaxSVGSide)
		*_width = BPrivate::kMaxSVGSide;
	if (*_height > (int)BPrivate::kMaxSVGSide)
		*_height = BPrivate::kMaxSVGSide;
}

int
Render(const std::vector<uint8_t>& document)
{
	GInputStream* stream = g_memory_input_stream_new_from_data(
		document.data(), document.size(), NULL);
	// No base file: librsvg then loads nothing the document refers to
	// outside itself.
	RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, NULL,
		RSVG_HANDLE_FLAGS_NONE, NULL, NULL);
	g_object_unref(stream);
	if (handle == NULL)
		return kExitBadDocument;
	rsvg_handle_set_dpi(handle, 96);
	int width, height;
	ChooseSize(handle, &width, &height);

	cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
		width, height);
	if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
		cairo_surface_destroy(surface);
		g_object_unref(handle);
		return kExitNoMemory;
	}
	cairo_t* cairo = cairo_create(surface);
	RsvgRectangle viewport = {0, 0, (double)width, (double)height};
	gboolean rendered = rsvg_handle_render_document(handle, cairo, &viewport,
		NULL);
	cairo_destroy(cairo);
	g_object_unref(handle);
	cairo_surface_flush(surface);
	if (!rendered) {
		cairo_surface_destroy(surface);
		return kExitBadDocument;
	}

	// Cairo's ARGB32 is a native 32-bit word: B, G, R, A in memory here.
	uint8_t header[8];
	for (int i = 0; i < 4; i++) {
		header[i] = (uint8_t)((uint32_t)width >> (8 * i));
		header[4 + i] = (uint8_t)((uint32_t)height >> (8 * i));
	}
	bool written = WriteAll(header, sizeof(header));
	const uint8_t* rows = cairo_image_surface_get_data(surface);
	int stride = cairo_image_surface_get_stride(surface);
	for (int y = 0; y < height && written; y++)
		written = WriteAll(rows + (size_t)y * stride, (size_t)width * 4);
	cairo_surface_destroy(surface);
	return written ? kExitRendered : kExitBadDocument;
}

} // namespace

int
main()
{
	if (!LimitSelf())
		return kExitOverLimit;
	std::vector<uint8_t> document;
	if (!ReadDocument(document))
		return kExitOverLimit;
	return Render(document);
}

// svgrender: renders one SVG document for libtranslation, in a process of
// its own so that librsvg, which has no work budget, runs under CPU-time
// and address-space limits. Started by libtranslation only, with the
// document on its standard input and nothing else open but a socket and
// /dev/null; it writes the picture's width and height (little-endian
// 32-bit) and then its rows of premultiplied B, G, R, A to its standard
// output. Its one argument is the larger side it may render at, at most
// kMaxSVGSide (the document's filters make it smaller). Exit status 0 rendered, 1 not a document librsvg can render,
// 2 over a limit (its memory among them); past its CPU time it is ended
// by SIGXCPU, or SIGKILL.
//
// librsvg and GLib end the process when an allocation fails, after saying
// so on the standard error, which is therefore a memory file of this
// process's own: when it aborts, the message tells the address-space limit
// from a fault.
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "SVGLimits.h"

namespace {

constexpr int kExitRendered = 0;
constexpr int kExitBadDocument = 1;
constexpr int kExitOverLimit = 2;

// All threads together (librsvg filters on several): with what the
// caller's own process spends on the file, it stays within 2.5 s. The
// limit is SIGXCPU, a second more SIGKILL.
constexpr rlim_t kCPUSeconds = 2;
// The whole process, the libraries and every thread's stack included, as
// much as one file's load may hold anywhere: a document of a few thousand
// elements needs some 150 MiB, most of it the threads' reserved stacks.
constexpr rlim_t kAddressSpace = BPrivate::kMaxSVGAddressSpace;
constexpr char kFilterThreads[] = "4";
// Fonts and the document's own work; no files are written.
constexpr rlim_t kOpenFiles = 64;
// What is kept of the standard error: the messages before an abort.
constexpr rlim_t kMessageBytes = 64 * 1024;

// The standard error's memory file.
int sMessages = -1;

// What librsvg (Rust's allocator) and GLib say of a failed allocation,
// and what a thread that cannot get its stack reports.
const char* const kNoMemoryMessages[] = {
	"memory allocation of",
	"failed to allocate",
	"Cannot allocate memory",
	"Resource temporarily unavailable",
};

bool
Contains(const char* text, size_t length, const char* part)
{
	size_t partLength = strlen(part);
	for (size_t i = 0; i + partLength <= length; i++) {
		if (memcmp(text + i, part, partLength) == 0)
			return true;
	}
	return false;
}

// On abort (Rust, glibc) or a trap (GLib's fatal errors): the limit when
// the standard error says memory ran out, otherwise the signal as it is.
// Only async-signal-safe calls.
void
Aborted(int signal)
{
	char text[kMessageBytes];
	ssize_t length = sMessages >= 0 ? pread(sMessages, text, sizeof(text), 0)
		: -1;
	for (const char* message : kNoMemoryMessages) {
		if (length > 0 && Contains(text, (size_t)length, message))
			_exit(kExitOverLimit);
	}
	struct sigaction standard = {};
	standard.sa_handler = SIG_DFL;
	sigaction(signal, &standard, NULL);
	raise(signal);
}

bool
KeepMessages()
{
	sMessages = memfd_create("svgrender-messages", MFD_CLOEXEC);
	if (sMessages < 0 || dup2(sMessages, STDERR_FILENO) < 0)
		return false;
	// Past the file's limit writes fail rather than end the process.
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	struct sigaction aborted = {};
	aborted.sa_handler = Aborted;
	return sigaction(SIGXFSZ, &ignore, NULL) == 0
		&& sigaction(SIGABRT, &aborted, NULL) == 0
		&& sigaction(SIGTRAP, &aborted, NULL) == 0;
}

bool
LimitSelf()
{
	struct rlimit cpu = {kCPUSeconds, kCPUSeconds + 1};
	struct rlimit memory = {kAddressSpace, kAddressSpace};
	struct rlimit files = {kOpenFiles, kOpenFiles};
	struct rlimit core = {0, 0};
	struct rlimit messages = {kMessageBytes, kMessageBytes};
	return setrlimit(RLIMIT_CPU, &cpu) == 0
		&& setrlimit(RLIMIT_AS, &memory) == 0
		&& setrlimit(RLIMIT_NOFILE, &files) == 0
		&& setrlimit(RLIMIT_CORE, &core) == 0
		&& setrlimit(RLIMIT_FSIZE, &messages) == 0;
}

// librsvg's own limits (elements loaded, references followed) are over a
// limit too, not damage.
bool
IsLimitError(const GError* error)
{
	return error != NULL && error->message != NULL
		&& (strstr(error->message, "limit") != NULL
			|| strstr(error->message, "cannot load more than") != NULL);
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
ChooseSize(RsvgHandle* handle, unsigned maxSide, int* _width, int* _height)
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
	if (larger > maxSide) {
		width = width * maxSide / larger;
		height = height * maxSide / larger;
	}
	*_width = width < 1 ? 1 : (int)ceil(width - 0.001);
	*_height = height < 1 ? 1 : (int)ceil(height - 0.001);
	if (*_width > (int)maxSide)
		*_width = maxSide;
	if (*_height > (int)maxSide)
		*_height = maxSide;
}

int
Render(const std::vector<uint8_t>& document, unsigned maxSide)
{
	GInputStream* stream = g_memory_input_stream_new_from_data(
		document.data(), document.size(), NULL);
	// No base file: librsvg then loads nothing the document refers to
	// outside itself.
	GError* error = NULL;
	RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, NULL,
		RSVG_HANDLE_FLAGS_NONE, NULL, &error);
	g_object_unref(stream);
	if (handle == NULL) {
		int exit = IsLimitError(error) ? kExitOverLimit : kExitBadDocument;
		g_clear_error(&error);
		return exit;
	}
	rsvg_handle_set_dpi(handle, 96);
	int width, height;
	ChooseSize(handle, maxSide, &width, &height);

	cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
		width, height);
	if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
		cairo_surface_destroy(surface);
		g_object_unref(handle);
		return kExitOverLimit;
	}
	cairo_t* cairo = cairo_create(surface);
	RsvgRectangle viewport = {0, 0, (double)width, (double)height};
	gboolean rendered = rsvg_handle_render_document(handle, cairo, &viewport,
		&error);
	// Cairo reports failed allocations in its status, not by ending.
	bool noMemory = cairo_status(cairo) == CAIRO_STATUS_NO_MEMORY;
	cairo_destroy(cairo);
	g_object_unref(handle);
	cairo_surface_flush(surface);
	if (!rendered) {
		int exit = noMemory || IsLimitError(error) ? kExitOverLimit
			: kExitBadDocument;
		g_clear_error(&error);
		cairo_surface_destroy(surface);
		return exit;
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
main(int count, char** arguments)
{
	if (!KeepMessages() || !LimitSelf())
		return kExitOverLimit;
	unsigned maxSide = BPrivate::kMaxSVGSide;
	if (count > 1) {
		char* end;
		unsigned long side = strtoul(arguments[1], &end, 10);
		if (*end != '\0' || side < 1 || side > BPrivate::kMaxSVGSide)
			return kExitBadDocument;
		maxSide = (unsigned)side;
	}
	// librsvg's filters run on a pool of threads, one per processor unless
	// told otherwise: a few take no more CPU time in all than one, and
	// fewer stacks.
	setenv("RAYON_NUM_THREADS", kFilterThreads, 1);
	std::vector<uint8_t> document;
	if (!ReadDocument(document))
		return kExitOverLimit;
	return Render(document, maxSide);
}

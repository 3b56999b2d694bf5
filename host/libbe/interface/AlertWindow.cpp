// The alert's window, drawn with Xlib in the platform's manner: a grey
// panel with a darker stripe down its left side, the alert's mark across
// the stripe's edge, the text beside it and the buttons along the bottom,
// the last one (the default) framed. Core X fonts only, so the window looks
// the same on every server and in every run.
//
// Xlib is opened with dlopen when a window is wanted and stays loaded: its
// process-wide state (error handlers, quark tables) outlives one display.
// Nothing here allocates through C++, so nothing can throw.
#include "AlertWindow.h"

#include "AlertAccess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The Xlib calls the window makes, looked up by name.
#define MOSSVANE_XLIB_CALLS(CALL) \
	CALL(XOpenDisplay) CALL(XCloseDisplay) CALL(XSetErrorHandler) \
	CALL(XSetIOErrorHandler) CALL(XLoadQueryFont) CALL(XFreeFont) \
	CALL(XTextWidth16) CALL(XDrawString16) CALL(XAllocColor) \
	CALL(XCreateSimpleWindow) CALL(XDestroyWindow) CALL(XInternAtom) \
	CALL(XChangeProperty) CALL(XSetWMProtocols) CALL(XSetWMNormalHints) \
	CALL(XSetWMHints) CALL(XSetClassHint) CALL(XSelectInput) CALL(XMapWindow) \
	CALL(XCreateGC) CALL(XFreeGC) CALL(XSetForeground) CALL(XSetFont) \
	CALL(XFillRectangle) CALL(XDrawRectangle) CALL(XFillArc) CALL(XDrawArc) \
	CALL(XPending) CALL(XNextEvent) CALL(XFlush) CALL(XLookupKeysym)

struct XLibrary {
#define MOSSVANE_XLIB_MEMBER(name) decltype(&::name) name;
	MOSSVANE_XLIB_CALLS(MOSSVANE_XLIB_MEMBER)
#undef MOSSVANE_XLIB_MEMBER
	// Only in newer Xlibs: lets a lost connection end the wait rather than
	// the process.
	void (*XSetIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*);
};

// B_OK with every call found; the library stays loaded either way.
status_t
LoadXLibrary(XLibrary* x)
{
	void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
	if (library == NULL)
		return B_UNSUPPORTED;
	bool found = true;
#define MOSSVANE_XLIB_LOOKUP(name) \
	x->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
	found = found && x->name != NULL;
	MOSSVANE_XLIB_CALLS(MOSSVANE_XLIB_LOOKUP)
#undef MOSSVANE_XLIB_LOOKUP
	if (!found)
		return B_UNSUPPORTED;
	x->XSetIOErrorExitHandler = reinterpret_cast<decltype(x->XSetIOErrorExitHandler)>(
		dlsym(library, "XSetIOErrorExitHandler"));
	return B_OK;
}

// The misc-fixed face the server itself carries, in Unicode when the
// server has that encoding.
const char* const kFontNames[] = {
	"-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",
	"fixed",
};

struct Rgb {
	unsigned short red, green, blue;
};

enum {
	kPanel, kStripe, kText, kButton, kButtonPressed, kButtonEdge, kMark, kMarkEdge,
	kMarkShadow, kMarkLetter, kColorCount
};

// The platform's greys, and a blue for the information mark.
constexpr Rgb kColors[kColorCount] = {
	{ 216, 216, 216 },  // kPanel
	{ 184, 184, 184 },  // kStripe
	{ 0, 0, 0 },        // kText
	{ 232, 232, 232 },  // kButton
	{ 160, 160, 160 },  // kButtonPressed
	{ 96, 96, 96 },     // kButtonEdge
	{ 48, 96, 200 },    // kMark
	{ 24, 48, 112 },    // kMarkEdge
	{ 152, 152, 152 },  // kMarkShadow
	{ 255, 255, 255 },  // kMarkLetter
};

// The layout, in pixels.
constexpr int kStripeWidth = 30;
constexpr int kMarkLeft = 18;
constexpr int kMarkTop = 10;
constexpr int kMarkSize = 32;
constexpr int kTextLeft = kMarkLeft + kMarkSize + 12;
constexpr int kTextTop = 12;
constexpr int kLineSpacing = 2;
constexpr int kMargin = 12;
constexpr int kButtonGap = 10;
constexpr int kButtonPadding = 20;
constexpr int kUsualButtonWidth = 75;
constexpr int kMinimumWidth = 280;
constexpr int kMaxButtons = 3;

// A protocol error (a window another client destroyed, a server out of
// resources) must not end the process, as Xlib's own handler would: the
// wait goes on or ends by itself.
int
IgnoreProtocolError(Display*, XErrorEvent*)
{
	return 0;
}

int
IgnoreConnectionLost(Display*)
{
	return 0;
}

// Called in place of exit() when the connection breaks.
void
NoteConnectionLost(Display*, void* connectionLost)
{
	*static_cast<bool*>(connectionLost) = true;
}

// One line of text in the font's two-byte form. Code points the font's
// 16 bits cannot hold, and bytes that are not UTF-8, show as '?'.
struct TextLine {
	XChar2b* chars;
	int count;
	int width;
};

int
DecodeUtf8(const char* text, XChar2b* chars)
{
	const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
	int count = 0;
	while (*c != '\0') {
		unsigned int code = *c++;
		int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
		if ((code >= 0x80 && more == 0) || code >= 0xF8) {
			code = '?';
		} else if (more > 0) {
			code &= 0x3F >> more;
			for (; more > 0 && (*c & 0xC0) == 0x80; more--)
				code = code << 6 | (*c++ & 0x3F);
			if (more > 0 || code > 0xFFFF)
				code = '?';
		}
		chars[count].byte1 = (unsigned char)(code >> 8);
		chars[count].byte2 = (unsigned char)code;
		count++;
	}
	return count;
}

class AlertWindow {
public:
	AlertWindow(const XLibrary& x, const BAlert* alert);
	~AlertWindow();

	status_t Show(const char* const* lines, int32 lineCount);
	int32 Wait();

private:
	status_t _Open(const char* const* lines, int32 lineCount);
	void _Layout();
	void _SetProperties();
	void _Draw();
	void _DrawMark();
	void _DrawButton(int index);
	int _ButtonAt(int x, int y) const;
	unsigned long _Color(int which) const { return fPixels[which]; }

	const XLibrary& fX;
	const BAlert* fAlert;
	Display* fDisplay;
	XFontStruct* fFont;
	Window fWindow;
	GC fGC;
	Atom fDeleteWindow;
	unsigned long fPixels[kColorCount];
	TextLine* fLines;
	int fLineCount;
	TextLine fLabels[kMaxButtons];
	int fButtonCount;
	XRectangle fButtons[kMaxButtons];
	int fWidth;
	int fHeight;
	int fPressed;
	bool fConnectionLost;
	XErrorHandler fPreviousErrorHandler;
	XIOErrorHandler fPreviousIOErrorHandler;
};

AlertWindow::AlertWindow(const XLibrary& x, const BAlert* alert)
	:
	fX(x),
	fAlert(alert),
	fDisplay(NULL),
	fFont(NULL),
	fWindow(None),
	fGC(NULL),
	fDeleteWindow(None),
	fPixels(),
	fLines(NULL),
	fLineCount(0),
	fLabels(),
	fButtonCount(0),
	fButtons(),
	fWidth(0),
	fHeight(0),
	fPressed(-1),
	fConnectionLost(false),
	fPreviousErrorHandler(NULL),
	fPreviousIOErrorHandler(NULL)
{
	fPreviousErrorHandler = fX.XSetErrorHandler(IgnoreProtocolError);
	fPreviousIOErrorHandler = fX.XSetIOErrorHandler(IgnoreConnectionLost);
}

AlertWindow::~AlertWindow()
{
	if (fDisplay != NULL) {
		// After the connection broke these only free what Xlib holds for
		// them: a display in error sends nothing more.
		if (fGC != NULL)
			fX.XFreeGC(fDisplay, fGC);
		if (fWindow != None)
			fX.XDestroyWindow(fDisplay, fWindow);
		if (fFont != NULL)
			fX.XFreeFont(fDisplay, fFont);
		fX.XCloseDisplay(fDisplay);
	}
	for (int i = 0; i < fLineCount; i++)
		free(fLines[i].chars);
	free(fLines);
	for (TextLine& label : fLabels)
		free(label.chars);
	fX.XSetErrorHandler(fPreviousErrorHandler);
	fX.XSetIOErrorHandler(fPreviousIOErrorHandler);
}

status_t
AlertWindow::Show(const char* const* lines, int32 lineCount)
{
	status_t status = _Open(lines, lineCount);
	if (status != B_OK)
		return status;
	_Layout();

	int screen = DefaultScreen(fDisplay);
	int left = (DisplayWidth(fDisplay, screen) - fWidth) / 2;
	int top = (DisplayHeight(fDisplay, screen) - fHeight) / 3;
	fWindow = fX.XCreateSimpleWindow(fDisplay, RootWindow(fDisplay, screen),
		left > 0 ? left : 0, top > 0 ? top : 0, fWidth, fHeight, 0, _Color(kText),
		_Color(kPanel));
	fGC = fX.XCreateGC(fDisplay, fWindow, 0, NULL);
	if (fWindow == None || fGC == NULL)
		return B_ERROR;
	fX.XSetFont(fDisplay, fGC, fFont->fid);
	_SetProperties();
	fX.XSelectInput(fDisplay, fWindow, ExposureMask | KeyPressMask | ButtonPressMask
		| ButtonReleaseMask | StructureNotifyMask);
	fX.XMapWindow(fDisplay, fWindow);
	fX.XFlush(fDisplay);
	return fConnectionLost ? B_ERROR : B_OK;
}

status_t
AlertWindow::_Open(const char* const* lines, int32 lineCount)
{
	fDisplay = fX.XOpenDisplay(NULL);
	if (fDisplay == NULL)
		return B_UNSUPPORTED;
	if (fX.XSetIOErrorExitHandler != NULL)
		fX.XSetIOErrorExitHandler(fDisplay, NoteConnectionLost, &fConnectionLost);
	for (const char* name : kFontNames) {
		if ((fFont = fX.XLoadQueryFont(fDisplay, name)) != NULL)
			break;
	}
	if (fFont == NULL)
		return B_UNSUPPORTED;

	int screen = DefaultScreen(fDisplay);
	Colormap colormap = DefaultColormap(fDisplay, screen);
	for (int i = 0; i < kColorCount; i++) {
		// 8 bits a channel, as X wants 16
		XColor color = {};
		color.red = (unsigned short)(kColors[i].red * 257);
		color.green = (unsigned short)(kColors[i].green * 257);
		color.blue = (unsigned short)(kColors[i].blue * 257);
		fPixels[i] = fX.XAllocColor(fDisplay, colormap, &color) != 0
			? color.pixel
			: i == kText || i == kButtonEdge || i == kMarkEdge
				? BlackPixel(fDisplay, screen) : WhitePixel(fDisplay, screen);
	}

	fLines = static_cast<TextLine*>(calloc(lineCount > 0 ? lineCount : 1, sizeof(TextLine)));
	if (fLines == NULL)
		return B_NO_MEMORY;
	for (; fLineCount < lineCount; fLineCount++) {
		TextLine& line = fLines[fLineCount];
		line.chars = static_cast<XChar2b*>(malloc((strlen(lines[fLineCount]) + 1)
			* sizeof(XChar2b)));
		if (line.chars == NULL)
			return B_NO_MEMORY;
		line.count = DecodeUtf8(lines[fLineCount], line.chars);
		line.width = fX.XTextWidth16(fFont, line.chars, line.count);
	}
	fButtonCount = BPrivate::AlertAccess::CountButtons(fAlert);
	if (fButtonCount > kMaxButtons)
		fButtonCount = kMaxButtons;
	for (int i = 0; i < fButtonCount; i++) {
		const char* label = BPrivate::AlertAccess::ButtonLabel(fAlert, i);
		fLabels[i].chars = static_cast<XChar2b*>(malloc((strlen(label) + 1)
			* sizeof(XChar2b)));
		if (fLabels[i].chars == NULL)
			return B_NO_MEMORY;
		fLabels[i].count = DecodeUtf8(label, fLabels[i].chars);
		fLabels[i].width = fX.XTextWidth16(fFont, fLabels[i].chars, fLabels[i].count);
	}
	return B_OK;
}

void
AlertWindow::_Layout()
{
	int lineHeight = fFont->ascent + fFont->descent + kLineSpacing;
	int textWidth = 0;
	for (int i = 0; i < fLineCount; i++) {
		if (fLines[i].width > textWidth)
			textWidth = fLines[i].width;
	}
	int textBottom = kTextTop + fLineCount * lineHeight;
	int markBottom = kMarkTop + kMarkSize;
	int contentBottom = textBottom > markBottom ? textBottom : markBottom;

	int widest = 0;
	for (int i = 0; i < fButtonCount; i++) {
		if (fLabels[i].width > widest)
			widest = fLabels[i].width;
	}
	int buttonHeight = fFont->ascent + fFont->descent + 12;
	int buttonsWidth = 0;
	int buttonWidths[kMaxButtons] = {};
	for (int i = 0; i < fButtonCount; i++) {
		int width = fLabels[i].width + kButtonPadding;
		switch (BPrivate::AlertAccess::ButtonWidth(fAlert)) {
			case B_WIDTH_FROM_WIDEST:
				width = widest + kButtonPadding;
				break;
			case B_WIDTH_FROM_LABEL:
				break;
			default:
				if (width < kUsualButtonWidth)
					width = kUsualButtonWidth;
				break;
		}
		buttonWidths[i] = width;
		buttonsWidth += width + (i > 0 ? kButtonGap : 0);
	}

	fWidth = kTextLeft + textWidth + kMargin + 4;
	if (kTextLeft + buttonsWidth + kMargin > fWidth)
		fWidth = kTextLeft + buttonsWidth + kMargin;
	if (fWidth < kMinimumWidth)
		fWidth = kMinimumWidth;
	int buttonTop = contentBottom + 16;
	fHeight = buttonTop + buttonHeight + kMargin;

	// Right-aligned, the default last, as the platform lays them out.
	int right = fWidth - kMargin;
	for (int i = fButtonCount - 1; i >= 0; i--) {
		fButtons[i].x = (short)(right - buttonWidths[i]);
		fButtons[i].y = (short)buttonTop;
		fButtons[i].width = (unsigned short)buttonWidths[i];
		fButtons[i].height = (unsigned short)buttonHeight;
		right -= buttonWidths[i] + kButtonGap;
	}
}

void
AlertWindow::_SetProperties()
{
	const char* title = BPrivate::AlertAccess::Title(fAlert);
	// An untitled alert is named after the application that shows it.
	if (title == NULL || title[0] == '\0')
		title = program_invocation_short_name;
	int titleLength = (int)strlen(title);
	const unsigned char* titleBytes = reinterpret_cast<const unsigned char*>(title);
	Atom utf8 = fX.XInternAtom(fDisplay, "UTF8_STRING", False);
	fX.XChangeProperty(fDisplay, fWindow, XA_WM_NAME, utf8, 8, PropModeReplace,
		titleBytes, titleLength);
	fX.XChangeProperty(fDisplay, fWindow, fX.XInternAtom(fDisplay, "_NET_WM_NAME", False),
		utf8, 8, PropModeReplace, titleBytes, titleLength);

	fDeleteWindow = fX.XInternAtom(fDisplay, "WM_DELETE_WINDOW", False);
	fX.XSetWMProtocols(fDisplay, fWindow, &fDeleteWindow, 1);
	Atom dialog = fX.XInternAtom(fDisplay, "_NET_WM_WINDOW_TYPE_DIALOG", False);
	fX.XChangeProperty(fDisplay, fWindow,
		fX.XInternAtom(fDisplay, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
		reinterpret_cast<const unsigned char*>(&dialog), 1);

	// An alert is as large as its contents, no larger or smaller.
	XSizeHints size = {};
	size.flags = PPosition | PMinSize | PMaxSize;
	size.min_width = size.max_width = fWidth;
	size.min_height = size.max_height = fHeight;
	fX.XSetWMNormalHints(fDisplay, fWindow, &size);
	XWMHints hints = {};
	hints.flags = InputHint | StateHint;
	hints.input = True;
	hints.initial_state = NormalState;
	fX.XSetWMHints(fDisplay, fWindow, &hints);
	char className[] = "BAlert";
	XClassHint classHint = { program_invocation_short_name, className };
	fX.XSetClassHint(fDisplay, fWindow, &classHint);
}

void
AlertWindow::_Draw()
{
	fX.XSetForeground(fDisplay, fGC, _Color(kPanel));
	fX.XFillRectangle(fDisplay, fWindow, fGC, 0, 0, fWidth, fHeight);
	fX.XSetForeground(fDisplay, fGC, _Color(kStripe));
	fX.XFillRectangle(fDisplay, fWindow, fGC, 0, 0, kStripeWidth, fHeight);
	_DrawMark();

	int lineHeight = fFont->ascent + fFont->descent + kLineSpacing;
	fX.XSetForeground(fDisplay, fGC, _Color(kText));
	for (int i = 0; i < fLineCount; i++) {
		fX.XDrawString16(fDisplay, fWindow, fGC, kTextLeft,
			kTextTop + i * lineHeight + fFont->ascent, fLines[i].chars, fLines[i].count);
	}
	for (int i = 0; i < fButtonCount; i++)
		_DrawButton(i);
	fX.XFlush(fDisplay);
}

// The information mark: a round blue badge with a white "i", its shadow
// falling to the lower right. Only the info alert's mark is drawn; the
// other types show none here.
void
AlertWindow::_DrawMark()
{
	if (BPrivate::AlertAccess::Type(fAlert) != B_INFO_ALERT)
		return;
	const int x = kMarkLeft;
	const int y = kMarkTop;
	const int d = kMarkSize - 2;
	fX.XSetForeground(fDisplay, fGC, _Color(kMarkShadow));
	fX.XFillArc(fDisplay, fWindow, fGC, x + 2, y + 2, d, d, 0, 360 * 64);
	fX.XSetForeground(fDisplay, fGC, _Color(kMark));
	fX.XFillArc(fDisplay, fWindow, fGC, x, y, d, d, 0, 360 * 64);
	fX.XSetForeground(fDisplay, fGC, _Color(kMarkEdge));
	fX.XDrawArc(fDisplay, fWindow, fGC, x, y, d, d, 0, 360 * 64);

	fX.XSetForeground(fDisplay, fGC, _Color(kMarkLetter));
	const int center = x + d / 2;
	fX.XFillArc(fDisplay, fWindow, fGC, center - 3, y + 5, 6, 6, 0, 360 * 64);
	fX.XFillRectangle(fDisplay, fWindow, fGC, center - 3, y + 13, 6, 10);
	// the serifs of the letter
	fX.XFillRectangle(fDisplay, fWindow, fGC, center - 5, y + 13, 2, 2);
	fX.XFillRectangle(fDisplay, fWindow, fGC, center - 5, y + 21, 10, 3);
}

void
AlertWindow::_DrawButton(int index)
{
	const XRectangle& frame = fButtons[index];
	bool isDefault = index == fButtonCount - 1;
	fX.XSetForeground(fDisplay, fGC, _Color(index == fPressed ? kButtonPressed : kButton));
	fX.XFillRectangle(fDisplay, fWindow, fGC, frame.x, frame.y, frame.width, frame.height);
	fX.XSetForeground(fDisplay, fGC, _Color(kButtonEdge));
	fX.XDrawRectangle(fDisplay, fWindow, fGC, frame.x, frame.y, frame.width - 1,
		frame.height - 1);
	if (isDefault) {
		// The default button wears a second, darker frame just outside.
		fX.XSetForeground(fDisplay, fGC, _Color(kText));
		fX.XDrawRectangle(fDisplay, fWindow, fGC, frame.x - 3, frame.y - 3,
			frame.width + 5, frame.height + 5);
	}
	const TextLine& label = fLabels[index];
	fX.XSetForeground(fDisplay, fGC, _Color(kText));
	fX.XDrawString16(fDisplay, fWindow, fGC, frame.x + (frame.width - label.width) / 2,
		frame.y + (frame.height - fFont->ascent - fFont->descent) / 2 + fFont->ascent,
		label.chars, label.count);
}

int
AlertWindow::_ButtonAt(int x, int y) const
{
	for (int i = 0; i < fButtonCount; i++) {
		const XRectangle& frame = fButtons[i];
		if (x >= frame.x && x < frame.x + frame.width && y >= frame.y
			&& y < frame.y + frame.height) {
			return i;
		}
	}
	return -1;
}

// Blocks until a button, Enter or closing the window dismisses it, or the
// display goes away.
int32
AlertWindow::Wait()
{
	int connection = ConnectionNumber(fDisplay);
	while (!fConnectionLost) {
		if (fX.XPending(fDisplay) == 0) {
			if (fConnectionLost)
				break;
			struct pollfd wait = { connection, POLLIN, 0 };
			if (poll(&wait, 1, -1) < 0 && errno != EINTR)
				break;
			continue;
		}
		XEvent event;
		fX.XNextEvent(fDisplay, &event);
		switch (event.type) {
			case Expose:
				if (event.xexpose.count == 0)
					_Draw();
				break;
			case KeyPress:
			{
				KeySym key = fX.XLookupKeysym(&event.xkey, 0);
				if (key == XK_Return || key == XK_KP_Enter)
					return fButtonCount > 0 ? fButtonCount - 1 : 0;
				break;
			}
			case ButtonPress:
				if (event.xbutton.button == Button1) {
					fPressed = _ButtonAt(event.xbutton.x, event.xbutton.y);
					if (fPressed >= 0)
						_DrawButton(fPressed);
				}
				break;
			case ButtonRelease:
			{
				if (event.xbutton.button != Button1 || fPressed < 0)
					break;
				// A button counts only when released over the button pressed.
				int pressed = fPressed;
				fPressed = -1;
				if (_ButtonAt(event.xbutton.x, event.xbutton.y) == pressed)
					return pressed;
				_DrawButton(pressed);
				fX.XFlush(fDisplay);
				break;
			}
			case ClientMessage:
				if (event.xclient.format == 32
					&& (Atom)event.xclient.data.l[0] == fDeleteWindow) {
					return 0;
				}
				break;
			case DestroyNotify:
				if (event.xdestroywindow.window == fWindow) {
					fWindow = None;
					return 0;
				}
				break;
		}
	}
	return 0;
}

} // namespace

status_t
ShowAlertWindow(const BAlert* alert, const char* const* lines, int32 lineCount,
	int32* button)
{
	if (alert == NULL || button == NULL || (lines == NULL && lineCount > 0) || lineCount < 0)
		return B_BAD_VALUE;
	const char* display = getenv("DISPLAY");
	if (display == NULL || display[0] == '\0')
		return B_UNSUPPORTED;
	XLibrary x;
	status_t status = LoadXLibrary(&x);
	if (status != B_OK)
		return status;

	AlertWindow window(x, alert);
	status = window.Show(lines, lineCount);
	if (status != B_OK)
		return status;
	*button = window.Wait();
	return B_OK;
}

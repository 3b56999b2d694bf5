// BAlert: the platform's modal notice. With an X display, Go() shows it in a
// window (AlertWindow.cpp) and waits until it is dismissed there. Otherwise
// it draws the alert as a framed box on standard output with its buttons,
// and waits for an answer only when somebody can both see the notice and
// give one: with terminals on standard input and output, Enter (or the end
// of input) dismisses it. Else there is nobody to dismiss it, so Go()
// returns at once with button 0. Either way the alert deletes itself, as on
// the platform, and nothing is thrown into the caller, which may well be
// built without exceptions.
#include "Kits.h"

#include "AlertAccess.h"

#include "AlertWindow.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Text wider than this many columns wraps at a word boundary.
constexpr size_t kMaxTextColumns = 60;
// The narrowest label space of a button of the usual width.
constexpr size_t kUsualButtonColumns = 6;
// An answer longer than this is not a button's number or label.
constexpr size_t kMaxAnswerLength = 64;

// Columns a UTF-8 string takes: every byte that does not continue a
// character counts as one.
size_t
Columns(const std::string& text)
{
	size_t columns = 0;
	for (unsigned char c : text) {
		if ((c & 0xC0) != 0x80)
			columns++;
	}
	return columns;
}

char*
CopyString(const char* string)
{
	return string != NULL ? strdup(string) : NULL;
}

// The text as lines no wider than kMaxTextColumns. A control character
// would break the frame, so each shows as a space.
std::vector<std::string>
WrapText(const char* text)
{
	std::vector<std::string> lines;
	std::string paragraph;
	for (const char* c = text != NULL ? text : "";; c++) {
		if (*c != '\n' && *c != '\0') {
			paragraph += (unsigned char)*c < 0x20 || *c == 0x7F ? ' ' : *c;
			continue;
		}
		std::string line;
		size_t start = 0;
		while (start <= paragraph.size()) {
			size_t space = paragraph.find(' ', start);
			std::string word = paragraph.substr(start,
				space == std::string::npos ? std::string::npos : space - start);
			if (!line.empty() && Columns(line) + 1 + Columns(word) > kMaxTextColumns) {
				lines.push_back(line);
				line.clear();
			} else if (start != 0)
				line += ' ';
			// A word wider than a line is cut where the line ends.
			while (Columns(word) > kMaxTextColumns) {
				size_t cut = 0;
				for (size_t columns = 0; cut < word.size(); cut++) {
					if (((unsigned char)word[cut] & 0xC0) != 0x80 && columns++ == kMaxTextColumns)
						break;
				}
				lines.push_back(line + word.substr(0, cut));
				line.clear();
				word = word.substr(cut);
			}
			line += word;
			if (space == std::string::npos)
				break;
			start = space + 1;
		}
		lines.push_back(line);
		paragraph.clear();
		if (*c == '\0')
			break;
	}
	return lines;
}

const char*
TypeMark(alert_type type)
{
	switch (type) {
		case B_INFO_ALERT: return "(i)";
		case B_IDEA_ALERT: return "(*)";
		case B_WARNING_ALERT: return "/!\\";
		case B_STOP_ALERT: return "(X)";
		default: return NULL;
	}
}

std::string
Padded(const std::string& text, size_t columns)
{
	size_t used = Columns(text);
	return used >= columns ? text : text + std::string(columns - used, ' ');
}

std::string
Centered(const std::string& text, size_t columns)
{
	size_t used = Columns(text);
	if (used >= columns)
		return text;
	size_t left = (columns - used) / 2;
	return std::string(left, ' ') + text + std::string(columns - used - left, ' ');
}

std::string
ButtonRow(const BAlert* alert)
{
	int32 count = BPrivate::AlertAccess::CountButtons(alert);
	size_t widest = 0;
	for (int32 i = 0; i < count; i++) {
		size_t columns = Columns(BPrivate::AlertAccess::ButtonLabel(alert, i));
		if (columns > widest)
			widest = columns;
	}
	std::string row;
	for (int32 i = 0; i < count; i++) {
		std::string label = BPrivate::AlertAccess::ButtonLabel(alert, i);
		size_t columns = Columns(label);
		switch (BPrivate::AlertAccess::ButtonWidth(alert)) {
			case B_WIDTH_FROM_WIDEST:
				columns = widest;
				break;
			case B_WIDTH_FROM_LABEL:
				break;
			default:
				if (columns < kUsualButtonColumns)
					columns = kUsualButtonColumns;
				break;
		}
		if (i > 0)
			row += "  ";
		row += "[ " + Centered(label, columns) + " ]";
	}
	return row;
}

std::string
DrawAlert(const BAlert* alert, const std::vector<std::string>& text)
{
	const char* mark = TypeMark(BPrivate::AlertAccess::Type(alert));
	std::string indent = mark != NULL ? "     " : "";
	std::vector<std::string> body;
	for (size_t i = 0; i < text.size(); i++)
		body.push_back((i == 0 && mark != NULL ? std::string(mark) + "  " : indent) + text[i]);
	std::string buttons = ButtonRow(alert);

	// Title() is never NULL: a missing title is kept as "".
	std::string title = BPrivate::AlertAccess::Title(alert);
	for (char& c : title) {
		if ((unsigned char)c < 0x20 || c == 0x7F)
			c = ' ';
	}
	size_t width = Columns(buttons);
	for (const std::string& line : body) {
		if (Columns(line) > width)
			width = Columns(line);
	}
	if (!title.empty() && Columns(title) + 2 > width)
		width = Columns(title) + 2;

	std::string border = "+" + std::string(width + 4, '-') + "+\n";
	std::string out;
	if (title.empty())
		out += border;
	else
		out += "+- " + title + " " + std::string(width + 1 - Columns(title), '-') + "+\n";
	std::string empty = "|" + std::string(width + 4, ' ') + "|\n";
	out += empty;
	for (const std::string& line : body)
		out += "|  " + Padded(line, width) + "  |\n";
	out += empty;
	out += "|  " + std::string(width - Columns(buttons), ' ') + buttons + "  |\n";
	out += border;
	return out;
}

// Writes everything it can. A reader that went away must not end the
// process by SIGPIPE: the alert is shown, or not, and Go() still returns.
void
WriteOut(const char* text, size_t size)
{
	fflush(stdout);
	sigset_t pipeSignal;
	sigset_t previous;
	sigemptyset(&pipeSignal);
	sigaddset(&pipeSignal, SIGPIPE);
	sigset_t pending;
	sigpending(&pending);
	bool wasPending = sigismember(&pending, SIGPIPE) == 1;
	pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

	size_t written = 0;
	while (written < size) {
		ssize_t bytes = write(STDOUT_FILENO, text + written, size - written);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes <= 0)
			break;
		written += (size_t)bytes;
	}

	if (!wasPending) {
		struct timespec now = { 0, 0 };
		while (sigtimedwait(&pipeSignal, NULL, &now) == SIGPIPE) {
		}
	}
	pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

void
WriteOut(const std::string& text)
{
	WriteOut(text.data(), text.size());
}

// One line from standard input, read a byte at a time so that nothing after
// it is taken. false at the end of input or on an error.
bool
ReadAnswer(std::string* answer)
{
	answer->clear();
	while (true) {
		char c;
		ssize_t bytes = read(STDIN_FILENO, &c, 1);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes <= 0)
			return false;
		if (c == '\n')
			return true;
		if (answer->size() <= kMaxAnswerLength)
			*answer += c;
	}
}

// Enter alone picks the last button, the platform's default; with several
// buttons, a button's number or label picks that one.
int32
WaitForButton(const BAlert* alert)
{
	int32 count = BPrivate::AlertAccess::CountButtons(alert);
	if (count <= 1) {
		WriteOut("Press Enter to close.");
		std::string ignored;
		if (!ReadAnswer(&ignored))
			WriteOut("\n");
		return 0;
	}
	std::string prompt = "Button (1-" + std::to_string(count) + ", Enter for "
		+ BPrivate::AlertAccess::ButtonLabel(alert, count - 1) + "): ";
	while (true) {
		WriteOut(prompt);
		std::string answer;
		if (!ReadAnswer(&answer)) {
			// The end of input leaves the line for what comes next.
			WriteOut("\n");
			return 0;
		}
		while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r'))
			answer.pop_back();
		if (answer.empty())
			return count - 1;
		for (int32 i = 0; i < count; i++) {
			if (answer == std::to_string(i + 1)
				|| strcasecmp(answer.c_str(), BPrivate::AlertAccess::ButtonLabel(alert, i)) == 0) {
				return i;
			}
		}
	}
}

// Shows the alert and waits for its answer where it can be given.
int32
ShowAlert(const BAlert* alert)
{
	std::vector<std::string> lines = WrapText(BPrivate::AlertAccess::Text(alert));
	std::vector<const char*> lineTexts;
	for (const std::string& line : lines)
		lineTexts.push_back(line.c_str());
	int32 button = 0;
	if (ShowAlertWindow(alert, lineTexts.data(), (int32)lineTexts.size(), &button) == B_OK)
		return button;

	WriteOut(DrawAlert(alert, lines));
	if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
		return 0;
	return WaitForButton(alert);
}

// With no memory to frame the alert, its bare text is still shown.
void
ShowBareAlert(const BAlert* alert)
{
	const char* title = BPrivate::AlertAccess::Title(alert);
	if (title[0] != '\0') {
		WriteOut(title, strlen(title));
		WriteOut("\n", 1);
	}
	WriteOut(BPrivate::AlertAccess::Text(alert), strlen(BPrivate::AlertAccess::Text(alert)));
	WriteOut("\n", 1);
}

} // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0,
	const char* button1, const char* button2, button_width width, alert_type type)
	:
	fTitle(CopyString(title != NULL ? title : "")),
	fText(CopyString(text != NULL ? text : "")),
	fWidth(width),
	fType(type)
{
	// Labels after the first missing one are not buttons.
	fButtons[0] = CopyString(button0);
	fButtons[1] = button0 != NULL ? CopyString(button1) : NULL;
	fButtons[2] = button0 != NULL && button1 != NULL ? CopyString(button2) : NULL;
}

BAlert::~BAlert()
{
	free(fTitle);
	free(fText);
	for (char* button : fButtons)
		free(button);
}

int32
BAlert::Go()
{
	int32 button = 0;
	try {
		button = ShowAlert(this);
	} catch (...) {
		// Only memory can run out here; nobody could answer an alert that
		// cannot be drawn, so it returns as one nobody can see.
		ShowBareAlert(this);
	}
	delete this;
	return button;
}

const char*
BAlert::Title() const
{
	return fTitle != NULL ? fTitle : "";
}

const char*
BAlert::Text() const
{
	return fText != NULL ? fText : "";
}

// NULL for an index that is not a button.
const char*
BAlert::ButtonLabel(int32 index) const
{
	if (index < 0 || index >= CountButtons())
		return NULL;
	return fButtons[index];
}

int32
BAlert::CountButtons() const
{
	int32 count = 0;
	while (count < 3 && fButtons[count] != NULL)
		count++;
	return count;
}

button_width
BAlert::ButtonWidth() const
{
	return fWidth;
}

alert_type
BAlert::Type() const
{
	return fType;
}

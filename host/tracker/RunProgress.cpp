// tracker run's status line (RunProgress.h).
#include "RunProgress.h"

#include "KitsPrivate.h"
#include "TrackerUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <new>

namespace {

// The line is redrawn at most this often, however fast the files go.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Used when the terminal does not say how wide it is.
constexpr size_t kDefaultColumns = 80;

std::string
Duration(long seconds)
{
	char text[32];
	if (seconds >= 3600) {
		snprintf(text, sizeof(text), "%ld:%02ld:%02ld", seconds / 3600,
			seconds / 60 % 60, seconds % 60);
	} else
		snprintf(text, sizeof(text), "%ld:%02ld", seconds / 60, seconds % 60);
	return text;
}

// The text cut to the columns given. Characters beyond ASCII count as two
// columns each (a name may hold wide ones), so the cut line never wraps.
std::string
FitToWidth(const std::string& text, size_t columns)
{
	size_t used = 0;
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char byte = (unsigned char)text[i];
		// Continuation bytes go with the character they continue.
		if ((byte & 0xC0) == 0x80)
			continue;
		size_t width = byte < 0x80 ? 1 : 2;
		if (used + width > columns)
			return text.substr(0, i);
		used += width;
	}
	return text;
}

} // namespace

RunProgress::RunProgress(const std::vector<const char*>& names)
	:
	fNames(names),
	fTerminal(-1),
	fStarted(),
	fStopping(false),
	fChanged(false),
	fLoads(0),
	fDone(0),
	fShownSecond(-1)
{
}

RunProgress::~RunProgress()
{
	Finish();
}

bool
RunProgress::Start()
{
	if (fTerminal >= 0 || !isatty(STDERR_FILENO))
		return false;
	// A descriptor of its own: the line goes to the terminal the tracker
	// started with, whatever becomes of standard error meanwhile.
	fTerminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
	if (fTerminal < 0)
		return false;
	clock_gettime(CLOCK_MONOTONIC, &fStarted);
	{
		std::lock_guard<std::mutex> locker(fLock);
		_Draw();
	}
	BPrivate::SetRecordObserver(&RunProgress::_Observe, this);
	try {
		fTicker = std::thread(&RunProgress::_Tick, this);
	} catch (const std::exception&) {
		// Without the ticker the line stays as first drawn.
	}
	return true;
}

void
RunProgress::Finish()
{
	if (fTerminal < 0)
		return;
	BPrivate::SetRecordObserver(NULL, NULL);
	{
		std::lock_guard<std::mutex> locker(fLock);
		fStopping = true;
	}
	fWake.notify_all();
	if (fTicker.joinable())
		fTicker.join();
	_Write("\r\x1b[K");
	close(fTerminal);
	fTerminal = -1;
}

void
RunProgress::_Observe(const BPrivate::icon_store* store,
	const BPrivate::picture_load* load, void* cookie)
{
	RunProgress* progress = static_cast<RunProgress*>(cookie);
	if (load != NULL)
		progress->_Loaded(load->status);
	else if (store != NULL)
		progress->_Stored(store->which);
}

// The add-on reads each selected file once, in the selection's order, and
// then stores its two icons: a load starts the next file, and a load that
// failed or the mini icon's store ends it.
void
RunProgress::_Loaded(status_t status)
{
	std::lock_guard<std::mutex> locker(fLock);
	if (fLoads < fNames.size())
		fCurrent = fLoads;
	fLoads++;
	fDone = fLoads - 1;
	if (status != B_OK)
		fDone = fLoads;
	if (fDone > fNames.size())
		fDone = fNames.size();
	fChanged = true;
}

void
RunProgress::_Stored(int32 which)
{
	if (which != B_MINI_ICON)
		return;
	std::lock_guard<std::mutex> locker(fLock);
	fDone = fLoads < fNames.size() ? fLoads : fNames.size();
	fChanged = true;
}

void
RunProgress::_Tick()
{
	std::unique_lock<std::mutex> locker(fLock);
	while (!fStopping) {
		fWake.wait_for(locker, kRedrawInterval);
		if (fStopping)
			break;
		if (fChanged || (long)_Elapsed() != fShownSecond) {
			// A line that cannot be made while memory runs out is left
			// for the next tick: the status line must not end the run.
			try {
				_Draw();
			} catch (const std::bad_alloc&) {
			}
		}
	}
}

void
RunProgress::_Draw()
{
	double elapsed = _Elapsed();
	fShownSecond = (long)elapsed;
	fChanged = false;
	std::string line = std::to_string(fDone) + " of "
		+ std::to_string(fNames.size()) + " files, "
		+ Duration(fShownSecond) + " elapsed";
	if (fDone > 0 && fDone < fNames.size()) {
		double left = elapsed / (double)fDone
			* (double)(fNames.size() - fDone);
		line += ", about " + Duration((long)(left + 0.5)) + " left";
	}
	if (fCurrent < fNames.size())
		line += ": " + Printable(fNames[fCurrent]);

	size_t columns = kDefaultColumns;
	struct winsize size;
	if (ioctl(fTerminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
		columns = size.ws_col;
	// One column is left free: a line that fills the last one makes some
	// terminals wrap before the next write.
	_Write("\r" + FitToWidth(line, columns > 1 ? columns - 1 : 1) + "\x1b[K");
}

void
RunProgress::_Write(const std::string& text)
{
	size_t written = 0;
	while (written < text.size()) {
		ssize_t bytes = write(fTerminal, text.data() + written,
			text.size() - written);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes <= 0)
			return;
		written += (size_t)bytes;
	}
}

double
RunProgress::_Elapsed() const
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)(now.tv_sec - fStarted.tv_sec)
		+ (double)(now.tv_nsec - fStarted.tv_nsec) / 1e9;
}

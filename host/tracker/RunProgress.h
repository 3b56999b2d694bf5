// The status line tracker run keeps on the terminal while the add-on
// converts a selection: files done, the file at hand, the time taken and
// an estimate of what is left, redrawn in place.
#ifndef MOSSVANE_RUN_PROGRESS_H
#define MOSSVANE_RUN_PROGRESS_H

#include "KitsPrivate.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

class RunProgress {
public:
	// names are the selected files in the order the add-on is given them,
	// as the arguments named them; they must outlive the object.
	explicit RunProgress(const std::vector<const char*>& names);
	~RunProgress();

	RunProgress(const RunProgress&) = delete;
	RunProgress& operator=(const RunProgress&) = delete;

	// Starts showing the line on the terminal that is standard error now,
	// if it is one, and watching the stand-in's record of loads and
	// stores. False (and nothing shown) when it is no terminal.
	bool Start();
	// Stops watching and takes the line off the terminal, so that what
	// is printed next starts on a clean line.
	void Finish();

private:
	static void _Observe(const BPrivate::icon_store* store,
		const BPrivate::picture_load* load, void* cookie);
	void _Loaded(status_t status);
	void _Stored(int32 which);
	void _Tick();
	// Composes and writes the line; fLock held.
	void _Draw();
	void _Write(const std::string& text);
	double _Elapsed() const;

	const std::vector<const char*>& fNames;
	int fTerminal;
	struct timespec fStarted;

	std::mutex fLock;
	std::condition_variable fWake;
	bool fStopping;
	bool fChanged;
	size_t fLoads;
	size_t fDone;
	// The file being read: an index into fNames, which the add-on's own
	// thread sets without allocating (memory may have run out there).
	size_t fCurrent = (size_t)-1;
	long fShownSecond;
	std::thread fTicker;
};

#endif // MOSSVANE_RUN_PROGRESS_H

// Some decoder libraries write their own lines to standard error (libjxl
// on damaged files, dav1d inside libheif on every AVIF), naming neither
// the program nor the file, and offer no way to turn them off. While a
// QuietStandardError lives, the process's fd 2 goes to an unlinked
// temporary file (a file, not a pipe: a library's thread can never block
// on it filling up), whose text is dropped when it ends. One at a time in
// the process: the redirection is process-wide, so decodes that use it
// take turns, and nothing else of the stand-in writes to standard error
// during a decode.
#ifndef MOSSVANE_QUIET_STANDARD_ERROR_H
#define MOSSVANE_QUIET_STANDARD_ERROR_H

namespace BPrivate {

class QuietStandardError {
public:
	QuietStandardError();
	~QuietStandardError();

	QuietStandardError(const QuietStandardError&) = delete;
	QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
	int fSaved;
};

} // namespace BPrivate

#endif // MOSSVANE_QUIET_STANDARD_ERROR_H

// What the caller-side tests take from the stand-in's own C++ interface:
// making refs and messages to hand to the platform's calls, and counting
// what those calls left alive. Declared without the kits' headers, so that
// the calls under test see nothing but the platform's names.
#ifndef MOSSVANE_TESTS_STAND_IN_H
#define MOSSVANE_TESTS_STAND_IN_H

#include <stdint.h>

#include <string>
#include <vector>

namespace StandIn {

// Makes the 16 bytes at ref a platform entry_ref for path (through
// get_ref_for_path); its status. The ref is then the caller's to destroy
// with the platform's destructor.
int32_t MakeRef(const std::string& path, void* ref);

int32_t LiveBitmaps();
int32_t LiveViews();

// A platform BMessage whose "refs" are the refs of paths, as Tracker hands
// one to an add-on; Object() is what the platform's code gets.
class RefsMessage {
public:
	explicit RefsMessage(const std::vector<std::string>& paths);
	~RefsMessage();
	void* Object() const;

private:
	RefsMessage(const RefsMessage&) = delete;
	RefsMessage& operator=(const RefsMessage&) = delete;
	struct Data;
	Data* fData;
};

} // namespace StandIn

#endif // MOSSVANE_TESTS_STAND_IN_H

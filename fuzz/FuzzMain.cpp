// One libFuzzer target; FUZZ_FUNCTION names its entry function.
#include "FuzzTargets.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return FUZZ_FUNCTION(data, size);
}

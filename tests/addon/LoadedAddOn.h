// The built image loaded with dlopen as Tracker loads it, with the selection
// messages Tracker builds and a scratch folder of pictures.
#ifndef MOSSVANE_TESTS_LOADED_ADD_ON_H
#define MOSSVANE_TESTS_LOADED_ADD_ON_H

#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kits.h"
#include "TestFiles.h"

class LoadedAddOn : public ::testing::Test {
protected:
	typedef void (*ProcessRefs)(entry_ref, BMessage*, void*);

	void SetUp() override
	{
		ASSERT_FALSE(fDirectory.Path().empty());
		fImage = dlopen(MOSSVANE_IMAGE, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(fImage, nullptr) << dlerror();
		fProcessRefs = reinterpret_cast<ProcessRefs>(dlsym(fImage, "process_refs"));
		ASSERT_NE(fProcessRefs, nullptr);
	}

	void TearDown() override
	{
		if (fImage != nullptr)
			dlclose(fImage);
	}

	// The selection message Tracker builds: one ref per path, in "refs".
	static BMessage Selection(const std::vector<std::string>& paths)
	{
		BMessage message(B_REFS_RECEIVED);
		for (const std::string& path : paths) {
			entry_ref ref;
			EXPECT_EQ(get_ref_for_path(path.c_str(), &ref), B_OK) << path;
			EXPECT_EQ(message.AddRef("refs", &ref), B_OK);
		}
		return message;
	}

	// A picture of one colour in the scratch folder.
	std::string Solid(const std::string& name, int width, int height)
	{
		std::string path = fDirectory / name;
		WriteSolidPpm(path, width, height, { 200, 40, 40 });
		return path;
	}

	TemporaryDirectory fDirectory;
	void* fImage = nullptr;
	ProcessRefs fProcessRefs = nullptr;
};

#endif // MOSSVANE_TESTS_LOADED_ADD_ON_H

// The built image loaded with dlopen as Tracker loads it, with the selection
// messages Tracker builds and a scratch folder of pictures.
#ifndef MOSSVANE_TESTS_LOADED_ADD_ON_H
#define MOSSVANE_TESTS_LOADED_ADD_ON_H

#include <dlfcn.h>

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kits.h"
#include "KitsPrivate.h"
#include "TestFiles.h"

class LoadedAddOn : public ::testing::Test {
protected:
	// process_refs as code built for the platform takes it: the folder's
	// ref through a pointer to the caller's copy, then the message, a
	// platform object.
	typedef void (*ProcessRefs)(entry_ref* folder, void* refs, void* reserved);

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

	// Calls process_refs as the platform's Tracker does: with a copy of the
	// folder's ref made by its copy constructor and left for the add-on to
	// destroy, and the message as a platform object standing for ours.
	// Before the call, handed is told the platform message (or NULL).
	void CallProcessRefs(const entry_ref& folder, const BMessage* message,
		void* reserved = nullptr, void (*handed)(const void* platformMessage) = nullptr)
	{
		alignas(entry_ref) unsigned char copy[sizeof(entry_ref)];
		entry_ref* folderCopy = new (copy) entry_ref(folder);
		fLastFolderCopy = folderCopy;
		if (message == nullptr) {
			if (handed != nullptr)
				handed(nullptr);
			fProcessRefs(folderCopy, nullptr, reserved);
			return;
		}
		BPrivate::PlatformMessage platform(message);
		if (handed != nullptr)
			handed(platform.Object());
		fProcessRefs(folderCopy, platform.Object(), reserved);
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
	// Where the last call's copy of the folder's ref was.
	const void* fLastFolderCopy = nullptr;
};

#endif // MOSSVANE_TESTS_LOADED_ADD_ON_H

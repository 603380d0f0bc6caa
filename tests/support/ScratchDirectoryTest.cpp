// The scratch directory goes with everything in it, and a directory entered
// gives the working directory back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ScratchDirectory.h"

namespace {

// Gives an empty string when the directory can't be read.
std::string WorkingDirectory() {
    char here[4096];
    return getcwd(here, sizeof here) ? here : "";
}

TEST(ScratchDirectory, EnteredItHoldsTheFilesAndGoesWithThem) {
    const std::string before = WorkingDirectory();
    std::string path;
    {
        support::ScratchDirectory scratch("scratch-test", true);
        ASSERT_TRUE(scratch.Ready());
        path = scratch.Path();
        // Compared in canonical form because the temporary folder may be reached through a
        // symbolic link, which getcwd resolves and Path() keeps.
        EXPECT_EQ(std::filesystem::canonical(WorkingDirectory()), std::filesystem::canonical(path));
        EXPECT_TRUE(std::filesystem::is_empty(path));
        // The relative name lands in the scratch directory only because it was entered; PathOf
        // finds the same file below by its full path.
        FILE* file = fopen("image.bin", "wb");
        ASSERT_NE(file, nullptr);
        fclose(file);
        // With a file and a folder inside, the removal has to be recursive.
        std::filesystem::create_directory("inner");
        EXPECT_TRUE(std::filesystem::exists(scratch.PathOf("image.bin")));
    }
    EXPECT_EQ(WorkingDirectory(), before);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScratchDirectory, NotEnteredItLeavesTheWorkingDirectory) {
    const std::string before = WorkingDirectory();
    std::string path;
    {
        support::ScratchDirectory first("scratch-test", false);
        // Same name, both alive: only the generated suffix keeps them apart.
        support::ScratchDirectory second("scratch-test", false);
        ASSERT_TRUE(first.Ready() && second.Ready());
        EXPECT_NE(first.Path(), second.Path());
        EXPECT_EQ(WorkingDirectory(), before);
        // Copied, because the object is gone when the path is checked after the block.
        path = first.Path();
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

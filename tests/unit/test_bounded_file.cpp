// SPDX-License-Identifier: Apache-2.0
// Whole-file reads of the tools: regular files within their limit only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bounded_file.h"

namespace {

// Each test gets its own temporary directory, which is removed with its contents afterwards.
class BoundedFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/bounded-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Writes the bytes exactly, NULs included, and returns the path.
    std::string file(const char *name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }

    std::string dir_;
};

TEST_F(BoundedFile, RegularFileWithinLimit_ReadWhole) {
    std::string bytes(5000, 'x');
    bytes[4999] = '\0';  // binary content comes back byte for byte
    // The file is exactly 5000 bytes and the limit is 5000, so a size equal to the limit is
    // accepted.
    bounded_file::Text t = bounded_file::read_path(file("a", bytes), 5000);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.text, bytes);
    // An empty file passes even with a limit of 0.
    t = bounded_file::read_path(file("empty", ""), 0);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.text, "");
}

TEST_F(BoundedFile, WhatIsNotASmallRegularFile_RefusedWithItsReason) {
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        std::string error;
    } cases[] = {
        {file("big", std::string(4097, 'x')), 4096, "larger than 4096 bytes"},
        {fifo, 4096, "not a regular file"},  // no writer: must not block
        {"/dev/zero", 4096, "not a regular file"},
        {dir_, 4096, "not a regular file"},
        {dir_ + "/missing", 4096, "No such file or directory"},
    };
    for (const Case &c : cases) {
        bounded_file::Text t = bounded_file::read_path(c.path, c.limit);
        EXPECT_FALSE(t.ok) << c.path;
        EXPECT_EQ(t.error, c.error) << c.path;
        EXPECT_EQ(t.text, "") << c.path;
    }
}

TEST_F(BoundedFile, FileThatReportsNoSize_StillStopsAtTheLimit) {
    // A proc file reports size 0 and holds more: the limit holds while reading.
    bounded_file::Text t = bounded_file::read_path("/proc/self/maps", 16);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.error, "larger than 16 bytes");
}

}  // namespace

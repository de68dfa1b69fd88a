// SPDX-License-Identifier: Apache-2.0
// A file replaced whole: readers see the old contents or the new, the new
// file has its mode whatever the umask, and a failure leaves the old file
// and no temporary file behind.

#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/atomic-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the directory, sorted.
    std::string listing() const {
        std::set<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(dir_))
            names.insert(e.path().filename());
        std::string all;
        for (const std::string &n : names)
            all += n + " ";
        return all;
    }

    std::string dir_;
};

TEST_F(AtomicFile, Replace_NewContentsWithTheModeWhateverTheUmask) {
    const std::string path = dir_ + "/smartfan.prom";
    std::ofstream(path) << "old";
    chmod(path.c_str(), 0600);
    mode_t saved = umask(077);
    std::string why = atomic_file::replace(path, "new\n", 0644);
    umask(saved);
    EXPECT_EQ(why, "");
    EXPECT_EQ(contents(path), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(listing(), "smartfan.prom ");

    EXPECT_EQ(atomic_file::replace(dir_ + "/new.prom", "", 0644), "");  // made when missing
    EXPECT_EQ(contents(dir_ + "/new.prom"), "");
}

// What cannot be replaced is named, left as it was, and nothing is left
// beside it; a device or a FIFO is never opened.
TEST_F(AtomicFile, CannotReplace_WhyAndNothingChanged) {
    const std::string previous = dir_ + "/previous.prom";
    std::ofstream(previous) << "kept";
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ + "/sub");
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {dir_ + "/missing/x.prom", "No such file or directory"},
        {dir_ + "/sub", "not a regular file"},
        {fifo, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir_ + "/sub/", "not a file name"},
        {"", "not a file name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(atomic_file::replace(c.path, "new", 0644), c.why) << c.path;
    EXPECT_EQ(contents(previous), "kept");
    EXPECT_EQ(listing(), "fifo previous.prom sub ");
    EXPECT_TRUE(fs::is_empty(dir_ + "/sub"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A symbolic link is replaced as a name: the file it pointed to stays.
TEST_F(AtomicFile, SymbolicLink_ReplacedNotFollowed) {
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "target";
    fs::create_symlink(target, dir_ + "/link.prom");
    EXPECT_EQ(atomic_file::replace(dir_ + "/link.prom", "new", 0644), "");
    EXPECT_EQ(contents(target), "target");
    EXPECT_FALSE(fs::is_symlink(dir_ + "/link.prom"));
    EXPECT_EQ(contents(dir_ + "/link.prom"), "new");
}

// A reader that opens the file while it is being replaced again and again
// finds one whole version every time.
TEST_F(AtomicFile, ConcurrentReader_NeverSeesPartOfAFile) {
    const std::string path = dir_ + "/smartfan.prom";
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    ASSERT_EQ(atomic_file::replace(path, a, 0644), "");
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            atomic_file::replace(path, i % 2 ? a : b, 0644);
        done = true;
    });
    int reads = 0;
    while (!done) {
        std::string seen = contents(path);
        ++reads;
        ASSERT_TRUE(seen == a || seen == b) << "a read of " << seen.size() << " bytes";
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(listing(), "smartfan.prom ");
}

}  // namespace
